/*
 * Plays one or more HID touch frames in memory, with scans that a frame engine schedules. A
 * feature request goes from a handle to the engine, and when that starts a stream, both report
 * queues of the frame begin again at the first entry. From then on reports are pulled: a read or
 * the raw-input thread first applies plug events that are due (Tick), then moves arrived entries
 * into its path's queue (Fill), then hands them out and counts them. One mutex guards the frames'
 * state, and one condition variable wakes the waiters when the clock, a stream or a plug state
 * changes.
 */
#include "simulator/SimulatedFrame.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "protocol/Commands.h"

namespace {

// Infinity, so that std::min against a real due time picks the real one. It has to be tested for
// before RealTimeOf, since an infinite duration has no time point.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kRawPassMs = 20;
constexpr size_t kRawBatch = 256;  // reports handed to the sink per pass at most
// A waiting reader is woken at most once per tick of the frame's clock, for every report due by then: one
// wake-up per report (8,000 a second at full speed) cost the process more than the window's work.
constexpr double kPaceTickMs = 1.0;

// Enumerate publishes the pair of usage page and usage, and Open finds the kind again by comparing
// the same pair, so both must go through these two functions.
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
    // cfg refers into engine, so engine must stay declared before it: members are initialised in
    // order of declaration, whatever this list says.
    Frame(SimFrameConfig config, bool paced) : engine(std::move(config), paced), cfg(engine.Config()) {}

    CFrameEngine engine;
    const SimFrameConfig& cfg;

    bool plugged = true;
    uint64_t generation = 0;  // changes at each unplug: handles opened before are dead
    // On the transport's clock, in milliseconds. The engine's due times count from here, so an
    // entry arrives at streamStart + dueMs.
    double streamStart = 0;
    ReadQueue readerQueue;  // the vendor handle's reports
    ReadQueue rawQueue;     // the touch-screen collection's reports
    bool rawAttached = false;

    uint64_t delivered = 0;
    uint64_t dropped = 0;
    // Negative until a report is delivered, then kept through unplugs and new streams;
    // unplugAfterMs counts from it.
    double firstReportMs = -1;
    // Negative when no replug is pending. Only DoUnplug sets it, so a frame that started out
    // unplugged is not taken for one that was pulled.
    double unpluggedAt = -1;
    // Each configured unplug happens once. The delivered count and the first report's time are
    // never reset, so without these two flags a replugged frame would be unplugged again at once.
    bool reportsFaultDone = false;
    bool msFaultDone = false;
    bool firstPlugDone = false;  // plugInAfterMs has passed (or Plug came first)
};

// A handle owns nothing of the frame: it carries an index and the generation at opening, and the
// transport checks both at each call. It holds the transport by reference, so it must be destroyed
// first.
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
        // On the steady clock the reports of a scan follow one another at the frame's pace; with a manual
        // clock a scan falls due whole, when the test moves time on.
        auto f = std::make_unique<Frame>(std::move(cfg), !m_manualClock);
        // A negative plugInAfterMs means plugged from the start; 0 or more leaves the plugging in
        // to Tick.
        f->plugged = f->cfg.plugInAfterMs < 0;
        m_frames.push_back(std::move(f));
    }
}

// The raw-input thread uses the members, so it is joined before they are destroyed.
CSimulatedTransport::~CSimulatedTransport() { UnregisterRawInput(); }

std::string CSimulatedTransport::PathOf(int frame) { return "sim:frame" + std::to_string(frame); }

double CSimulatedTransport::NowMs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return NowLocked();
}

std::chrono::steady_clock::time_point CSimulatedTransport::RealTimeOf(double ms) const {
    // Rounded up: a wait that ended a nanosecond early would find nothing due and wait once more.
    return m_start + std::chrono::ceil<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::milli>(ms));
}

void CSimulatedTransport::AdvanceMs(double ms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manualNow += ms;
    }
    // Waiters compute what is due only when they wake, so a manual step must rouse them all.
    m_cv.notify_all();
}

// Caller holds m_mutex.
double CSimulatedTransport::NowLocked() const {
    if (m_manualClock) return m_manualNow;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
}

