#include "app/FrameWatch.h"

#include <algorithm>

void CScanPace::Restart(qint64 nowMs) {
    m_started = true;
    m_haveScan = false;
    m_lastMs = nowMs;
}

void CScanPace::OnScan(qint64 nowMs) {
    if (m_haveScan) m_intervalMs = nowMs - m_lastMs;
    m_started = true;
    m_haveScan = true;
    m_lastMs = nowMs;
}

qint64 CScanPace::QuietLimitMs() const { return std::max(kMinQuietMs, 3 * m_intervalMs); }

bool CScanPace::Overdue(qint64 nowMs) const { return m_started && nowMs - m_lastMs > QuietLimitMs(); }
