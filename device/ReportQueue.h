#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "protocol/SignalReports.h"

// Reports on their way from the threads that receive them (the reader thread, the raw-input source) to
// the user-interface thread that applies them. Pushing never waits on the user-interface thread: a report
// that arrives while the queue is full is dropped and counted, so a slow window can never hold up the
// reader (the kernel keeps only 64 unread reports per handle). The user-interface thread takes every
// queued report at once, in arrival order.
class CReportQueue {
  public:
    // At 8,000 reports a second, the most a frame sends, the bounds hold about eight seconds.
    static constexpr size_t kMaxReports = 65536;
    static constexpr size_t kMaxBytes = kMaxReports * 64;

    using Clock = std::chrono::steady_clock;
    struct Entry {
        ReportPath path;
        uint32_t offset;  // into the batch's bytes
        uint32_t length;
        Clock::time_point arrival;  // when the report was pushed: its arrival, not when it is applied
    };
    struct Batch {
        std::vector<Entry> entries;
        std::vector<uint8_t> bytes;
        const uint8_t* Data(const Entry& e) const { return bytes.data() + e.offset; }
    };

    // Any thread. False when the report was dropped for lack of room. *first is set when the queue was
    // empty and no take was announced since: the caller then asks for one (a single call per batch).
    bool Push(ReportPath path, const uint8_t* data, size_t length, bool* first);
    // The user-interface thread: swaps everything queued into batch (its old content is cleared first,
    // its memory reused) and allows the next announcement.
    void TakeAll(Batch& batch);
    // Drops what is queued (the reports are given up, not applied).
    void Clear();

    uint64_t Dropped() const;
    // The most reports that were queued at one time.
    size_t HighWater() const;

  private:
    mutable std::mutex m_mutex;
    Batch m_pending;
    bool m_announced = false;
    uint64_t m_dropped = 0;
    size_t m_highWater = 0;
};