// Caller holds m_mutex. Each path walks the same sequence of entries with its own index and passes
// over what belongs to the other path or is marked lost. *wakeAt stays kNever when no stream runs,
// the path is not served or the entries are played out.
void CSimulatedTransport::Fill(Frame& f, ReportPath path, ReadQueue& q, double now, double* wakeAt) {
    *wakeAt = kNever;
    const Stream stream = f.engine.ActiveStream();
    if (stream == Stream::Off || !f.engine.HasPath(stream, path)) return;
    // Reports arrive in order of their due times; the unread count only falls when a read takes one, and
    // every read fills first, so taking arrivals in order against the current count is what the kernel
    // would have seen.
    for (;;) {
        if (f.engine.PlayedOut(q.next)) return;
        const CFrameEngine::Timing t = f.engine.TimingAt(stream, q.next);
        if (t.path != path || t.lost) {
            ++q.next;
            continue;
        }
        if (f.streamStart + t.dueMs > now) {
            // Looked at again once the pace tick that holds the next report has passed: a reader then finds
            // a batch of reports, each arrived at its own time, and waits once for all of them.
            *wakeAt = f.streamStart + std::ceil(t.dueMs / kPaceTickMs) * kPaceTickMs;
            return;
        }
        // hidraw keeps the older unread reports and discards the one that finds the queue full. A manual
        // clock stands still while the reader reads, so nothing is ever late there.
        if (!m_manualClock && q.unread.size() >= kHidrawQueue)
            ++f.dropped;
        else
            q.unread.push_back(f.engine.EntryAt(stream, q.next));
        // A dropped report moves the index on as well, so it is counted once and not tried again.
        ++q.next;
    }
}

// Caller holds m_mutex. Both queues are replaced, as unread reports and indexes of the earlier
// stream mean nothing against the new start time.
void CSimulatedTransport::StartStream(Frame& f, double now) {
    f.streamStart = now;
    f.readerQueue = ReadQueue{};
    f.rawQueue = ReadQueue{};
}

void CSimulatedTransport::DoUnplug(Frame& f, double now) {
    f.plugged = false;
    // Handles compare this number, so those opened earlier stay dead even after the frame is
    // plugged in again.
    ++f.generation;
    f.engine.Reset();
    // What the kernel held unread goes with the device.
    f.readerQueue = ReadQueue{};
    f.rawQueue = ReadQueue{};
    // Plugging in does not set this again: raw reports of a replugged frame flow only after
    // another RegisterRawInput.
    f.rawAttached = false;
    f.unpluggedAt = now;
    // Blocked readers must wake to find their handle invalid and return Disconnected instead of
    // sitting out their timeout.
    m_cv.notify_all();
}

// Caller holds m_mutex. With unplugAfterReports 3 the third report still reaches its reader and
// the frame is gone for the next call. DoUnplug may empty the queues in here, so callers must have
// taken their report out first.
void CSimulatedTransport::CountDelivery(Frame& f, double now) {
    ++f.delivered;
    if (f.firstReportMs < 0) f.firstReportMs = now;
    if (f.plugged && f.cfg.unplugAfterReports >= 0 && !f.reportsFaultDone &&
        f.delivered >= uint64_t(f.cfg.unplugAfterReports)) {
        f.reportsFaultDone = true;
        DoUnplug(f, now);
    }
}

