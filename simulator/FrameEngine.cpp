/*
 * Answers the feature requests of one simulated frame and works out its report stream. Set
 * classifies a request, may switch the stream and leaves a request that has an answer waiting for
 * one Get, which encodes it from the configuration. Streaming needs an earlier Get that answered
 * Identity2 with a valid identity. TimingAt and EntryAt derive entry k from the log, else the
 * explicit list, else generated scans; they keep no position, so each caller counts its own k.
 */
#include "simulator/FrameEngine.h"

#include <algorithm>
#include <cstring>

using protocol::Request;

// The names are the keys looked up in noAnswer and replies, so a changed spelling silently
// detaches the configurations that use it.
const char* CFrameEngine::NameOf(Request r) {
    switch (r) {
        case Request::Identity1:
            return "identity1";
        case Request::Identity2:
            return "identity2";
        case Request::Configuration:
            return "configuration";
        case Request::Streaming:
            return "streaming";
        case Request::LedCounts:
            return "ledCounts";
        case Request::Mode1:
            return "mode1";
        case Request::Mode6:
            return "mode6";
        case Request::Mode4:
            return "mode4";
    }
    return "";
}

// m_log is built from the members of m_cfg, not from the parameter, which has been moved from by
// then, and it keeps references to them.
CFrameEngine::CFrameEngine(SimFrameConfig config, bool paced)
    : m_cfg(std::move(config)), m_paced(paced), m_log(m_cfg.reportLog, m_cfg.streamedLog) {
    m_shape = scan::ShapeOf(m_cfg);
    m_perScan = scan::ReportsPerScan(m_shape);
    // At least 1 ms between scans, so that a stream never floods without end.
    m_intervalMs = std::max(m_cfg.scanIntervalMs, 1);
    // A scan takes as long as its reports at the frame's pace: the next starts after it at the earliest.
    m_scanPeriodMs = m_intervalMs;
    // With 109 reports at 1000 per second and an interval of 20 ms, the period becomes 109 ms;
    // unpaced it stays 20.
    if (m_paced && m_cfg.reportsPerSecond > 0)
        m_scanPeriodMs = std::max<double>(m_intervalMs, double(m_perScan) * 1000.0 / m_cfg.reportsPerSecond);
    // The explicit list: a scan runs up to and including an end-of-scan report.
    size_t group = 0;
    // The closing report still belongs to the scan it ends: header, bars, end, header gives groups
    // 0, 0, 0, 1, hence two groups.
    for (const LoggedReport& r : m_cfg.reports) {
        m_listGroup.push_back(group);
        if (r.bytes.size() > 1 && r.bytes[1] == protocol::kEndOfScan) ++group;
    }
    m_listGroups = std::max<size_t>(1, m_cfg.reports.empty() ? 1 : m_listGroup.back() + 1);
}

bool CFrameEngine::HasTouch() const {
    return std::find(m_cfg.collections.begin(), m_cfg.collections.end(), SimCollectionKind::Touch) !=
           m_cfg.collections.end();
}

// The cached scan can stay, since it depends on the shape, the scan number and the stream, not on
// the state cleared here.
void CFrameEngine::Reset() {
    m_stream = Stream::Off;
    m_pending.reset();
    m_answeredSecond = false;
}

CFrameEngine::SetResult CFrameEngine::Set(const uint8_t* data, size_t length) {
    SetResult result;
    // Dropped before classifying, so an unrecognised request also discards an answer not yet
    // fetched.
    m_pending.reset();
    const std::optional<Request> request = protocol::ClassifyRequest(data, length);
    if (!request) return result;
    result.ok = true;
    if (m_cfg.noAnswer.count(NameOf(*request))) {
        // Ignored by the frame: a get that follows fails; mode 4, which has no answer, fails its send.
        if (*request == Request::Mode4) return SetResult{};
        m_pending = request;
        return result;
    }
    // A stream already running on the path asked for goes on where it is.
    auto startOn = [&](Stream stream) {
        if (m_stream == stream) return;
        m_stream = stream;
        result.started = true;
    };
    switch (*request) {
        case Request::Streaming:
            // A refused streaming request still counts as sent: ok stays true, started stays
            // false, and Get returns the report id followed by zeros unless a reply is configured.
            if (m_cfg.acceptsStreaming && m_answeredSecond) startOn(Stream::Reader);
            break;
        case Request::Mode1:
        case Request::Mode6:
            startOn(Stream::RawInput);
            break;
        case Request::Mode4:
            m_stream = Stream::Off;
            break;
        default:
            break;
    }
    // Mode 4 leaves nothing waiting, so a Get after it returns -1.
    if (*request != Request::Mode4) m_pending = request;
    return result;
}

