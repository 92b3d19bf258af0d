#include "device/FrameSequences.h"

#include <utility>

#include "device/DeviceLink.h"

CFrameSequences::CFrameSequences(CDeviceLink& link, std::function<int(int)> setMode)
    : m_link(link), m_setMode(std::move(setMode)) {}

int CFrameSequences::SetMode(int mode) { return m_setMode ? m_setMode(mode) : m_link.SetDeviceMode(mode); }

int CFrameSequences::Start() {
    const int r = SetMode(6);
    return r == kModeFailed ? SetMode(1) : r;
}

int CFrameSequences::SetModeRetryOnce(int mode) {
    const int r = SetMode(mode);
    return r == kModeFailed ? SetMode(mode) : r;
}

void CFrameSequences::Close() {
    m_link.StopReader();
    SetModeRetryOnce(4);
    m_link.CloseDevice();
    // Whatever the reader thread uses has to outlive it: it has ended before the caller goes on.
    m_link.Shutdown();
}
