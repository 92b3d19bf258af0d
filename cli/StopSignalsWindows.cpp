// CStopSignals on Windows: Ctrl+C and Ctrl+Break in the console, and the console closed, end a collection
// in order as SIGINT and SIGTERM do elsewhere. Windows calls the handler on a thread of its own; Raised()
// is polled from the event loop as on Unix. A broken pipe is a failed write on Windows already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "cli/CommandSupport.h"

namespace {
std::atomic<int> g_stopSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stopSignal = SIGINT;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_stopSignal = SIGTERM;
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

struct CStopSignals::Saved {};

CStopSignals::CStopSignals() : m_saved(std::make_unique<Saved>()) {
    g_stopSignal = 0;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CStopSignals::~CStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool CStopSignals::Raised() const { return g_stopSignal != 0; }