int CFrameEngine::Get(uint8_t* data, size_t length) {
    if (!data || length == 0 || !m_pending) return -1;
    const Request request = *m_pending;
    // An answer can be fetched once; a second Get without a new Set returns -1.
    m_pending.reset();
    const SimFrameConfig& c = m_cfg;
    if (c.noAnswer.count(NameOf(request))) return -1;

    using namespace protocol;
    std::vector<uint8_t> r(length, 0);
    r[0] = kFeatureReportId;
    uint8_t* out = r.data();
    const Identity identity{c.modelCode, c.hardwareVersion, c.firmwareVersion, c.serialNumber};
    switch (request) {
        case Request::Identity1:
        case Request::Identity2:
            // A frame answers the form it speaks; the other comes back echoed, which is not an identity.
            if (c.identityForm == (request == Request::Identity1 ? 1 : 2))
                EncodeIdentity(identity, out, length);
            else
                EncodeEcho(request, out, length);
            break;
        case Request::Configuration:
            EncodeConfiguration({c.channel1, c.channel2, c.configBottomLeds, c.configRightLeds,
                                 c.configModelCode, c.maxSignal},
                                out, length);
            break;
        case Request::Streaming:
            if (c.acceptsStreaming && m_answeredSecond) EncodeStreamingAccepted(out, length);
            break;
        case Request::LedCounts:
            EncodeLedCounts({c.ledBottom, c.ledRight}, out, length);
            break;
        case Request::Mode1:
            EncodeModeConfirmed(1, out, length);
            break;
        case Request::Mode6:
            EncodeModeConfirmed(6, out, length);
            break;
        case Request::Mode4:
            break;
    }
    // A configured reply replaces the whole answer, report id included. Three bytes for an 8-byte
    // get leave five zeros behind them, and a longer reply is cut to length.
    const auto over = c.replies.find(NameOf(request));
    if (over != c.replies.end()) {
        std::fill(r.begin(), r.end(), 0);
        std::copy_n(over->second.begin(), std::min(length, over->second.size()), r.begin());
    }
    // Judged on the bytes actually sent, after any configured reply, so such a reply can grant or
    // withhold the identity that streaming depends on.
    if (request == Request::Identity2) m_answeredSecond = protocol::IsIdentity(r.data(), r.size());
    std::memcpy(data, r.data(), length);
    return int(length);
}

CFrameEngine::Timing CFrameEngine::TimingAt(Stream started, size_t k) const {
    Timing t;
    if (!m_log.Empty()) {
        const size_t n = m_log.Size();
        // The interval separates the last report of one loop from the start of the next. With a
        // last time of 100 ms, an interval of 10 and three reports, k = 4 is report 1 of loop 1,
        // due at 110 ms plus its own time.
        const double period = std::max(0.0, m_log.LastMs()) + m_intervalMs;
        // A log file with no reports is not Empty, so this guards the division and modulo by n
        // below.
        if (n == 0) return t;
        const LoggedReport* r = m_log.At(k % n);
        // A report the file no longer holds (it changed since it was checked) never arrives; its loop
        // goes on to the end.
        t.dueMs = double(k / n) * period + (r ? r->ms : std::max(0.0, m_log.LastMs()));
        t.path = r ? r->path : ReportPath::Reader;
        t.lost = !r;
    } else if (!m_cfg.reports.empty()) {
        const size_t n = m_cfg.reports.size();
        // All reports of a group fall due together. With groups 0, 0, 1 and an interval of 10 ms,
        // k = 5 lies in loop 1 at group 1: (1 * 2 + 1) * 10 = 30 ms.
        t.dueMs = double((k / n) * m_listGroups + m_listGroup[k % n]) * m_intervalMs;
        t.path = m_cfg.reports[k % n].path;
    } else {
        t.dueMs = double(k / m_perScan) * m_scanPeriodMs;
        if (m_paced && m_cfg.reportsPerSecond > 0)
            t.dueMs += double(k % m_perScan) * 1000.0 / m_cfg.reportsPerSecond;
        t.path = started == Stream::RawInput ? ReportPath::RawInput : ReportPath::Reader;
        // A lost report keeps its number and due time, so the reports after it do not move up.
        t.lost = scan::ReportLost(m_shape, int(k / m_perScan), k % m_perScan);
    }
    return t;
}

CFrameEngine::Entry CFrameEngine::EntryAt(Stream started, size_t k) const {
    const Timing t = TimingAt(started, k);
    Entry e;
    e.dueMs = t.dueMs;
    e.path = t.path;
    e.lost = t.lost;
    if (!m_log.Empty()) {
        const LoggedReport* r = m_log.Size() > 0 ? m_log.At(k % m_log.Size()) : nullptr;
        if (r) e.bytes = r->bytes;
    } else if (!m_cfg.reports.empty()) {
        e.bytes = m_cfg.reports[k % m_cfg.reports.size()].bytes;
    } else {
        const int scanNumber = int(k / m_perScan);
        // The stream is part of the key because the two paths place the first levels differently.
        // This const method writes the cache, so calls from several threads need a lock around
        // them.
        if (m_cachedScan != scanNumber || m_cachedStream != started) {
            m_cached = scan::BuildScanSlots(m_shape, t.path, scanNumber);
            m_cachedScan = scanNumber;
            m_cachedStream = started;
        }
        e.bytes = m_cached[k % m_perScan].bytes;
    }
    return e;
}

bool CFrameEngine::PlayedOut(size_t k) const {
    // An empty log is played out from the start, even when it loops; otherwise a log of 5 reports
    // played once ends at k = 5.
    return !m_log.Empty() && (m_log.Size() == 0 || (!m_cfg.reportLogLoops && k >= m_log.Size()));
}

// Log and list reports carry their own path, so the stream started matters just for generated
// scans.
bool CFrameEngine::HasPath(Stream started, ReportPath path) const {
    if (!m_log.Empty()) return m_log.HasPath(path);
    if (m_cfg.reports.empty()) return (started == Stream::RawInput) == (path == ReportPath::RawInput);
    return std::any_of(m_cfg.reports.begin(), m_cfg.reports.end(),
                       [&](const LoggedReport& r) { return r.path == path; });
}
