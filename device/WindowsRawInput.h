#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/HidTransport.h"

// Raw input on Windows: the touch-screen collections (usage page 0x000D, usage 0x0004) are registered with
// RegisterRawInputDevices and RIDEV_INPUTSINK, so their reports arrive as WM_INPUT whether or not the
// window has the focus. The messages go to a message-only window on a thread of its own, whose loop hands
// every message to a native event filter (FilterMessage); the sink therefore runs on that thread, never
// on the user-interface thread, as the transport promises. Reports of devices whose vendor id is not
// accepted are dropped here. Needs only the Windows headers.
class CWindowsRawInput {
  public:
    CWindowsRawInput();
    ~CWindowsRawInput();
    CWindowsRawInput(const CWindowsRawInput&) = delete;
    CWindowsRawInput& operator=(const CWindowsRawInput&) = delete;

    // Delivers the touch-screen reports of accepted frames to sink; again: replaces the sink. Windows
    // itself delivers the reports of frames plugged in later, so the collections are not needed.
    void Register(RawInputSink sink, const std::vector<HidCollection>& collections);
    // Stops delivery; on return the sink is not running and will not be called again.
    void Unregister();
    // Whether the registration of the touch-screen collections succeeded (false before Register).
    bool Registered() const;

    // Each HID report of one WM_INPUT's data (dwCount reports of dwSizeHid bytes each, report id in byte
    // 0), in order; a header that is not HID input or claims more bytes than size holds gives none.
    // raw points to size bytes as GetRawInputData wrote them.
    static void ForEachReport(const void* raw, size_t size, const RawInputSink& sink);

  private:
    struct Window;

    void Run();
    // The native event filter of the thread's message loop: true when the message was WM_INPUT and its
    // reports were delivered.
    bool FilterMessage(const void* msg);

    mutable std::mutex m_mutex;                  // guards everything below but m_thread
    std::condition_variable m_ready;             // the thread has made its window, or failed to
    std::shared_ptr<const RawInputSink> m_sink;  // replaced on each registration
    std::unique_ptr<Window> m_window;            // the message-only window, on the thread
    std::thread m_thread;
    bool m_started = false;
    bool m_registered = false;
};
