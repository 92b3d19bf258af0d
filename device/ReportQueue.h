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
//
// Hand-overs come in batches: waking the user-interface thread once per report costs more than applying
// the report. A batch is announced (one call posted to the user-interface thread) when its first report
// has waited the batch interval, or at once for an end of scan when the last announcement is that long
// ago, so announcements are at least an interval apart. The interval is the display's refresh (the window
// sets it): the window cannot show more than one picture a refresh, and a scan's end waits at most one
// refresh for its hand-over. A batch nobody adds to is announced by its deadline: whoever pushes the first
// report of a batch arms a timer for Deadline() (AnnounceIfDue).
class CReportQueue {
  public:
    // At 8,000 reports a second, the most a frame sends, the bounds hold about eight seconds.
    static constexpr size_t kMaxReports = 65536;
    static constexpr size_t kMaxBytes = kMaxReports * 64;
    // The batch interval until the window tells its display's refresh: one refresh at 60 Hz.
    static constexpr std::chrono::microseconds kBatchInterval{16667};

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
    // What the pusher has to do about the hand-over.
    enum class Handover {
        None,      // nothing: the batch is announced already, or its timer is armed
        Announce,  // post the take now (the only one for this batch)
        Arm,       // a new batch began: make sure AnnounceIfDue runs at Deadline()
        Dropped,   // no room: the report was dropped and counted
    };

    // Any thread.
    Handover Push(ReportPath path, const uint8_t* data, size_t length) {
        return Push(path, data, length, Clock::now());
    }
    // The same at a given arrival time (non-decreasing from call to call).
    Handover Push(ReportPath path, const uint8_t* data, size_t length, Clock::time_point arrival);
    // The timer's side: true when an unannounced batch has reached its deadline at now; it is then
    // announced and the caller posts the take.
    bool AnnounceIfDue(Clock::time_point now);
    // When the unannounced batch is due; false when there is none.
    bool Deadline(Clock::time_point* due) const;
    // The user-interface thread: swaps everything queued into batch (its old content is cleared first,
    // its memory reused) and ends the announced batch.
    void TakeAll(Batch& batch);
    // Drops what is queued (the reports are given up, not applied).
    void Clear();
    // The batch interval from now on (at least 1 ms, at most 100 ms).
    void SetBatchInterval(std::chrono::microseconds interval);
    std::chrono::microseconds BatchInterval() const;

    // Reports queued and not taken yet.
    size_t Size() const;

    uint64_t Dropped() const;
    // The most reports that were queued at one time.
    size_t HighWater() const;

  private:
    void AnnounceLocked(Clock::time_point now);

    mutable std::mutex m_mutex;
    Batch m_pending;
    bool m_announced = false;
    std::chrono::microseconds m_interval = kBatchInterval;
    Clock::time_point m_batchStart{};    // arrival of the first report not yet announced
    Clock::time_point m_lastAnnounce{};  // the clock's epoch: long ago
    uint64_t m_dropped = 0;
    size_t m_highWater = 0;
};
