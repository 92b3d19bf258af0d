#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the device link needs from a HID stack: list top-level collections, open one, exchange feature
// reports, read input reports, and receive the touch-screen collection's reports (raw input).
// Implemented over hidapi for real frames and by the simulated frame.

struct HidCollection {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    std::string path;  // several collections of one device may share a path
};

enum class HidReadResult {
    Report,        // a report was read
    Timeout,       // nothing arrived within the wait
    Disconnected,  // the device is gone
    Error,         // any other failure
};

// One open collection. Closed when destroyed. Feature calls come from the user-interface thread and
// reads from the reader thread, possibly at the same time.
class IHidHandle {
  public:
    virtual ~IHidHandle() = default;
    // data[0] is the report id; returns true when the whole report was sent.
    virtual bool SendFeatureReport(const uint8_t* data, size_t length) = 0;
    // data[0] holds the report id on entry; returns the bytes received (report id included) or -1.
    virtual int GetFeatureReport(uint8_t* data, size_t length) = 0;
    // Reads one input report (report id in byte 0) of at most length bytes, waiting at most timeoutMs.
    virtual HidReadResult ReadInput(uint8_t* data, size_t length, int timeoutMs, size_t* received) = 0;
};

// Receives one report of a touch-screen collection (report id in byte 0, its own length).
// Called on a thread of the transport, never on the user-interface thread.
using RawInputSink = std::function<void(const uint8_t* data, size_t length)>;

class IHidTransport {
  public:
    virtual ~IHidTransport() = default;
    // Every top-level collection present, in enumeration order.
    virtual std::vector<HidCollection> Enumerate() = 0;
    // Opens one collection; null when it cannot be opened.
    virtual std::unique_ptr<IHidHandle> Open(const HidCollection& collection) = 0;
    // Why the last Open that returned null failed, as an errno value (EACCES, EPERM: the node is not the
    // user's to open); 0 when it succeeded or the reason is not known.
    virtual int LastOpenError() const { return 0; }
    // Delivers the reports of touch-screen collections (usage page 0x000D, usage 0x0004) of frames to the
    // sink. Registering again replaces the sink and picks up frames plugged in since; each report reaches
    // the sink once however often this is called.
    virtual void RegisterRawInput(RawInputSink sink) = 0;
    // Stops delivery; when it returns, the sink is no longer running and will not be called again.
    virtual void UnregisterRawInput() = 0;
    // Reports the HID stack dropped before they were read, because its queue of unread reports was full
    // (the kernel's 64 of hidraw), since the transport was made; -1 where it cannot tell, as a real frame's
    // hidraw node cannot.
    virtual int64_t ReportsDroppedUnread() const { return -1; }
};
