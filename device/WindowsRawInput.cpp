/*
 * Runs a dedicated thread that owns a message-only window, asks Windows for raw touch input on it,
 * and passes the HID reports from accepted vendors to a caller's sink. Register starts the thread
 * and waits until Run has published its outcome; later calls only swap the sink. Run's loop offers
 * each message to FilterMessage, which copies the data out and lets ForEachReport split it.
 * Unregister ends the loop with WM_QUIT and joins the thread before clearing the shared state,
 * which m_mutex guards.
 */
#include "device/WindowsRawInput.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <utility>

#include "protocol/Hid.h"

// Written once by Run under m_mutex; Register waits for ready, and Unregister reads threadId to
// know where to post WM_QUIT.
struct CWindowsRawInput::Window {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    bool ready = false;  // the thread has created the window (or failed to)
};

namespace {

const wchar_t kWindowClass[] = L"VireskanRawInputSink";

// Whether the device that sent a WM_INPUT belongs to an accepted vendor.
bool FromAcceptedVendor(HANDLE device) {
    RID_DEVICE_INFO info{};
    info.cbSize = sizeof info;
    UINT size = sizeof info;
    // A failed query counts as not accepted, so input whose device cannot be identified is
    // dropped.
    if (GetRawInputDeviceInfoW(device, RIDI_DEVICEINFO, &info, &size) == UINT(-1)) return false;
    return info.dwType == RIM_TYPEHID && protocol::IsAcceptedVendor(uint16_t(info.hid.dwVendorId));
}

}  // namespace

CWindowsRawInput::CWindowsRawInput() = default;

// Destroying a std::thread that is still joinable would terminate the program, so the thread is
// joined first.
CWindowsRawInput::~CWindowsRawInput() { Unregister(); }

void CWindowsRawInput::ForEachReport(const void* raw, size_t size, const RawInputSink& sink) {
    if (!raw || !sink || size < offsetof(RAWINPUT, data.hid.bRawData)) return;
    const RAWINPUT* input = static_cast<const RAWINPUT*>(raw);
    if (input->header.dwType != RIM_TYPEHID) return;
    // The bounds check divides rather than multiplying count by each, which could overflow: with
    // 128 bytes after the offset and 64-byte reports, a count of 2 passes and 3 is refused whole.
    const size_t each = input->data.hid.dwSizeHid;
    const size_t count = input->data.hid.dwCount;
    const size_t offset = offsetof(RAWINPUT, data.hid.bRawData);
    // One WM_INPUT may carry several reports of the same length back to back.
    if (each == 0 || count > (size - offset) / each) return;
    const uint8_t* reports = static_cast<const uint8_t*>(raw) + offset;
    for (size_t i = 0; i < count; ++i) sink(reports + i * each, each);
}

bool CWindowsRawInput::FilterMessage(const void* message) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_INPUT) return false;
    HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(msg->lParam);
    UINT size = 0;
    // With a null buffer the call returns 0 and only writes the needed size.
    if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0)
        return false;
    // RAWINPUT holds pointer-sized members: keep the buffer aligned for them.
    std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    if (GetRawInputData(handle, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)) != size)
        return false;
    const RAWINPUT* input = reinterpret_cast<const RAWINPUT*>(buffer.data());
    // Unwanted input also returns true, so Run does not dispatch it.
    if (input->header.dwType != RIM_TYPEHID || !FromAcceptedVendor(input->header.hDevice)) return true;
    // The sink is called on a copy of the pointer, outside the lock: a Register meanwhile cannot
    // destroy it mid-call, and the sink may itself call Registered without deadlock.
    std::shared_ptr<const RawInputSink> sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sink = m_sink;
    }
    if (sink) ForEachReport(buffer.data(), size, *sink);
    return true;
}

void CWindowsRawInput::Run() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when a previous thread registered it
    HWND hwnd =
        CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);

    bool registered = false;
    if (hwnd) {
        RAWINPUTDEVICE device{};
        device.usUsagePage = protocol::kTouchUsagePage;
        device.usUsage = protocol::kTouchUsage;
        device.dwFlags = RIDEV_INPUTSINK;  // also while another window has the focus
        device.hwndTarget = hwnd;
        registered = RegisterRawInputDevices(&device, 1, sizeof device) != FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window->hwnd = hwnd;
        m_window->threadId = GetCurrentThreadId();
        m_window->ready = true;
        m_registered = registered;
    }
    m_ready.notify_all();
    if (!hwnd) return;

    MSG msg;
    // Ends on WM_QUIT (0) and on an error (-1) alike.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (FilterMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (registered) {
        RAWINPUTDEVICE device{};
        device.usUsagePage = protocol::kTouchUsagePage;
        device.usUsage = protocol::kTouchUsage;
        device.dwFlags = RIDEV_REMOVE;
        // RIDEV_REMOVE requires a null target window.
        device.hwndTarget = nullptr;
        RegisterRawInputDevices(&device, 1, sizeof device);
    }
    // Only the thread that created a window can destroy it, hence here and not in Unregister.
    DestroyWindow(hwnd);
}

void CWindowsRawInput::Register(RawInputSink sink, const std::vector<HidCollection>&) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sink = std::make_shared<const RawInputSink>(std::move(sink));
    if (m_started) return;
    m_started = true;
    m_window = std::make_unique<Window>();
    m_thread = std::thread([this] { Run(); });
    // The registration's outcome is known when Register returns.
    m_ready.wait(lock, [this] { return m_window->ready; });
}

void CWindowsRawInput::Unregister() {
    DWORD threadId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) return;
        threadId = m_window->threadId;
    }
    // The thread's loop ends at WM_QUIT; a thread that could not make its window has ended already.
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    // Joined without the lock, since FilterMessage may need it to finish. Must not be reached from
    // the sink, which would be joining its own thread.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    m_registered = false;
    m_window.reset();
    m_sink.reset();
}

bool CWindowsRawInput::Registered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered;
}
