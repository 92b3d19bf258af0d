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
    // User-interface thread: a batch of queued reports was applied (the redraws it asked for came during
    // it). moreQueued: reports came in meanwhile, so another batch is handed over within the hand-over
    // interval; a host that paces its redraws can leave a waiting scan to that batch instead of waking
    // itself with a timer.
    virtual void BatchApplied(bool moreQueued) { (void)moreQueued; }
};
