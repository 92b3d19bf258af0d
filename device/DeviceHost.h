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
    // User-interface thread: a batch of queued reports is applied between these two calls, so the redraws
    // it asks for come between them too; a host can redraw once, at the batch's end, for the newest
    // complete scan. moreQueued: reports came in meanwhile, so another batch is handed over within the
    // hand-over interval.
    virtual void BatchBegins() {}
    virtual void BatchApplied(bool moreQueued) { (void)moreQueued; }
};
