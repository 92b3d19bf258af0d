#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "device/DeviceHost.h"
#include "device/GapHistogram.h"
#include "device/HidDevice.h"
#include "device/HidTransport.h"
#include "device/ReportPaths.h"
#include "device/ReportQueue.h"

// Carries the frame's signal reports from the threads that receive them to the user-interface thread:
// the reader thread (reading the vendor collection) and the raw-input source both queue each report
// without ever waiting on the user-interface thread; a hand-over thread announces each batch of queued
// reports with one call posted there (see CReportQueue for when), and that call gives every report of
// the batch, in arrival order, to the consumer, between telling the host that a batch begins and that it
// was applied. The reader announces the batches it begins itself (its reads wait no longer than their
// deadline); the hand-over thread announces the others by their deadlines. Also the reader's priority,
// its gap figures and the counts of dropped reports and of hand-overs.
//
// Threads: the constructor, the IReportPaths calls, StopReader and Shutdown run on the user-interface
// thread, and so does the consumer. Shutdown joins every thread the pump made; the consumer is not called
// after it, not even by a call posted before.
class CReportPump : public IReportPaths {
  public:
    using Clock = CReportQueue::Clock;
    using Consumer =
        std::function<void(ReportPath path, const uint8_t* data, size_t length, Clock::time_point arrival)>;

    // device: read by the reader thread; transport: its raw-input source; host: where batches are posted.
    CReportPump(CHidDevice& device, IHidTransport& transport, IDeviceHost& host, Consumer consumer);
    ~CReportPump() override;
    CReportPump(const CReportPump&) = delete;
    CReportPump& operator=(const CReportPump&) = delete;

    void PrepareReader() override;
    void StartReader() override;
    void RegisterRawInput() override;
    // User-interface thread: gives every report queued so far to the consumer now, announced or not (a
    // command that stops wants the reports read before its stop; a take posted meanwhile finds them gone).
    void HandOverNow() { ApplyQueued(); }
    // Batches are handed over at most once an interval: the window's display refresh.
    void SetHandoverInterval(std::chrono::microseconds interval);
    std::chrono::microseconds HandoverInterval() const;
    // Tells the reader thread to stop after its current pass (a read waits at most 50 ms).
    void StopReader();
    // Stops and joins the reader and hand-over threads and ends raw input; what is still queued is given
    // up. Idempotent; safe if nothing was started.
    void Shutdown();

    bool ReaderStarted() const { return m_bReaderStarted; }
    // The reader thread's run flag is set or the thread has not been joined yet.
    bool ReaderRunning() const;
    bool RawInputRegistered() const { return m_bRawInputRegistered; }
    // Registered and not yet ended by Shutdown.
    bool RawInputActive() const { return m_bRawInputActive; }
    // Reports that arrived while the queue to the user-interface thread was full.
    uint64_t DroppedReports() const;
    // The most reports that waited in that queue at one time.
    size_t QueueHighWater() const;
    // Reports waiting in that queue now.
    size_t QueuedReports() const;
    // Calls posted to the user-interface thread so far: each is one wake-up of that thread.
    uint64_t HandOvers() const;
    // The times between two reports the reader read (a read that timed out ends no gap).
    CGapHistogram& ReaderGaps();
    // From the reader thread's start to its first report, in µs; -1 before it.
    int64_t FirstReportAfterUs() const;
    // Whether the reader thread asks for a higher priority (on by default; before it starts).
    void SetRaiseReaderPriority(bool raise) { m_bRaiseReader = raise; }
    // The reader thread's priority: "ordinary", "raised" (nice) or "real-time".
    const char* ReaderPriority() const { return m_readerPriority; }
    static constexpr int kReaderNice = -10;

  private:
    struct Shared;

    void ReaderLoop(std::shared_ptr<Shared> shared);
    void HandoverLoop(std::shared_ptr<Shared> shared);
    void RaiseReaderPriority();
    void StartHandoverThread();
    // Any thread: queues a report and sees to its batch's announcement.
    void Enqueue(const std::shared_ptr<Shared>& shared, ReportPath path, const uint8_t* data, size_t length);
    // Any thread: posts the call that takes the queued reports.
    void Post(const std::shared_ptr<Shared>& shared);
    // User-interface thread: gives every queued report to the consumer, in order.
    void ApplyQueued();

    CHidDevice& m_device;
    IHidTransport& m_transport;
    IDeviceHost& m_host;
    Consumer m_consumer;
    bool m_bReaderStarted = false;
    bool m_bRaiseReader = true;
    std::atomic<const char*> m_readerPriority{"ordinary"};
    bool m_bRawInputRegistered = false;  // raw input was registered at least once
    bool m_bRawInputActive = false;      // registered and not yet ended by Shutdown
    std::shared_ptr<Shared> m_shared;
    std::thread m_reader;
    std::thread m_handover;
    CReportQueue::Batch m_batch;  // the memory of the last batch, reused
};
