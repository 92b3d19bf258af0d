#include "simulator/SimulatedFrame.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "protocol/Commands.h"

namespace {

using protocol::Request;

const char* NameOf(Request r) {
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

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kRawPassMs = 20;
constexpr size_t kRawBatch = 256;  // reports handed to the sink per pass at most

uint16_t UsagePageOf(SimCollectionKind kind) {
    switch (kind) {
        case SimCollectionKind::Vendor:
            return protocol::kVendorUsagePage;
        case SimCollectionKind::Touch:
            return protocol::kTouchUsagePage;
        case SimCollectionKind::Mouse:
            return protocol::kMouseUsagePage;
    }
    return 0;
}

uint16_t UsageOf(SimCollectionKind kind) {
    switch (kind) {
        case SimCollectionKind::Vendor:
            return protocol::kVendorUsage;
        case SimCollectionKind::Touch:
            return protocol::kTouchUsage;
        case SimCollectionKind::Mouse:
            return protocol::kMouseUsage;
    }
    return 0;
}

}  // namespace

struct CSimulatedTransport::Frame {
    SimFrameConfig cfg;
    scan::ScanShape shape;
    size_t perScan = 1;
    int intervalMs = 1;
    std::vector<size_t> listGroup;  // scan number of each report of the explicit list
    size_t listGroups = 1;

    bool plugged = true;
    uint64_t generation = 0;  // changes at each unplug: handles opened before are dead
    bool answeredSecond = false;
    Stream stream = Stream::Off;
    double streamStart = 0;
    ReadQueue readerQueue;    // the vendor handle's reports
    ReadQueue rawQueue;       // the touch-screen collection's reports
    double scanPeriodMs = 1;  // from one generated scan's start to the next
    bool rawAttached = false;
    std::optional<Request> pending;

    uint64_t delivered = 0;
    uint64_t dropped = 0;
    double firstReportMs = -1;
    double unpluggedAt = -1;
    bool reportsFaultDone = false;
    bool msFaultDone = false;
    bool firstPlugDone = false;  // plugInAfterMs has passed (or Plug came first)

    // The generated scan last built, so that a scan is built once and not once per report.
    int cachedScan = -1;
    Stream cachedStream = Stream::Off;
    std::vector<LoggedReport> cached;

    bool HasTouch() const {
        return std::find(cfg.collections.begin(), cfg.collections.end(), SimCollectionKind::Touch) !=
               cfg.collections.end();
    }
};

class CSimulatedTransport::Handle : public IHidHandle {
  public:
    Handle(CSimulatedTransport& owner, int frame, uint64_t generation, SimCollectionKind kind)
        : m_owner(owner), m_frame(frame), m_generation(generation), m_kind(kind) {
        ++m_owner.m_openHandles;
    }
    ~Handle() override { --m_owner.m_openHandles; }

    bool SendFeatureReport(const uint8_t* data, size_t length) override {
        return m_owner.HandleSend(m_frame, m_generation, m_kind, data, length);
    }
    int GetFeatureReport(uint8_t* data, size_t length) override {
        return m_owner.HandleGet(m_frame, m_generation, m_kind, data, length);
    }
    HidReadResult ReadInput(uint8_t* data, size_t length, int timeoutMs, size_t* received) override {
        return m_owner.HandleRead(m_frame, m_generation, m_kind, data, length, timeoutMs, received);
    }

