/*
 * Measures how long a frame may stay quiet from the gaps between its scans, and looks for a lost
 * frame on a timer. Scan times from the caller fill a ring of gaps, whose longest sets the limit.
 * Each timer tick notes a loss, enumerates, and may call the owner's take-up; its success clears
 * the lost state.
 */
#include "app/FrameWatch.h"

#include <algorithm>

#include "device/HidDevice.h"

void CScanPace::Restart(qint64 nowMs) {
    m_started = true;
    m_haveScan = false;
    m_lastMs = nowMs;
}

void CScanPace::OnScan(qint64 nowMs) {
    if (m_haveScan) {
        m_intervalsMs[size_t(m_nextInterval)] = nowMs - m_lastMs;
        m_nextInterval = (m_nextInterval + 1) % kIntervals;
    }
    m_started = true;
    m_haveScan = true;
    m_lastMs = nowMs;
}

qint64 CScanPace::QuietLimitMs() const {
    // Gaps of 300 and 1500 ms give 4500 ms; an empty ring gives the 1000 ms floor.
    return std::max(kMinQuietMs, 3 * *std::max_element(m_intervalsMs.begin(), m_intervalsMs.end()));
}

bool CScanPace::Overdue(qint64 nowMs) const { return m_started && nowMs - m_lastMs > QuietLimitMs(); }

CFrameWatch::CFrameWatch(IHidTransport& transport, std::function<bool()> unplugged,
                         std::function<bool()> takeUp)
    : m_transport(transport), m_unplugged(std::move(unplugged)), m_takeUp(std::move(takeUp)) {
    m_timer.setInterval(kLookEveryMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
}

void CFrameWatch::Start() { m_timer.start(); }

void CFrameWatch::Stop() { m_timer.stop(); }

void CFrameWatch::SetMissing() { m_missing = true; }

void CFrameWatch::FrameAnswered() {
    m_missing = false;
    m_listed = false;
    m_tries = 0;
}

bool CFrameWatch::ListsAcceptedFrame(const std::vector<HidCollection>& collections) {
    // The collection the device link would open, by the rule of its own search.
    return std::any_of(collections.begin(), collections.end(), [](const HidCollection& c) {
        return CHidDevice::IsAcceptedVendor(c.vendorId) && c.usagePage == CHidDevice::kVendorUsagePage &&
               c.usage == CHidDevice::kVendorUsage;
    });
}

void CFrameWatch::Look() {
    if (!m_missing && m_unplugged()) m_missing = true;
    if (!m_missing) return;
    const bool listed = ListsAcceptedFrame(m_transport.Enumerate());
    // Compared before m_listed is overwritten: only a change from unlisted to listed grants new
    // tries.
    if (listed && !m_listed) m_tries = 0;
    m_listed = listed;
    if (!listed || m_tries >= kTriesPerAppearance) return;
    // Counted before the call, because success sets the count back to zero.
    ++m_tries;
    if (m_takeUp()) FrameAnswered();
}
