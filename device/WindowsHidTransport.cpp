/*
 * Finds the HID collections present on Windows, opens one for feature and input reports, and sorts
 * read errors into a lost device and other failures. Enumerate stores each device path as UTF-8,
 * and Open turns it back into UTF-16. Open also reads the collection's report lengths, which size
 * the buffers of the handle object it returns. That object keeps at most one input read
 * outstanding and carries it over from call to call. Raw input is passed on to m_rawInput together
 * with a fresh enumeration.
 */
#include "device/WindowsHidTransport.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need; mingw-w64's hid headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Given length -1, the conversion counts the terminating null: "abc" gives n = 4 and a string of
// 3. So 1 means empty text and 0 a failure, and both return an empty string.
std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of Utf8, with the same counting; Open takes an empty result as a failure.
std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(size_t(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// A handle closed with its owner.
struct Handle {
    // The empty state is INVALID_HANDLE_VALUE, not null, because that is what CreateFileW returns
    // on failure.
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
    // Gives up ownership: the destructor then finds the empty state and closes nothing.
    HANDLE Release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

struct Caps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    size_t inputLength = 0;    // report id included
    size_t featureLength = 0;  // report id included
};

bool ReadCaps(HANDLE device, Caps& caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) return false;
    HIDP_CAPS hidCaps{};
    // The result is kept in a variable so that the preparsed data is freed on success and failure
    // alike. On failure caps stays as it was.
    const bool ok = HidP_GetCaps(preparsed, &hidCaps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    if (!ok) return false;
    caps.usagePage = hidCaps.UsagePage;
    caps.usage = hidCaps.Usage;
    caps.inputLength = hidCaps.InputReportByteLength;
    caps.featureLength = hidCaps.FeatureReportByteLength;
    return true;
}

// Sharing both read and write lets Open hold two handles to the same collection at once.
HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

// One open collection: a handle for feature reports (the user-interface thread) and an overlapped one for
// input reports (the reader thread), so that the two directions never wait on each other. Windows wants
// buffers of the collection's own report lengths; shorter reports are padded with zeros, longer answers cut.
class WindowsHidHandle : public IHidHandle {
  public:
    // Takes ownership of both handles. The event is manual-reset, so once a read completes it
    // stays signalled until the next read begins, and a later call still sees the completion.
    WindowsHidHandle(HANDLE feature, HANDLE input, const Caps& caps)
        : m_feature(feature),
          m_input(input),
          m_caps(caps),
          m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_inputBuffer(std::max<size_t>(caps.inputLength, 1)) {}
    ~WindowsHidHandle() override {
        if (m_pending) {
            CancelIo(m_input.h);
            DWORD ignored = 0;
            // Waits until the system has finished with the read, because it may write to
            // m_overlapped and m_inputBuffer until then, and both are freed right after.
            GetOverlappedResult(m_input.h, &m_overlapped, &ignored, TRUE);
        }
        if (m_event) CloseHandle(m_event);
    }

    bool SendFeatureReport(const uint8_t* data, size_t length) override {
        // A 3-byte command for a collection with 65-byte feature reports goes out as 65 bytes, the
        // last 62 zero. A longer command is passed on whole.
        std::vector<uint8_t> buffer(std::max(length, m_caps.featureLength), 0);
        std::memcpy(buffer.data(), data, length);
        return HidD_SetFeature(m_feature.h, buffer.data(), ULONG(buffer.size()));
    }

    // On entry data[0] holds the id of the report wanted; on success data is overwritten. The
    // buffer is never smaller than length, so the count returned equals length and does not tell
    // how many bytes the device supplied.
    int GetFeatureReport(uint8_t* data, size_t length) override {
        if (length == 0) return -1;
        std::vector<uint8_t> buffer(std::max(length, m_caps.featureLength), 0);
        buffer[0] = data[0];
        if (!HidD_GetFeature(m_feature.h, buffer.data(), ULONG(buffer.size()))) return -1;
        const size_t n = std::min(length, buffer.size());
        std::memcpy(data, buffer.data(), n);
        return int(n);
    }

    // Either starts a read or resumes the one left by an earlier timeout, then waits for it.
    // m_pending and the buffer have no lock, so only one thread at a time may call this.
    HidReadResult ReadInput(uint8_t* data, size_t length, int timeoutMs, size_t* received) override {
        if (received) *received = 0;
        if (!m_event) return HidReadResult::Error;
        // A read that timed out stays pending and is collected by the next call: cancelling it could
        // lose a report that arrives meanwhile.
        if (!m_pending) {
            ResetEvent(m_event);
            m_overlapped = OVERLAPPED{};
            m_overlapped.hEvent = m_event;
            // Reads into the object's own buffer, not the caller's, because the read can outlive
            // this call. A read that completes at once and one still in progress take the same
            // path from here: the event tells of both.
            if (!ReadFile(m_input.h, m_inputBuffer.data(), DWORD(m_inputBuffer.size()), nullptr,
                          &m_overlapped)) {
                const DWORD error = GetLastError();
                if (error != ERROR_IO_PENDING) return ClassifyWindowsReadFailure(error);
            }
            m_pending = true;
        }
        // A negative timeout becomes 0, a mere poll; cast unchanged, -1 would be INFINITE. On a
        // timeout m_pending stays set, so the next call resumes this read.
        if (WaitForSingleObject(m_event, DWORD(std::max(timeoutMs, 0))) == WAIT_TIMEOUT)
            return HidReadResult::Timeout;
        DWORD got = 0;
        const BOOL ok = GetOverlappedResult(m_input.h, &m_overlapped, &got, FALSE);
        // Cleared before the result is looked at, so that after a failed read the next call starts
        // a new one.
        m_pending = false;
        if (!ok) return ClassifyWindowsReadFailure(GetLastError());
        // A completion without bytes counts as no report, so a caller that gets Report has data
        // from the device.
        if (got == 0) return HidReadResult::Timeout;
        const size_t n = std::min<size_t>(got, length);
        std::memcpy(data, m_inputBuffer.data(), n);
        if (received) *received = n;
        return HidReadResult::Report;
    }

  private:
    Handle m_feature;
    Handle m_input;
    Caps m_caps;
    HANDLE m_event;
    // The system holds the addresses of this and of the input buffer during a read, so the object
    // must not move; its Handle members already rule out copying.
    OVERLAPPED m_overlapped{};
    bool m_pending = false;
    std::vector<uint8_t> m_inputBuffer;
};

}  // namespace

// Separates a device that is gone from a read that merely failed; a cancelled read,
// ERROR_OPERATION_ABORTED, for example, falls under Error.
HidReadResult ClassifyWindowsReadFailure(unsigned long error) {
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:  // the handle of a device that has gone
        case ERROR_GEN_FAILURE:  // a device removed during the read
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEVICE_REMOVED:
            return HidReadResult::Disconnected;
        default:
            return HidReadResult::Error;
    }
}