// Caller holds m_mutex. No timer stands behind these events: they happen when a call or a
// raw-input pass next runs this. The replug check comes last, so with replugAfterMs 0 an unplug
// made here is followed by the replug in the same pass, and only the new generation shows it.
void CSimulatedTransport::Tick(double now) {
    for (auto& fp : m_frames) {
        Frame& f = *fp;
        // Once plugInAfterMs has passed it stays passed, so firstPlugDone keeps this from undoing
        // a later unplug.
        if (!f.plugged && f.cfg.plugInAfterMs >= 0 && !f.firstPlugDone && now >= f.cfg.plugInAfterMs) {
            f.plugged = true;
            f.firstPlugDone = true;
        }
        // Counted from the first delivery, not from the clock's zero: a first report at 500 and
        // unplugAfterMs 200 unplug the frame at the first pass from 700 on.
        if (f.plugged && f.cfg.unplugAfterMs >= 0 && !f.msFaultDone && f.firstReportMs >= 0 &&
            now - f.firstReportMs >= f.cfg.unplugAfterMs) {
            f.msFaultDone = true;
            DoUnplug(f, now);
        }
        // Zero reports means gone before the first one. CountDelivery runs only after a delivery,
        // so this case is caught as soon as a stream is seen running.
        if (f.plugged && f.cfg.unplugAfterReports == 0 && !f.reportsFaultDone &&
            f.engine.ActiveStream() != Stream::Off) {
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

// All collections of a frame share one path, so a caller tells them apart by usage page and usage.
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

// A null result with error 0 means that the frame or collection is not there; EACCES means that it
// is there but may not be opened.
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
    // Logged before the engine judges it, so refused requests show up too; those on a dead handle
    // or another collection do not.
    m_featureLog.push_back({frame, true, std::vector<uint8_t>(data, data + length)});
    const CFrameEngine::SetResult result = f.engine.Set(data, length);
    // Only a real start rewinds the queues. A request that leaves the running stream as it is must
    // not touch them, or reports would repeat.
    if (result.started) StartStream(f, now);
    // A reader that waited while no stream ran had no due time to wake for, so it has to look
    // again now.
    if (result.ok) m_cv.notify_all();
    return result.ok;
}

int CSimulatedTransport::HandleGet(int frame, uint64_t generation, SimCollectionKind kind, uint8_t* data,
                                   size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Tick(NowLocked());
    if (!Valid(frame, generation) || kind != SimCollectionKind::Vendor || !data || length == 0) return -1;
    Frame& f = *m_frames[size_t(frame)];
    // Logged before Get writes the answer, so the entry shows the buffer as the caller passed it.
    m_featureLog.push_back({frame, false, std::vector<uint8_t>(data, data + length)});
    return f.engine.Get(data, length);
}

// Loops over look, take and wait until a report, a disconnect or the deadline. The look comes
// before the deadline check, so a timeout of 0 or less still returns a report that has arrived.
// Handles of other kinds than Vendor get no reports here and end in Timeout or Disconnected.
HidReadResult CSimulatedTransport::HandleRead(int frame, uint64_t generation, SimCollectionKind kind,
                                              uint8_t* data, size_t length, int timeoutMs, size_t* received) {
    if (received) *received = 0;
    // The timeout runs on the steady clock even with a manual clock, so a read returns although
    // nobody moves time on.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const double now = NowLocked();
        Tick(now);
        // Checked on each pass, because the wait releases the mutex and the frame may be unplugged
        // meanwhile.
        if (!Valid(frame, generation)) return HidReadResult::Disconnected;
        Frame& f = *m_frames[size_t(frame)];
        double wakeAt = kNever;
        if (kind == SimCollectionKind::Vendor && data) {
            Fill(f, ReportPath::Reader, f.readerQueue, now, &wakeAt);
            if (!f.readerQueue.unread.empty()) {
                const Entry e = std::move(f.readerQueue.unread.front());
                f.readerQueue.unread.pop_front();
                // A buffer shorter than the report gets its first bytes; the rest is gone, as the
                // report has left the queue.
                const size_t n = std::min(length, e.bytes.size());
                std::memcpy(data, e.bytes.data(), n);
                if (received) *received = n;
                CountDelivery(f, now);
                return HidReadResult::Report;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return HidReadResult::Timeout;
        auto wake = deadline;
        // With a manual clock a due time says nothing about real time; there AdvanceMs does the
        // waking.
        if (!m_manualClock && wakeAt != kNever) wake = std::min(wake, RealTimeOf(wakeAt));
        ++m_timedWaits;
        m_cv.wait_until(lock, wake);
    }
}

// A second call replaces the sink and attaches frames plugged in since, while the running thread
// is kept.
void CSimulatedTransport::RegisterRawInput(RawInputSink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
    for (auto& f : m_frames)
        if (f->plugged && f->engine.HasTouch()) f->rawAttached = true;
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
    // Joined without the mutex, which RawLoop needs to leave its wait and see m_rawRun false. The
    // sink must not call this, as the thread would then join itself. After the join no report can
    // reach the sink any more.
    if (m_rawThread.joinable()) m_rawThread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = nullptr;
    for (auto& f : m_frames) f->rawAttached = false;
}

// Holds the mutex except while it waits or calls the sink. One pass gathers reports from all
// attached frames into one batch and delivers them in that order.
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
            double wakeAt = kNever;
            Fill(f, ReportPath::RawInput, f.rawQueue, now, &wakeAt);
            next = std::min(next, wakeAt);
            // The limit is shared by all frames; what is left over stays queued for the next pass.
            // plugged is tested each time because CountDelivery may unplug the frame.
            while (f.plugged && !f.rawQueue.unread.empty() && batch.size() < kRawBatch) {
                batch.push_back(std::move(f.rawQueue.unread.front().bytes));
                // A report without an id is handed over behind an id byte of 0.
                if (!f.cfg.touchReportIds && !batch.back().empty()) batch.back()[0] = 0;
                // Popped before CountDelivery, which may clear the queue; afterwards there might
                // be no front to pop.
                f.rawQueue.unread.pop_front();
                CountDelivery(f, now);
            }
        }
        if (!batch.empty()) {
            // The sink is copied and called without the mutex, so it may call back into the
            // transport, and another thread may replace m_sink meanwhile.
            RawInputSink sink = m_sink;
            lock.unlock();
            if (sink)
                for (const auto& report : batch) sink(report.data(), report.size());
            lock.lock();
            // Looks again without waiting: the batch may have been cut off at its limit, or more
            // may have come due during the sink calls.
            continue;
        }
        // The longest wait even with nothing scheduled, so that Tick keeps running while raw input
        // is registered.
        auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRawPassMs);
        if (!m_manualClock && next != kNever) wake = std::min(wake, RealTimeOf(next));
        ++m_timedWaits;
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
    // An unplug of an absent frame changes nothing, so a pending replug keeps its time.
    if (f.plugged) DoUnplug(f, NowLocked());
}

