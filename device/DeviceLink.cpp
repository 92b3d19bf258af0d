/*
 * Ties the command session, the report pump and the signal model together on the user-interface
 * thread. A device command fills the link's own facts, which are then published as a whole. Queued
 * reports come back from the pump through the callback given in the constructor and end in
 * ApplyReportAt, which updates the model, the scan count and the host.
 */
#include "device/DeviceLink.h"

#include <algorithm>
#include <vector>

// The session is built before the pump and so may only bind the reference to it here, not call it.
CDeviceLink::CDeviceLink(IHidTransport& transport, IDeviceHost& host)
    : m_transport(transport),
      m_host(host),
      m_device(transport),
      m_facts(DeviceInfo),
      m_session(m_device, m_pump, m_facts),
      m_pump(
          m_device, transport, host,
          [this](ReportPath path, const uint8_t* data, size_t length,
                 CReportQueue::Clock::time_point arrival) { ApplyReportAt(path, data, length, arrival); }) {}

CDeviceLink::~CDeviceLink() { Shutdown(); }

int CDeviceLink::SetDeviceMode(int mode) {
    const int result = m_session.SetDeviceMode(mode);
    // Published whatever the result: a command that failed at the mode step may already have
    // stored identity or configuration.
    PublishDeviceFacts(m_facts);
    return result;
}

void CDeviceLink::StoreWindowSize(int width, int height) {
    m_facts.nWindowWidth = width;
    m_facts.nWindowHeight = height;
    PublishDeviceFacts(m_facts);
}

const char* CDeviceLink::PathName() const {
    if (m_pump.ReaderStarted()) return "streaming";
    if (m_pump.RawInputRegistered()) return "raw-input";
    return nullptr;
}

void CDeviceLink::ApplyReport(ReportPath path, const uint8_t* data, size_t length) {
    ApplyReportAt(path, data, length, CReportQueue::Clock::now());
}

void CDeviceLink::ApplyReportAt(ReportPath path, const uint8_t* data, size_t length,
                                CReportQueue::Clock::time_point arrival) {
    m_arrival = arrival;
    if (m_tap) m_tap(path, data, length);
    // Only an end of scan takes the stream out of receiving.
    const bool wasReceiving = m_stream.m_bReceiving;
    if (m_stream.Apply(path, data, length)) {
        ++m_nCompleteScans;
        m_bAtCompleteScan = true;
        m_host.RequestRedraw();
    } else if (m_stream.m_bReceiving) {
        // A report that leaves the stream idle without completing a scan keeps the flag as it was.
        m_bAtCompleteScan = false;  // a newer scan has begun: the model is no longer a whole scan
    }
    if (wasReceiving && !m_stream.m_bReceiving && m_scanEnd) m_scanEnd();
}

bool CDeviceLink::RawInputFrameGone() {
    if (!m_pump.RawInputActive() || m_pump.ReaderStarted() || !m_device.m_bOpen || m_device.Path().empty())
        return false;
    const std::vector<HidCollection> listed = m_transport.Enumerate();
    // An empty list also counts as gone, as none_of is true for no elements.
    return std::none_of(listed.begin(), listed.end(),
                        [&](const HidCollection& c) { return c.path == m_device.Path(); });
}

void CDeviceLink::CloseDevice() {
    // Also a handle that a failed search left behind with the frame marked closed.
    if (m_device.m_bOpen || m_device.HasHandle()) m_device.Close();
}
