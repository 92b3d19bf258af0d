#pragma once

#include <functional>

// What the device link needs from the window that owns it (or from a command-line stand-in).
class IDeviceHost {
  public:
    virtual ~IDeviceHost() = default;
    // Any thread: run fn later on the user-interface thread. Dropped silently once the host is gone.
    virtual void PostToUiThread(std::function<void()> fn) = 0;
    // User-interface thread: a complete scan ended; compose and present the window again.
    virtual void RequestRedraw() = 0;
};