  private:
    CSimulatedTransport& m_owner;
    int m_frame;
    uint64_t m_generation;
    SimCollectionKind m_kind;
};

CSimulatedTransport::CSimulatedTransport(std::vector<SimFrameConfig> frames, bool manualClock)
    : m_manualClock(manualClock), m_start(std::chrono::steady_clock::now()) {
    for (SimFrameConfig& cfg : frames) {
        auto f = std::make_unique<Frame>();
        f->cfg = std::move(cfg);
        f->shape = scan::ShapeOf(f->cfg);
        f->perScan = scan::ReportsPerScan(f->shape);
        // At least 1 ms between scans, so that a stream never floods without end.
        f->intervalMs = std::max(f->cfg.scanIntervalMs, 1);
        // A scan takes as long as its reports at the frame's pace: the next starts after it at the earliest.
        f->scanPeriodMs = f->intervalMs;
        if (!m_manualClock && f->cfg.reportsPerSecond > 0)
            f->scanPeriodMs =
                std::max<double>(f->intervalMs, double(f->perScan) * 1000.0 / f->cfg.reportsPerSecond);
        // The explicit list: a scan runs up to and including an end-of-scan report.
        size_t group = 0;
        for (const LoggedReport& r : f->cfg.reports) {
            f->listGroup.push_back(group);
            if (r.bytes.size() > 1 && r.bytes[1] == 0xDD) ++group;
        }
        f->listGroups = std::max<size_t>(1, f->cfg.reports.empty() ? 1 : f->listGroup.back() + 1);
        f->plugged = f->cfg.plugInAfterMs < 0;
        m_frames.push_back(std::move(f));
    }
}

CSimulatedTransport::~CSimulatedTransport() { UnregisterRawInput(); }

std::string CSimulatedTransport::PathOf(int frame) { return "sim:frame" + std::to_string(frame); }

double CSimulatedTransport::NowMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return NowLocked();
}

std::chrono::steady_clock::time_point CSimulatedTransport::RealTimeOf(double ms) const {
    return m_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::milli>(ms));
}

void CSimulatedTransport::AdvanceMs(double ms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manualNow += ms;
    }
    m_cv.notify_all();
}

// Caller holds m_mutex.
double CSimulatedTransport::NowLocked() const {
    if (m_manualClock) return m_manualNow;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
}

CSimulatedTransport::Entry CSimulatedTransport::EntryAt(const Frame& cf, Stream started, size_t k) const {
    Frame& f = const_cast<Frame&>(cf);  // only the scan cache changes
    Entry e;
    if (!f.cfg.reportLog.empty()) {
        const size_t n = f.cfg.reportLog.size();
        const double period = std::max(0.0, f.cfg.reportLog.back().ms) + f.intervalMs;
        const LoggedReport& r = f.cfg.reportLog[k % n];
        e.dueMs = double(k / n) * period + r.ms;
        e.path = r.path;
        e.bytes = r.bytes;
    } else if (!f.cfg.reports.empty()) {
        const size_t n = f.cfg.reports.size();
        const LoggedReport& r = f.cfg.reports[k % n];
        e.dueMs = double((k / n) * f.listGroups + f.listGroup[k % n]) * f.intervalMs;
        e.path = r.path;
        e.bytes = r.bytes;
    } else {
        const int scanNumber = int(k / f.perScan);
        const ReportPath path = started == Stream::RawInput ? ReportPath::RawInput : ReportPath::Reader;
        if (f.cachedScan != scanNumber || f.cachedStream != started) {
            f.cached = scan::BuildScan(f.shape, path, scanNumber);
            f.cachedScan = scanNumber;
            f.cachedStream = started;
        }
        e.dueMs = double(scanNumber) * f.scanPeriodMs;
        // On the steady clock the reports of a scan follow one another at the frame's pace; with a manual
        // clock a scan falls due whole, when the test moves time on.
        if (!m_manualClock && f.cfg.reportsPerSecond > 0)
            e.dueMs += double(k % f.perScan) * 1000.0 / f.cfg.reportsPerSecond;
        e.path = path;
        e.bytes = f.cached[k % f.perScan].bytes;
    }
    return e;
}

bool CSimulatedTransport::PlayedOut(const Frame& f, size_t k) {
    return !f.cfg.reportLogLoops && !f.cfg.reportLog.empty() && k >= f.cfg.reportLog.size();
}

bool CSimulatedTransport::HasPath(const Frame& f, Stream started, ReportPath path) const {
    const std::vector<LoggedReport>* list = !f.cfg.reportLog.empty() ? &f.cfg.reportLog
                                            : !f.cfg.reports.empty() ? &f.cfg.reports
                                                                     : nullptr;
    if (!list) return (started == Stream::RawInput) == (path == ReportPath::RawInput);
    return std::any_of(list->begin(), list->end(), [&](const LoggedReport& r) { return r.path == path; });
}