void CSimulatedTransport::Plug(int frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return;
    Frame& f = *m_frames[size_t(frame)];
    f.plugged = true;
    // Counts as the first plugging in, so plugInAfterMs cannot bring the frame back after a later
    // Unplug.
    f.firstPlugDone = true;
    // Cancels a pending replug.
    f.unpluggedAt = -1;
    m_cv.notify_all();
}

// Reads the state as the last Tick or Plug/Unplug left it; events due since then are not applied
// here.
bool CSimulatedTransport::Plugged(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return frame >= 0 && size_t(frame) < m_frames.size() && m_frames[size_t(frame)]->plugged;
}

CSimulatedTransport::Stream CSimulatedTransport::ActiveStream(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return Stream::Off;
    return m_frames[size_t(frame)]->engine.ActiveStream();
}

uint64_t CSimulatedTransport::ReportsDropped(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return 0;
    return m_frames[size_t(frame)]->dropped;
}

uint64_t CSimulatedTransport::TimedWaits() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timedWaits;
}

// Not const, since Fill moves entries and may count drops. With 10 delivered, 2 dropped and 3
// unread it gives 15.
CSimulatedTransport::Arrivals CSimulatedTransport::ArrivedNow(int frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Arrivals a;
    if (frame < 0 || size_t(frame) >= m_frames.size()) return a;
    Frame& f = *m_frames[size_t(frame)];
    const double now = NowLocked();
    double wakeAt = kNever;
    // Taken in as a read or a raw-input pass would take them now, so that the count is of this moment.
    if (f.plugged) {
        Fill(f, ReportPath::Reader, f.readerQueue, now, &wakeAt);
        if (f.rawAttached) Fill(f, ReportPath::RawInput, f.rawQueue, now, &wakeAt);
    }
    a.reports = f.delivered + f.dropped + f.readerQueue.unread.size() + f.rawQueue.unread.size();
    a.sinceStartMs = now - f.streamStart;
    return a;
}

uint64_t CSimulatedTransport::ReportsDelivered(int frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame < 0 || size_t(frame) >= m_frames.size()) return 0;
    return m_frames[size_t(frame)]->delivered;
}

// Asks the engine directly and leaves the queues, counters and running stream alone. Entries of
// the other path and lost ones are skipped without counting towards `count`, and a schedule that
// plays out gives fewer. Times are relative to the stream's start.
std::vector<LoggedReport> CSimulatedTransport::Scheduled(int frame, Stream started, ReportPath path,
                                                         size_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedReport> out;
    if (frame < 0 || size_t(frame) >= m_frames.size() || started == Stream::Off) return out;
    const Frame& f = *m_frames[size_t(frame)];
    if (!f.engine.HasPath(started, path)) return out;
    for (size_t k = 0; out.size() < count && !f.engine.PlayedOut(k); ++k) {
        Entry e = f.engine.EntryAt(started, k);
        if (e.path != path || e.lost) continue;
        LoggedReport r;
        r.ms = e.dueMs;
        r.path = e.path;
        r.bytes = std::move(e.bytes);
        out.push_back(std::move(r));
    }
    return out;
}
