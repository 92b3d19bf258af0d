#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <memory>

// SIGINT, SIGTERM and SIGHUP (a session that logs out) end the window in order, through its close
// sequence, instead of killing the process with the frame left in its signal mode. The handler only
// writes the signal's number into a socket pair; the user-interface thread reads it there and calls
// onStop with it. The old handlers come back when this goes. One at a time per process.
class CWindowStopSignals {
  public:
    explicit CWindowStopSignals(std::function<void(int signal)> onStop);
    ~CWindowStopSignals();
    CWindowStopSignals(const CWindowStopSignals&) = delete;
    CWindowStopSignals& operator=(const CWindowStopSignals&) = delete;

    // Whether the handlers are in place (a socket pair could be made).
    bool Installed() const;

  private:
    std::function<void(int)> m_onStop;
#ifdef _WIN32
    // Windows' console events (StopSignalsWindows.cpp) arrive on a thread of their own and are handed to
    // the user-interface thread through this object.
    std::unique_ptr<QObject> m_receiver;
#else
    void Read();

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_old[3] = {};
#endif
};