void CSimulatedTransport::Fill(Frame& f, ReportPath path, ReadQueue& q, double now, double* nextDue) {
    *nextDue = kNever;
    if (f.stream == Stream::Off || !HasPath(f, f.stream, path)) return;
    // Reports arrive in order of their due times; the unread count only falls when a read takes one, and
    // every read fills first, so taking arrivals in order against the current count is what the kernel
    // would have seen.
    for (;;) {
        if (PlayedOut(f, q.next)) return;
        Entry e = EntryAt(f, f.stream, q.next);
        if (e.path != path) {
            ++q.next;
            continue;
        }
        if (f.streamStart + e.dueMs > now) {
            *nextDue = f.streamStart + e.dueMs;
            return;
        }
        ++q.next;
        // hidraw keeps the older unread reports and discards the one that finds the queue full. A manual
        // clock stands still while the reader reads, so nothing is ever late there.
        if (!m_manualClock && q.unread.size() >= kHidrawQueue)
            ++f.dropped;
        else
            q.unread.push_back(std::move(e));
    }
}

void CSimulatedTransport::StartStream(Frame& f, Stream stream, double now) {
    // A stream already running on that path goes on where it is.
    if (f.stream == stream) return;
    f.stream = stream;
    f.streamStart = now;
    f.readerQueue = ReadQueue{};
    f.rawQueue = ReadQueue{};
}

void CSimulatedTransport::DoUnplug(Frame& f, double now) {
    f.plugged = false;
    ++f.generation;
    f.stream = Stream::Off;
    // What the kernel held unread goes with the device.
    f.readerQueue = ReadQueue{};
    f.rawQueue = ReadQueue{};
    f.rawAttached = false;
    f.pending.reset();
    f.answeredSecond = false;
    f.unpluggedAt = now;
    m_cv.notify_all();
}

void CSimulatedTransport::CountDelivery(Frame& f, double now) {
    ++f.delivered;
    if (f.firstReportMs < 0) f.firstReportMs = now;
    if (f.plugged && f.cfg.unplugAfterReports >= 0 && !f.reportsFaultDone &&
        f.delivered >= uint64_t(f.cfg.unplugAfterReports)) {
        f.reportsFaultDone = true;
        DoUnplug(f, now);
    }
}

void CSimulatedTransport::Tick(double now) {
    for (auto& fp : m_frames) {
        Frame& f = *fp;
        if (!f.plugged && f.cfg.plugInAfterMs >= 0 && !f.firstPlugDone && now >= f.cfg.plugInAfterMs) {
            f.plugged = true;
            f.firstPlugDone = true;
        }
        if (f.plugged && f.cfg.unplugAfterMs >= 0 && !f.msFaultDone && f.firstReportMs >= 0 &&
            now - f.firstReportMs >= f.cfg.unplugAfterMs) {
            f.msFaultDone = true;
            DoUnplug(f, now);
        }
        if (f.plugged && f.cfg.unplugAfterReports == 0 && !f.reportsFaultDone && f.stream != Stream::Off) {
            f.reportsFaultDone = true;
            DoUnplug(f, now);
        }
        if (!f.plugged && f.unpluggedAt >= 0 && f.cfg.replugAfterMs >= 0 &&
            now - f.unpluggedAt >= f.cfg.replugAfterMs) {
            f.plugged = true;
            f.unpluggedAt = -1;
        }
    }
}

bool CSimulatedTransport::Valid(int frame, uint64_t generation) const {
    if (frame < 0 || size_t(frame) >= m_frames.size()) return false;
    const Frame& f = *m_frames[size_t(frame)];
    return f.plugged && f.generation == generation;
}