CWindowsHidTransport::CWindowsHidTransport() = default;

CWindowsHidTransport::~CWindowsHidTransport() = default;

// An interface that cannot be opened or queried is skipped and the rest are still listed. If the
// device set itself cannot be obtained, the list is empty.
std::vector<HidCollection> CWindowsHidTransport::Enumerate() {
    std::vector<HidCollection> out;
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface); ++i) {
        DWORD size = 0;
        // This call is expected to fail: it only reports the size needed, which varies with the
        // length of the path. If it reports none, size stays 0 and the interface is skipped.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<unsigned char> storage(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The size of the fixed structure, not of the storage: Windows checks this field and
        // refuses the call otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) continue;
        // No access rights asked: the ids and usages can be read even of collections the system holds.
        Handle device(OpenPath(detail->DevicePath, 0, 0));
        if (!device.Valid()) continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        Caps caps;
        if (!HidD_GetAttributes(device.h, &attributes) || !ReadCaps(device.h, caps)) continue;
        HidCollection c;
        c.vendorId = attributes.VendorID;
        c.productId = attributes.ProductID;
        c.usagePage = caps.usagePage;
        c.usage = caps.usage;
        c.path = Utf8(detail->DevicePath);
        out.push_back(std::move(c));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

std::unique_ptr<IHidHandle> CWindowsHidTransport::Open(const HidCollection& collection) {
    const std::wstring path = Wide(collection.path);
    if (path.empty()) return nullptr;
    // Opened without the overlapped flag, so feature calls block until they are done. If a later
    // step fails, Handle closes what was opened so far.
    Handle feature(OpenPath(path, GENERIC_READ | GENERIC_WRITE, 0));
    if (!feature.Valid()) return nullptr;
    Caps caps;
    if (!ReadCaps(feature.h, caps)) return nullptr;
    Handle input(OpenPath(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED));
    if (!input.Valid()) return nullptr;
    // Both handles change owner here; from now on the returned object closes them.
    return std::make_unique<WindowsHidHandle>(feature.Release(), input.Release(), caps);
}

void CWindowsHidTransport::RegisterRawInput(RawInputSink sink) {
    // The list is a snapshot: it holds the collections present at the moment of registration.
    m_rawInput.Register(std::move(sink), Enumerate());
}

void CWindowsHidTransport::UnregisterRawInput() { m_rawInput.Unregister(); }
