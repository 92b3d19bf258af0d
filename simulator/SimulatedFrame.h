#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/HidTransport.h"
#include "simulator/ScanGenerator.h"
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
// scans fall due. Reports that are due are delivered in order without loss, however slowly they are read.
class CSimulatedTransport : public IHidTransport {
  public:
    enum class Stream { Off, Reader, RawInput };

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
    struct Entry {
        double dueMs = 0;
        ReportPath path = ReportPath::Reader;
        std::vector<uint8_t> bytes;
    };

    Entry EntryAt(const Frame& frame, Stream started, size_t k) const;
    bool HasPath(const Frame& frame, Stream started, ReportPath path) const;
    // A log played once has no entry k.
    static bool PlayedOut(const Frame& frame, size_t k);
    // The next entry of the path at or after *cursor, due by now; advances the cursor past skipped entries.
    std::optional<Entry> NextDue(Frame& frame, ReportPath path, size_t& cursor, double now, double* nextDue);
    void Tick(double now);
    void DoUnplug(Frame& frame, double now);
    void StartStream(Frame& frame, Stream stream, double now);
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
    std::atomic<int> m_openHandles{0};

    RawInputSink m_sink;
    bool m_rawRun = false;
    std::thread m_rawThread;
};
