/*
 * Gathers reports in one pending batch: Push appends each report's bytes to a shared buffer, with
 * an entry holding their offset, and its result tells the pusher whether to post a take, arm a
 * timer or do nothing. AnnounceIfDue and Deadline serve that timer. TakeAll swaps the batch out
 * and lowers m_announced, which lets the next batch be announced. One mutex guards all of this
 * state.
 */
#include "device/ReportQueue.h"

#include <algorithm>

CReportQueue::Handover CReportQueue::Push(ReportPath path, const uint8_t* data, size_t length,
                                          Clock::time_point arrival) {
    const bool endsScan = protocol::IsEndOfScan(path, data, length);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refused report changes only the count. The byte bound, 4,194,304, also keeps every offset
    // within 32 bits.
    if (m_pending.entries.size() >= kMaxReports || m_pending.bytes.size() + length > kMaxBytes) {
        ++m_dropped;
        return Handover::Dropped;
    }
    const bool startsBatch = m_pending.entries.empty();
    const Entry entry{path, uint32_t(m_pending.bytes.size()), uint32_t(length), arrival};
    m_pending.bytes.insert(m_pending.bytes.end(), data, data + length);
    m_pending.entries.push_back(entry);
    m_highWater = std::max(m_highWater, m_pending.entries.size());
    if (m_announced) return Handover::None;  // the take already asked for gets this one too
    // A report timed just before the last announcement but queued after its take counts from that
    // announcement, so that announcements stay an interval apart.
    if (startsBatch) m_batchStart = std::max(arrival, m_lastAnnounce);
    // With an interval of 16.667 ms, a last announcement at 0 and a batch begun at 5 ms, an end of
    // scan at 10 ms returns None and leaves the batch to its deadline at 21.667 ms; one at 18 ms
    // announces at once.
    const bool lastLongAgo = arrival - m_lastAnnounce >= m_interval;
    if (arrival - m_batchStart >= m_interval || (endsScan && lastLongAgo)) {
        AnnounceLocked(arrival);
        return Handover::Announce;
    }
    return startsBatch ? Handover::Arm : Handover::None;
}

// The caller holds m_mutex. The maximum keeps m_lastAnnounce from moving back when a pusher's
// arrival time is older than the timer's.
void CReportQueue::AnnounceLocked(Clock::time_point now) {
    m_announced = true;
    m_lastAnnounce = std::max(m_lastAnnounce, now);
}

bool CReportQueue::AnnounceIfDue(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked afresh under the lock, since a push may have announced the batch, or a take emptied
    // it, after the timer read its deadline.
    if (m_announced || m_pending.entries.empty() || now - m_batchStart < m_interval) return false;
    AnnounceLocked(now);
    return true;
}

bool CReportQueue::Deadline(Clock::time_point* due) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_announced || m_pending.entries.empty()) return false;
    *due = m_batchStart + m_interval;
    return true;
}

void CReportQueue::TakeAll(Batch& batch) {
    // Must come before the swap, or the reports of the previous batch would be queued again.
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

size_t CReportQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.entries.size();
}

uint64_t CReportQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

size_t CReportQueue::HighWater() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_highWater;
}

void CReportQueue::SetBatchInterval(std::chrono::microseconds interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interval = std::clamp(interval, std::chrono::microseconds(1000), std::chrono::microseconds(100000));
}

std::chrono::microseconds CReportQueue::BatchInterval() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interval;
}