std::vector<HidCollection> CSimulatedTransport::Enumerate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Tick(NowLocked());
    std::vector<HidCollection> out;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        const Frame& f = *m_frames[i];
        if (!f.plugged) continue;
        for (SimCollectionKind kind : f.cfg.collections) {
            HidCollection c;
            c.vendorId = f.cfg.vendorId;
            c.productId = f.cfg.productId;
            c.usagePage = UsagePageOf(kind);
            c.usage = UsageOf(kind);
            c.path = PathOf(int(i));
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::unique_ptr<IHidHandle> CSimulatedTransport::Open(const HidCollection& collection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Tick(NowLocked());
    m_lastOpenError = 0;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (PathOf(int(i)) != collection.path) continue;
        const Frame& f = *m_frames[i];
        if (!f.plugged) return nullptr;
        if (f.cfg.openDenied) {
            m_lastOpenError = EACCES;
            return nullptr;
        }
        for (SimCollectionKind kind : f.cfg.collections) {
            if (UsagePageOf(kind) == collection.usagePage && UsageOf(kind) == collection.usage)
                return std::make_unique<Handle>(*this, int(i), f.generation, kind);
        }
        return nullptr;
    }
    return nullptr;
}

bool CSimulatedTransport::HandleSend(int frame, uint64_t generation, SimCollectionKind kind,
                                     const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double now = NowLocked();
    Tick(now);
    if (!Valid(frame, generation) || kind != SimCollectionKind::Vendor || !data) return false;
    Frame& f = *m_frames[size_t(frame)];
    m_featureLog.push_back({frame, true, std::vector<uint8_t>(data, data + length)});
    f.pending.reset();
    const std::optional<Request> request = protocol::ClassifyRequest(data, length);
    if (!request) return false;
    if (f.cfg.noAnswer.count(NameOf(*request))) {
        // Ignored by the frame: a get that follows fails; mode 4, which has no answer, fails its send.
        if (*request == Request::Mode4) return false;
        f.pending = request;
        return true;
    }
    switch (*request) {
        case Request::Streaming:
            if (f.cfg.acceptsStreaming && f.answeredSecond) StartStream(f, Stream::Reader, now);
            break;
        case Request::Mode1:
        case Request::Mode6:
            StartStream(f, Stream::RawInput, now);
            break;
        case Request::Mode4:
            f.stream = Stream::Off;
            break;
        default:
            break;
    }
    if (*request != Request::Mode4) f.pending = request;
    m_cv.notify_all();
    return true;
}

int CSimulatedTransport::HandleGet(int frame, uint64_t generation, SimCollectionKind kind, uint8_t* data,
                                   size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Tick(NowLocked());
    if (!Valid(frame, generation) || kind != SimCollectionKind::Vendor || !data || length == 0) return -1;
    Frame& f = *m_frames[size_t(frame)];
    m_featureLog.push_back({frame, false, std::vector<uint8_t>(data, data + length)});
    if (!f.pending) return -1;
    const Request request = *f.pending;
    f.pending.reset();
    const SimFrameConfig& c = f.cfg;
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
            if (c.acceptsStreaming && f.answeredSecond) EncodeStreamingAccepted(out, length);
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
    const auto over = c.replies.find(NameOf(request));
    if (over != c.replies.end()) {
        std::fill(r.begin(), r.end(), 0);
        std::copy_n(over->second.begin(), std::min(length, over->second.size()), r.begin());
    }
    if (request == Request::Identity2) f.answeredSecond = protocol::IsIdentity(r.data(), r.size());
    std::memcpy(data, r.data(), length);
    return int(length);
}

