#include "device/ReportQueue.h"

#include <algorithm>

bool CReportQueue::Push(ReportPath path, const uint8_t* data, size_t length, bool* first) {
    if (first) *first = false;
    const Clock::time_point arrival = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.entries.size() >= kMaxReports || m_pending.bytes.size() + length > kMaxBytes) {
        ++m_dropped;
        return false;
    }
    const Entry entry{path, uint32_t(m_pending.bytes.size()), uint32_t(length), arrival};
    m_pending.bytes.insert(m_pending.bytes.end(), data, data + length);
    m_pending.entries.push_back(entry);
    m_highWater = std::max(m_highWater, m_pending.entries.size());
    if (!m_announced) {
        m_announced = true;
        if (first) *first = true;
    }
    return true;
}

void CReportQueue::TakeAll(Batch& batch) {
    batch.entries.clear();
    batch.bytes.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(batch, m_pending);
    m_announced = false;
}

void CReportQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.entries.clear();
    m_pending.bytes.clear();
    m_announced = false;
}

uint64_t CReportQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

size_t CReportQueue::HighWater() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_highWater;
}
