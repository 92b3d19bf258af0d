#include "device/DeviceLink.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "device/DeviceInfo.h"

namespace {

constexpr size_t kShortReport = 8;
constexpr size_t kConfigurationReport = 24;
constexpr int kPassWhileClosedMs = 10;

constexpr std::array<uint8_t, kShortReport> kIdentityFirst{0x10, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, kShortReport> kIdentitySecond{0x10, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, kShortReport> kStreamingStart{0x10, 0x0A, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
constexpr std::array<uint8_t, kShortReport> kLedCounts{0x10, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, kShortReport> kMode1{0x10, 0x01, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
constexpr std::array<uint8_t, kShortReport> kMode6{0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
constexpr std::array<uint8_t, kShortReport> kMode4{0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
constexpr std::array<uint8_t, kConfigurationReport> kConfiguration{0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5};

bool IdentityChecks(const uint8_t* a) { return a[0] == 0x10 && a[1] == 0xFF && a[2] == 0xFF; }

void StoreIdentity(const uint8_t* a) {
    DeviceInfo.nModelCode = a[3];
    DeviceInfo.nHardwareVersion = a[4];
    DeviceInfo.nFirmwareVersion = a[5];
    DeviceInfo.nSerialNumber = a[6] | (a[7] << 8);
}

}  // namespace

struct CDeviceLink::ReaderShared {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<int> run{0};  // m_bReaderRun
    std::atomic<bool> alive{true};
};

namespace {
// One report on its way to the user-interface thread. Guarded by ReaderShared::mutex.
struct Handover {
    std::atomic<bool> done{false};  // also read without the lock while the reader spins briefly
    bool abandoned = false;
};

// A hand-over usually completes within microseconds; spinning that long saves the reader a sleep and a
// wake-up per report before it falls back to the condition variable.
constexpr int kHandoverSpins = 200;
}  // namespace

CDeviceLink::CDeviceLink(IHidTransport& transport, IDeviceHost& host)
    : m_transport(transport), m_host(host), m_device(transport), m_shared(std::make_shared<ReaderShared>()) {}

CDeviceLink::~CDeviceLink() { Shutdown(); }

void CDeviceLink::SetFeatureTrace(std::function<void(bool, const uint8_t*, size_t, bool)> trace) {
    m_trace = std::move(trace);
}

void CDeviceLink::SetSleepForTests(std::function<void(int)> sleep) { m_sleep = std::move(sleep); }

void CDeviceLink::Sleep(int ms) {
    if (m_sleep)
        m_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* CDeviceLink::PathName() const {
    if (m_bReaderStarted) return "streaming";
    if (m_bRawInputRegistered) return "raw-input";
    return nullptr;
}

bool CDeviceLink::Send(const uint8_t* request, size_t length) {
    // The request is sent from a buffer of its own: the device call takes a writable buffer.
    std::array<uint8_t, kConfigurationReport> buffer{};
    std::memcpy(buffer.data(), request, length);
    const bool ok = m_device.SetFeature(buffer.data(), length) != 0;
    if (m_trace) m_trace(true, buffer.data(), length, ok);
    return ok;
}

CDeviceLink::QueryResult CDeviceLink::Query(const uint8_t* request, uint8_t* answer, size_t length) {
    if (!Send(request, length)) return QueryResult::NotSent;
    Sleep(1);
    std::memset(answer, 0, length);
    const bool ok = m_device.GetFeature(answer, length) != 0;
    if (m_trace) m_trace(false, answer, length, ok);
    return ok ? QueryResult::Answered : QueryResult::NoAnswer;
}

int CDeviceLink::SetDeviceMode(int mode) {
    // 1. Search, once more if the first search fails.
    int found = m_device.Open();
    if (!found) found = m_device.Open();
    m_device.m_bOpen = found;
    if (!found) return 0;

    // 2. The second-form mark belongs to this call only.
    bool secondForm = false;
    std::array<uint8_t, kShortReport> answer{};

    // 3. Identity, only while no LED counts are known.
    if (DeviceInfo.nBottomLeds == 0 && DeviceInfo.nRightLeds == 0) {
        if (Query(kIdentityFirst.data(), answer.data(), kShortReport) == QueryResult::Answered) {
            if (IdentityChecks(answer.data())) {
                if (answer[4] >= 1 && answer[4] <= 49) return 2;
                StoreIdentity(answer.data());
            } else if (Query(kIdentitySecond.data(), answer.data(), kShortReport) == QueryResult::Answered &&
                       IdentityChecks(answer.data())) {
                StoreIdentity(answer.data());
                secondForm = true;
            }
        }
    }

    // 4. Configuration, in every call.
    std::array<uint8_t, kConfigurationReport> config{};
    if (Query(kConfiguration.data(), config.data(), kConfigurationReport) == QueryResult::Answered &&
        config[0] == 0x10 && config[1] == 0xFF && config[2] == 0xFF && config[3] == 0xFF) {
        DeviceInfo.nChannel1 = config[5];
        DeviceInfo.nChannel2 = config[6];
        DeviceInfo.nBottomLeds = (config[7] << 8) | config[8];
        DeviceInfo.nRightLeds = (config[9] << 8) | config[10];
        DeviceInfo.nMaxSignal = config[22] | (config[23] << 8);
        if (!secondForm) DeviceInfo.nModelCode = (config[20] << 8) | config[21];
        const int ch1 = DeviceInfo.nChannel1, ch2 = DeviceInfo.nChannel2;
        if (ch1 == 2 && (ch2 == 0 || ch2 == 1 || ch2 == 5 || ch2 == 6))
            DeviceInfo.nMaxSignal = 2896;
        else if (ch1 == 4 && ch2 == 1)
            DeviceInfo.nMaxSignal = 2096;
    }

    // 5. Streaming, for frames that answered the second form.
    if (secondForm && Query(kStreamingStart.data(), answer.data(), kShortReport) == QueryResult::Answered &&
        answer[0] == 0x10 && answer[1] == 0x0A) {
        m_nMode = mode;
        StartReader();
        return 1;
    }

    // 6. Raw input from the touch-screen collection; registering again is harmless.
    RegisterRawInput();

    // 7. LED counts.
    if (Query(kLedCounts.data(), answer.data(), kShortReport) == QueryResult::Answered && answer[0] == 0x10 &&
        answer[1] == 0xF9) {
        DeviceInfo.nBottomLeds = answer[2] | (answer[3] << 8);
        DeviceInfo.nRightLeds = answer[4] | (answer[5] << 8);
    }

    // 8. Mode.
    if (mode == 1 || mode == 6) {
        const auto& request = mode == 1 ? kMode1 : kMode6;
        if (Query(request.data(), answer.data(), kShortReport) == QueryResult::Answered &&
            answer[0] == 0x10 && answer[1] == uint8_t(mode)) {
            m_nMode = mode;
            return 1;
        }
    } else if (mode == 4) {
        // The frame does not confirm mode 4; it is sent three times, the repeats unchecked.
        if (Send(kMode4.data(), kShortReport)) {
            Sleep(10);
            Send(kMode4.data(), kShortReport);
            Sleep(10);
            Send(kMode4.data(), kShortReport);
            m_nMode = 4;
            return 1;
        }
    }

    // 9.
    m_nMode = 0;
    return 0;
}

void CDeviceLink::ApplyReport(ReportPath path, const uint8_t* data, size_t length) {
    if (m_stream.Apply(path, data, length)) {
        ++m_nCompleteScans;
        m_host.RequestRedraw();
    }
}

void CDeviceLink::RegisterRawInput() {
    std::shared_ptr<ReaderShared> shared = m_shared;
    IDeviceHost* host = &m_host;
    // Runs on a thread of the transport: the report is copied and queued, never applied there.
    m_transport.RegisterRawInput([shared, host](const uint8_t* data, size_t length) {
        std::vector<uint8_t> copy(data, data + length);
        host->PostToUiThread([shared, host, copy = std::move(copy)] {
            if (shared->alive) host->OnRawInput(copy.data(), copy.size());
        });
    });
    m_bRawInputRegistered = true;
    m_bRawInputActive = true;
}

void CDeviceLink::StartReader() {
    if (m_bReaderStarted) return;
    m_bReaderStarted = true;
    m_shared->run = 1;
    m_reader = std::thread(&CDeviceLink::ReaderLoop, m_shared, &m_device, &m_host);
}

void CDeviceLink::ReaderLoop(std::shared_ptr<ReaderShared> shared, CHidDevice* device, IDeviceHost* host) {
    while (shared->run) {
        if (!device->m_bOpen) {
            // Nothing to read; keep testing the run flag (StopReader wakes this wait at once).
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->cv.wait_for(lock, std::chrono::milliseconds(kPassWhileClosedMs),
                                [&] { return !shared->run; });
            continue;
        }
        std::array<uint8_t, CHidDevice::kInputReportLength> buffer{};
        if (!device->Read(buffer.data())) continue;

        // Hand the report over and wait until the user-interface thread has applied it, as a sent window
        // message would; give up when the run flag drops, so that the close sequence can join this thread.
        auto handover = std::make_shared<Handover>();
        host->PostToUiThread([shared, handover, host, buffer] {
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (handover->abandoned) return;
            }
            host->OnDeviceReport(buffer.data(), buffer.size());
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                handover->done = true;
            }
            shared->cv.notify_all();
        });
        for (int spin = 0; spin < kHandoverSpins && !handover->done && shared->run; ++spin)
            std::this_thread::yield();
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->cv.wait(lock, [&] { return handover->done || !shared->run; });
        if (!handover->done) handover->abandoned = true;
    }
}

void CDeviceLink::StopReader() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->run = 0;
    }
    m_shared->cv.notify_all();
}

void CDeviceLink::CloseDevice() {
    // Also a handle that a failed search left behind with the frame marked closed.
    if (m_device.m_bOpen || m_device.HasHandle()) m_device.Close();
}

bool CDeviceLink::ReaderRunning() const { return m_shared->run != 0 || m_reader.joinable(); }

void CDeviceLink::Shutdown() {
    StopReader();
    if (m_reader.joinable()) m_reader.join();
    if (m_bRawInputActive) {
        m_transport.UnregisterRawInput();
        m_bRawInputActive = false;
    }
    m_shared->alive = false;
}