HidReadResult CSimulatedTransport::HandleRead(int frame, uint64_t generation, SimCollectionKind kind,
                                              uint8_t* data, size_t length, int timeoutMs, size_t* received) {
    if (received) *received = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const double now = NowLocked();
        Tick(now);
        if (!Valid(frame, generation)) return HidReadResult::Disconnected;
        Frame& f = *m_frames[size_t(frame)];
        double nextDue = kNever;
        if (kind == SimCollectionKind::Vendor && data) {
            Fill(f, ReportPath::Reader, f.readerQueue, now, &nextDue);
            if (!f.readerQueue.unread.empty()) {
                const Entry e = std::move(f.readerQueue.unread.front());
                f.readerQueue.unread.pop_front();
                const size_t n = std::min(length, e.bytes.size());
                std::memcpy(data, e.bytes.data(), n);
                if (received) *received = n;
                CountDelivery(f, now);
                return HidReadResult::Report;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return HidReadResult::Timeout;
        auto wake = deadline;
        if (!m_manualClock && nextDue != kNever) wake = std::min(wake, RealTimeOf(nextDue));
        m_cv.wait_until(lock, wake);
    }
}

void CSimulatedTransport::RegisterRawInput(RawInputSink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
    for (auto& f : m_frames)
        if (f->plugged && f->HasTouch()) f->rawAttached = true;
    if (!m_rawRun) {
        m_rawRun = true;
        m_rawThread = std::thread(&CSimulatedTransport::RawLoop, this);
    }
    m_cv.notify_all();
}

void CSimulatedTransport::UnregisterRawInput() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rawRun = false;
    }
    m_cv.notify_all();
    if (m_rawThread.joinable()) m_rawThread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = nullptr;
    for (auto& f : m_frames) f->rawAttached = false;
}

void CSimulatedTransport::RawLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_rawRun) {
        const double now = NowLocked();
        Tick(now);
        std::vector<std::vector<uint8_t>> batch;
        double next = kNever;
        for (auto& fp : m_frames) {
            Frame& f = *fp;
            if (!f.plugged || !f.rawAttached) continue;
            double nextDue = kNever;
            Fill(f, ReportPath::RawInput, f.rawQueue, now, &nextDue);
            next = std::min(next, nextDue);
            while (f.plugged && !f.rawQueue.unread.empty() && batch.size() < kRawBatch) {
                batch.push_back(std::move(f.rawQueue.unread.front().bytes));
                f.rawQueue.unread.pop_front();
                CountDelivery(f, now);
            }
        }
        if (!batch.empty()) {
            RawInputSink sink = m_sink;
            lock.unlock();
            if (sink)
                for (const auto& report : batch) sink(report.data(), report.size());
            lock.lock();
            continue;
        }
        auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRawPassMs);
        if (!m_manualClock && next != kNever) wake = std::min(wake, RealTimeOf(next));
        m_cv.wait_until(lock, wake);
    }
}

std::vector<CSimulatedTransport::FeatureLogEntry> CSimulatedTransport::FeatureLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_featureLog;
}

void CSimulatedTransport::ClearFeatureLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_featureLog.clear();
}

void CSimulatedTransport::Unplug(int frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return;
    Frame& f = *m_frames[size_t(frame)];
    if (f.plugged) DoUnplug(f, NowLocked());
}

void CSimulatedTransport::Plug(int frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return;
    Frame& f = *m_frames[size_t(frame)];
    f.plugged = true;
    f.firstPlugDone = true;
    f.unpluggedAt = -1;
    m_cv.notify_all();
}

bool CSimulatedTransport::Plugged(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return frame >= 0 && size_t(frame) < m_frames.size() && m_frames[size_t(frame)]->plugged;
}

CSimulatedTransport::Stream CSimulatedTransport::ActiveStream(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return Stream::Off;
    return m_frames[size_t(frame)]->stream;
}

uint64_t CSimulatedTransport::ReportsDropped(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return 0;
    return m_frames[size_t(frame)]->dropped;
}

uint64_t CSimulatedTransport::ReportsDelivered(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return 0;
    return m_frames[size_t(frame)]->delivered;
}

std::vector<LoggedReport> CSimulatedTransport::Scheduled(int frame, Stream started, ReportPath path,
                                                         size_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedReport> out;
    if (frame < 0 || size_t(frame) >= m_frames.size() || started == Stream::Off) return out;
    const Frame& f = *m_frames[size_t(frame)];
    if (!HasPath(f, started, path)) return out;
    for (size_t k = 0; out.size() < count && !PlayedOut(f, k); ++k) {
        Entry e = EntryAt(f, started, k);
        if (e.path != path) continue;
        LoggedReport r;
        r.ms = e.dueMs;
        r.path = e.path;
        r.bytes = std::move(e.bytes);
        out.push_back(std::move(r));
    }
    return out;
}
