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
    bool Installed() const { return m_notifier != nullptr; }

  private:
    void Read();

    std::function<void(int)> m_onStop;
    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_old[3] = {};
};
