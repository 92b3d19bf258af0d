#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/ReportLog.h"
#include "protocol/Commands.h"
#include "simulator/LogPlayback.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimConfig.h"

// What one simulated frame does, apart from how its requests and reports travel: the answers to its
// feature requests for a configuration and its state (whether the second identity form was answered,
// the path it streams on), and the reports each path streams, with when each falls due after the start.
// The in-process transport and the uhid frame both drive it, so that both frames answer alike.
//
// Time is the caller's: a report's due time counts from the start of the stream, which the caller takes
// when Set reports that the frame switched onto a path.
class CFrameEngine {
  public:
    enum class Stream { Off, Reader, RawInput };

    struct Entry {
        double dueMs = 0;
        ReportPath path = ReportPath::Reader;
        std::vector<uint8_t> bytes;
        bool lost = false;  // lost on its way (a fault of the configuration): never arrives
    };

    struct SetResult {
        bool ok = false;       // the frame took the request; false: the send fails
        bool started = false;  // the frame switched onto a path: its stream starts from its first scan
    };

    // paced: the reports of a generated scan follow one another at the frame's pace (reportsPerSecond), and
    // a scan lasts at least as long as they take; otherwise a scan falls due whole.
    CFrameEngine(SimFrameConfig config, bool paced);

    const SimFrameConfig& Config() const { return m_cfg; }
    bool HasTouch() const;

    // A feature request set by the tool (report id first).
    SetResult Set(const uint8_t* data, size_t length);
    // The answer to the request set last, in length bytes; -1 when the frame gives none.
    int Get(uint8_t* data, size_t length);

    Stream ActiveStream() const { return m_stream; }
    // Unplugged: no stream, no request waiting, the second identity form not answered.
    void Reset();

    // When entry k of the stream started on `started` (the path that generated scans take) falls due, and
    // on which path: what pacing needs, without building the report.
    struct Timing {
        double dueMs = 0;
        ReportPath path = ReportPath::Reader;
        bool lost = false;  // as Entry::lost
    };
    Timing TimingAt(Stream started, size_t k) const;
    // Entry k of the stream started on `started`, its bytes included.
    Entry EntryAt(Stream started, size_t k) const;
    // Whether the stream started on `started` has reports on `path` at all.
    bool HasPath(Stream started, ReportPath path) const;
    // A log played once has no entry k.
    bool PlayedOut(size_t k) const;

    // The name of a request kind as the configuration's replies and noAnswer give it.
    static const char* NameOf(protocol::Request request);

  private:
    SimFrameConfig m_cfg;
    bool m_paced;
    CLogPlayback m_log;  // the log it plays, from m_cfg (declared after it)
    scan::ScanShape m_shape;
    size_t m_perScan = 1;
    int m_intervalMs = 1;
    double m_scanPeriodMs = 1;        // from one generated scan's start to the next
    std::vector<size_t> m_listGroup;  // scan number of each report of the explicit list
    size_t m_listGroups = 1;

    bool m_answeredSecond = false;
    Stream m_stream = Stream::Off;
    std::optional<protocol::Request> m_pending;

    // The generated scan last built, so that a scan is built once and not once per report.
    mutable int m_cachedScan = -1;
    mutable Stream m_cachedStream = Stream::Off;
    mutable std::vector<LoggedReport> m_cached;
};
