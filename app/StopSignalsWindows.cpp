// CWindowStopSignals on Windows: Ctrl+C or Ctrl+Break in the console the window was started from, the
// console closed, a log-off or a shut-down end the window in order, through its close sequence, as
// SIGINT, SIGTERM and SIGHUP do on Unix. Windows calls the handler on a thread of its own; the stop is
// queued to the user-interface thread. (A close, log-off or shut-down gives the process only the few
// seconds Windows allows before it ends it.)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QMetaObject>
#include <QObject>
#include <atomic>

#include "app/StopSignals.h"

namespace {
std::atomic<CWindowStopSignals*> g_installed{nullptr};
std::function<void(int)>* g_onStop = nullptr;
QObject* g_receiver = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            signal = SIGINT;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal = SIGTERM;
            break;
        default:
            return FALSE;
    }
    if (!g_installed.load()) return FALSE;
    std::function<void(int)>* onStop = g_onStop;
    QMetaObject::invokeMethod(
        g_receiver, [onStop, signal] { (*onStop)(signal); }, Qt::QueuedConnection);
    return TRUE;
}
}  // namespace

CWindowStopSignals::CWindowStopSignals(std::function<void(int)> onStop)
    : m_onStop(std::move(onStop)), m_receiver(std::make_unique<QObject>()) {
    g_onStop = &m_onStop;
    g_receiver = m_receiver.get();
    g_installed = this;
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        g_installed = nullptr;
        m_receiver.reset();
    }
}

CWindowStopSignals::~CWindowStopSignals() {
    if (!m_receiver) return;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_installed = nullptr;
    m_receiver.reset();
}

bool CWindowStopSignals::Installed() const { return m_receiver != nullptr; }
