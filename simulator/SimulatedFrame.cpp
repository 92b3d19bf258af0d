#include "simulator/SimulatedFrame.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

enum class Request { Identity1, Identity2, Configuration, Streaming, LedCounts, Mode1, Mode6, Mode4 };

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

struct KnownRequest {
    Request kind;
    std::array<uint8_t, 8> head;  // the first eight bytes; the rest of a longer request is zero
    size_t length;
};

constexpr KnownRequest kRequests[] = {
    {Request::Identity1, {0x10, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
    {Request::Identity2, {0x10, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
    {Request::Configuration, {0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5, 0x00}, 24},
    {Request::Streaming, {0x10, 0x0A, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, 8},
    {Request::LedCounts, {0x10, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
    {Request::Mode1, {0x10, 0x01, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, 8},
    {Request::Mode6, {0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, 8},
    {Request::Mode4, {0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, 8},
};

std::optional<Request> Classify(const uint8_t* data, size_t length) {
    for (const KnownRequest& known : kRequests) {
        if (length != known.length) continue;
        if (std::memcmp(data, known.head.data(), known.head.size()) != 0) continue;
        if (std::all_of(data + known.head.size(), data + length, [](uint8_t b) { return b == 0; }))
            return known.kind;
    }
    return std::nullopt;
}

void Put(std::vector<uint8_t>& r, size_t at, int value) {
    if (at < r.size()) r[at] = uint8_t(value & 0xFF);
}

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kRawPassMs = 20;
constexpr size_t kRawBatch = 256;  // reports handed to the sink per pass at most

uint16_t UsagePageOf(SimCollectionKind kind) {
    switch (kind) {
        case SimCollectionKind::Vendor:
            return 0xFF00;
        case SimCollectionKind::Touch:
            return 0x000D;
        case SimCollectionKind::Mouse:
            return 0x0001;
    }
    return 0;
}

uint16_t UsageOf(SimCollectionKind kind) {
    switch (kind) {
        case SimCollectionKind::Vendor:
            return 0x0001;
        case SimCollectionKind::Touch:
            return 0x0004;
        case SimCollectionKind::Mouse:
            return 0x0002;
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
    size_t readerCursor = 0;
    size_t rawCursor = 0;
    bool rawAttached = false;
    std::optional<Request> pending;

    uint64_t delivered = 0;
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
        e.dueMs = double(scanNumber) * f.intervalMs;
        e.path = path;
        e.bytes = f.cached[k % f.perScan].bytes;
    }
    return e;
}

bool CSimulatedTransport::HasPath(const Frame& f, Stream started, ReportPath path) const {
    const std::vector<LoggedReport>* list = !f.cfg.reportLog.empty() ? &f.cfg.reportLog
                                            : !f.cfg.reports.empty() ? &f.cfg.reports
                                                                     : nullptr;
    if (!list) return (started == Stream::RawInput) == (path == ReportPath::RawInput);
    return std::any_of(list->begin(), list->end(), [&](const LoggedReport& r) { return r.path == path; });
}

std::optional<CSimulatedTransport::Entry> CSimulatedTransport::NextDue(Frame& f, ReportPath path,
                                                                       size_t& cursor, double now,
                                                                       double* nextDue) {
    *nextDue = kNever;
    if (f.stream == Stream::Off || !HasPath(f, f.stream, path)) return std::nullopt;
    for (;;) {
        Entry e = EntryAt(f, f.stream, cursor);
        if (e.path != path) {
            ++cursor;
            continue;
        }
        if (f.streamStart + e.dueMs <= now) return e;
        *nextDue = f.streamStart + e.dueMs;
        return std::nullopt;
    }
}

void CSimulatedTransport::StartStream(Frame& f, Stream stream, double now) {
    // A stream already running on that path goes on where it is.
    if (f.stream == stream) return;
    f.stream = stream;
    f.streamStart = now;
    f.readerCursor = f.rawCursor = 0;
}

void CSimulatedTransport::DoUnplug(Frame& f, double now) {
    f.plugged = false;
    ++f.generation;
    f.stream = Stream::Off;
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
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (PathOf(int(i)) != collection.path) continue;
        const Frame& f = *m_frames[i];
        if (!f.plugged) return nullptr;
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
    const std::optional<Request> request = Classify(data, length);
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

    std::vector<uint8_t> r(length, 0);
    r[0] = 0x10;
    auto identity = [&] {
        Put(r, 1, 0xFF);
        Put(r, 2, 0xFF);
        Put(r, 3, c.modelCode);
        Put(r, 4, c.hardwareVersion);
        Put(r, 5, c.firmwareVersion);
        Put(r, 6, c.serialNumber);
        Put(r, 7, c.serialNumber >> 8);
    };
    switch (request) {
        case Request::Identity1:
            if (c.identityForm == 1)
                identity();
            else
                Put(r, 2, 0xE0);  // the request echoed: not an identity
            break;
        case Request::Identity2:
            if (c.identityForm == 2) {
                identity();
            } else {
                Put(r, 1, 0xC0);
                Put(r, 2, 0xE0);
            }
            break;
        case Request::Configuration:
            Put(r, 1, 0xFF);
            Put(r, 2, 0xFF);
            Put(r, 3, 0xFF);
            Put(r, 5, c.channel1);
            Put(r, 6, c.channel2);
            Put(r, 7, c.configBottomLeds >> 8);
            Put(r, 8, c.configBottomLeds);
            Put(r, 9, c.configRightLeds >> 8);
            Put(r, 10, c.configRightLeds);
            Put(r, 20, c.configModelCode >> 8);
            Put(r, 21, c.configModelCode);
            Put(r, 22, c.maxSignal);
            Put(r, 23, c.maxSignal >> 8);
            break;
        case Request::Streaming:
            if (c.acceptsStreaming && f.answeredSecond) Put(r, 1, 0x0A);
            break;
        case Request::LedCounts:
            Put(r, 1, 0xF9);
            Put(r, 2, c.ledBottom);
            Put(r, 3, c.ledBottom >> 8);
            Put(r, 4, c.ledRight);
            Put(r, 5, c.ledRight >> 8);
            break;
        case Request::Mode1:
            Put(r, 1, 0x01);
            break;
        case Request::Mode6:
            Put(r, 1, 0x06);
            break;
        case Request::Mode4:
            break;
    }
    const auto over = c.replies.find(NameOf(request));
    if (over != c.replies.end()) {
        std::fill(r.begin(), r.end(), 0);
        std::copy_n(over->second.begin(), std::min(length, over->second.size()), r.begin());
    }
    if (request == Request::Identity2)
        f.answeredSecond = r.size() >= 3 && r[0] == 0x10 && r[1] == 0xFF && r[2] == 0xFF;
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
            if (std::optional<Entry> e = NextDue(f, ReportPath::Reader, f.readerCursor, now, &nextDue)) {
                ++f.readerCursor;
                const size_t n = std::min(length, e->bytes.size());
                std::memcpy(data, e->bytes.data(), n);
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
            while (f.plugged && f.rawAttached && batch.size() < kRawBatch) {
                double nextDue = kNever;
                std::optional<Entry> e = NextDue(f, ReportPath::RawInput, f.rawCursor, now, &nextDue);
                if (!e) {
                    next = std::min(next, nextDue);
                    break;
                }
                ++f.rawCursor;
                batch.push_back(std::move(e->bytes));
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
    for (size_t k = 0; out.size() < count; ++k) {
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
