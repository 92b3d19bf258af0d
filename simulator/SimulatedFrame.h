#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/HidTransport.h"
#include "simulator/FrameEngine.h"
#include "simulator/SimConfig.h"

// A stand-in for one or more touch frames behind the transport interface. It answers the frame's feature
// requests, enumerates its collections in the configured order, and streams scans:
// - on the reader-thread path (input reports of the vendor handle) after the streaming start, which it
//   accepts once it has answered the second identity form;
// - on the raw-input path (to the registered sink) after mode 1 or 6; mode 4 stops either stream.
// Scans are generated from the configuration, or taken from its explicit report list (each report on the
// path its letter names, one scan's worth per interval, looped) or from its report log (at the recorded
// pace, looped with one scan interval after the last report, or played once). A stream starts from its first
// scan when the streaming start or mode 1/6 switches the frame onto a path; asked again for the path it
// streams on, it goes on where it is.
//
// Time is the steady clock, or, with a manual clock, only what AdvanceMs adds, so that tests decide when
// scans fall due. On the steady clock the reports of a generated scan follow one another at the frame's
// pace (reportsPerSecond), and each path holds at most 64 unread reports, as Linux's hidraw does for an
// open handle: a report that arrives while 64 are unread is dropped and counted (ReportsDropped), so a
// reader that falls behind loses reports here as with a real frame. A reader that waits for reports is
// woken once a millisecond of the frame's clock for all that arrived in it, not once per report. With a
// manual clock a scan falls due whole and nothing is dropped: the clock stands still while the reader reads.
class CSimulatedTransport : public IHidTransport {
  public:
    using Stream = CFrameEngine::Stream;

    struct FeatureLogEntry {
        int frame = 0;
        bool isSet = false;          // set (request) or get (answer asked for)
        std::vector<uint8_t> bytes;  // as received: the request, or the get buffer on entry
    };

    explicit CSimulatedTransport(std::vector<SimFrameConfig> frames, bool manualClock = false);
    ~CSimulatedTransport() override;
    CSimulatedTransport(const CSimulatedTransport&) = delete;
    CSimulatedTransport& operator=(const CSimulatedTransport&) = delete;

    std::vector<HidCollection> Enumerate() override;
    std::unique_ptr<IHidHandle> Open(const HidCollection& collection) override;
    int LastOpenError() const override { return m_lastOpenError.load(); }
    void RegisterRawInput(RawInputSink sink) override;
    void UnregisterRawInput() override;

    // Test hooks.
    int OpenHandles() const { return m_openHandles.load(); }
    std::vector<FeatureLogEntry> FeatureLog() const;
    void ClearFeatureLog();
    void Unplug(int frame);
    void Plug(int frame);
    bool Plugged(int frame) const;
    Stream ActiveStream(int frame) const;
    uint64_t ReportsDelivered(int frame) const;
    // Reports that arrived while 64 were unread, dropped as the kernel drops them.
    uint64_t ReportsDropped(int frame) const;
    // Those of every frame.
    int64_t ReportsDroppedUnread() const override;
    // The reports that have arrived by now (delivered, dropped or unread; counted since the transport was
    // made), and how long ago the current stream started on the frame's clock.
    struct Arrivals {
        uint64_t reports = 0;
        double sinceStartMs = 0;
    };
    Arrivals ArrivedNow(int frame);
    // Waits of readers and the raw-input thread for something to arrive: one per batch of due reports.
    uint64_t TimedWaits() const;
    static constexpr size_t kHidrawQueue = 64;
    void AdvanceMs(double ms);  // manual clock only
    double NowMs() const;
    size_t FrameCount() const { return m_frames.size(); }
    // The first `count` reports that the frame streams on `path` after a start on `started` (the path that
    // generated scans take), in delivery order.
    std::vector<LoggedReport> Scheduled(int frame, Stream started, ReportPath path, size_t count) const;
    // The path string that enumeration gives the frame's collections.
    static std::string PathOf(int frame);

  private:
    class Handle;
    struct Frame;
    using Entry = CFrameEngine::Entry;
    // One path's reports between the frame and the reader, as the kernel holds them.
    struct ReadQueue {
        size_t next = 0;           // the first entry that has not arrived yet
        std::deque<Entry> unread;  // arrived and not read yet
    };

    // Moves the path's entries that have arrived by now into its queue (dropping what finds it full);
    // *wakeAt: when to look again for the next ones (kNever: none will come).
    void Fill(Frame& frame, ReportPath path, ReadQueue& queue, double now, double* wakeAt);
    void Tick(double now);
    void DoUnplug(Frame& frame, double now);
    void StartStream(Frame& frame, double now);
    void CountDelivery(Frame& frame, double now);
    bool Valid(int frame, uint64_t generation) const;
    bool HandleSend(int frame, uint64_t generation, SimCollectionKind kind, const uint8_t* data,
                    size_t length);
    int HandleGet(int frame, uint64_t generation, SimCollectionKind kind, uint8_t* data, size_t length);
    HidReadResult HandleRead(int frame, uint64_t generation, SimCollectionKind kind, uint8_t* data,
                             size_t length, int timeoutMs, size_t* received);
    void RawLoop();
    std::chrono::steady_clock::time_point RealTimeOf(double ms) const;
    double NowLocked() const;

    std::vector<std::unique_ptr<Frame>> m_frames;
    const bool m_manualClock;
    const std::chrono::steady_clock::time_point m_start;
    double m_manualNow = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FeatureLogEntry> m_featureLog;
    uint64_t m_timedWaits = 0;
    std::atomic<int> m_openHandles{0};
    std::atomic<int> m_lastOpenError{0};

    RawInputSink m_sink;
    bool m_rawRun = false;
    std::thread m_rawThread;
};
