#include "device/ReportPump.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
constexpr int kPassWhileClosedMs = 10;
}  // namespace

struct CReportPump::Shared {
    std::mutex mutex;
    std::condition_variable readerCv;
    std::condition_variable handoverCv;
    std::atomic<int> run{0};  // m_bReaderRun
    std::atomic<bool> alive{true};
    bool quit = false;   // the pump shuts down: a reader made but never started ends too
    bool armed = false;  // a batch began since the hand-over thread last looked
    CReportQueue queue;
    CGapHistogram gaps;                               // between two reports the reader read
    std::chrono::steady_clock::time_point startedAt;  // set before the thread starts
    std::atomic<int64_t> firstReportUs{-1};
    std::atomic<uint64_t> handOvers{0};
};

CReportPump::CReportPump(CHidDevice& device, IHidTransport& transport, IDeviceHost& host, Consumer consumer)
    : m_device(device),
      m_transport(transport),
      m_host(host),
      m_consumer(std::move(consumer)),
      m_shared(std::make_shared<Shared>()) {}

CReportPump::~CReportPump() { Shutdown(); }

void CReportPump::StartHandoverThread() {
    if (m_handover.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->quit) return;  // shut down: nothing is handed over any more
    }
    m_handover = std::thread(&CReportPump::HandoverLoop, this, m_shared);
}

void CReportPump::RegisterRawInput() {
    StartHandoverThread();
    std::shared_ptr<Shared> shared = m_shared;
    // Runs on a thread of the transport: the report is queued, never applied there.
    m_transport.RegisterRawInput([this, shared](const uint8_t* data, size_t length) {
        Enqueue(shared, ReportPath::RawInput, data, length);
    });
    m_bRawInputRegistered = true;
    m_bRawInputActive = true;
}

void CReportPump::PrepareReader() {
    if (m_reader.joinable() || m_bReaderStarted) return;
    StartHandoverThread();
    m_reader = std::thread(&CReportPump::ReaderLoop, this, m_shared);
}

void CReportPump::StartReader() {
    if (m_bReaderStarted) return;
    m_bReaderStarted = true;
    PrepareReader();
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->startedAt = std::chrono::steady_clock::now();
        m_shared->run = 1;
    }
    m_shared->readerCv.notify_all();
}

void CReportPump::RaiseReaderPriority() {
#ifdef __linux__
    // The kernel keeps 64 unread reports, 8 ms at full speed: on a busy machine the reader must get the
    // processor back sooner than the window's work or a compiler would let it. The lowest real-time
    // priority where the system allows it (root or CAP_SYS_NICE), else a better nice value (RLIMIT_NICE),
    // else as it is. The reader blocks in every pass, so it never keeps the processor from others.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
        m_readerPriority = "real-time";
        return;
    }
    if (setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kReaderNice) == 0) m_readerPriority = "raised";
#endif
}

void CReportPump::ReaderLoop(std::shared_ptr<Shared> shared) {
    if (m_bRaiseReader) RaiseReaderPriority();
    {
        // Made ahead of the streaming start: waits until it is started, or until the pump shuts down.
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->readerCv.wait(lock, [&] { return shared->run || shared->quit; });
    }
    CHidDevice* device = &m_device;
    std::chrono::steady_clock::time_point lastReport{};
    // The deadline of a batch this thread began: it announces that batch itself, its read waiting no
    // longer than the deadline, so that the hand-over thread is not woken twice a batch while the frame
    // streams. Handed to the hand-over thread whenever this thread stops watching.
    bool watching = false;
    Clock::time_point due{};
    const auto handOff = [&] {
        if (!watching) return;
        watching = false;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->armed = true;
        }
        shared->handoverCv.notify_one();
    };
    // The arrival of the report just read: the next deadline is judged by it rather than by another
    // reading of the clock (the reader comes straight back from queueing the report).
    std::optional<Clock::time_point> justRead;
    while (shared->run) {
        const std::optional<Clock::time_point> lastArrival = std::exchange(justRead, std::nullopt);
        if (!device->m_bOpen) {
            handOff();
            // Nothing to read; keep testing the run flag (StopReader wakes this wait at once).
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->readerCv.wait_for(lock, std::chrono::milliseconds(kPassWhileClosedMs),
                                      [&] { return !shared->run; });
            continue;
        }
        int waitMs = CHidDevice::kReadWaitMs;
        if (watching) {
            const Clock::time_point now = lastArrival ? *lastArrival : Clock::now();
            if (now >= due) {
                // Announced here unless a report, or a take, did so first; a batch still unannounced (the
                // interval grew meanwhile) is watched on.
                if (shared->queue.AnnounceIfDue(now)) {
                    watching = false;
                    Post(shared);
                } else {
                    watching = shared->queue.Deadline(&due);
                }
                continue;
            }
            // Rounded up: a read that ends before the deadline only waits again.
            waitMs = int(
                std::min<int64_t>(waitMs, (std::chrono::ceil<std::chrono::milliseconds>(due - now)).count()));
        }
        std::array<uint8_t, CHidDevice::kInputReportLength> buffer{};
        size_t received = 0;
        // A read that timed out (or failed) still returns while the frame is open, with the buffer cleared:
        // that is no report of the frame, so it reaches neither the queue (nor a recording, nor the model)
        // nor the gap figures.
        if (!device->Read(buffer.data(), &received, waitMs) || received == 0) continue;
        const auto read = Clock::now();
        if (lastReport.time_since_epoch().count() != 0)
            shared->gaps.Record(
                std::chrono::duration_cast<std::chrono::microseconds>(read - lastReport).count());
        else
            shared->firstReportUs =
                std::chrono::duration_cast<std::chrono::microseconds>(read - shared->startedAt).count();
        lastReport = read;
        justRead = read;
        // Queued without waiting: whatever the window is doing, the reader goes straight back to reading.
        switch (shared->queue.Push(ReportPath::Reader, buffer.data(), buffer.size(), read)) {
            case CReportQueue::Handover::Announce:
                watching = false;
                Post(shared);
                break;
            case CReportQueue::Handover::Arm:
                watching = shared->queue.Deadline(&due);
                break;
            case CReportQueue::Handover::None:
            case CReportQueue::Handover::Dropped:
                break;
        }
    }
    handOff();
}

void CReportPump::HandoverLoop(std::shared_ptr<Shared> shared) {
    // Announces a batch that nothing else announced by its deadline: the last reports before the frame
    // goes quiet, or a burst shorter than a batch, are never left waiting for a report that may not come.
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->quit) {
        shared->armed = false;
        Clock::time_point due;
        if (!shared->queue.Deadline(&due)) {
            shared->handoverCv.wait(lock, [&] { return shared->quit || shared->armed; });
            continue;
        }
        if (shared->handoverCv.wait_until(lock, due, [&] { return shared->quit; })) break;
        lock.unlock();
        if (shared->queue.AnnounceIfDue(Clock::now())) Post(shared);
        lock.lock();
    }
}

void CReportPump::Enqueue(const std::shared_ptr<Shared>& shared, ReportPath path, const uint8_t* data,
                          size_t length) {
    switch (shared->queue.Push(path, data, length)) {
        case CReportQueue::Handover::Announce:
            Post(shared);
            break;
        case CReportQueue::Handover::Arm: {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->armed = true;
        }
            shared->handoverCv.notify_one();
            break;
        case CReportQueue::Handover::None:
        case CReportQueue::Handover::Dropped:
            break;
    }
}

void CReportPump::Post(const std::shared_ptr<Shared>& shared) {
    shared->handOvers.fetch_add(1, std::memory_order_relaxed);
    // One posted call takes everything queued until it runs. It reaches this pump only while the pump
    // lives: Shutdown, run by the destructor, clears alive before anything of the pump goes.
    m_host.PostToUiThread([this, shared] {
        if (shared->alive) ApplyQueued();
    });
}

void CReportPump::ApplyQueued() {
    CReportQueue::Batch batch;
    std::swap(batch, m_batch);  // a consumer that runs an event loop cannot reach the batch being applied
    m_shared->queue.TakeAll(batch);
    const bool applied = !batch.entries.empty() && m_shared->alive;
    if (applied) m_host.BatchBegins();
    for (const CReportQueue::Entry& e : batch.entries) {
        // The consumer may run the close sequence: what is left of the batch is given up with the queue.
        if (!m_shared->alive) break;
        m_consumer(e.path, batch.Data(e), e.length, e.arrival);
    }
    std::swap(batch, m_batch);
    // Also after a close sequence that ran inside the batch: the host began one and sees it end.
    if (applied) m_host.BatchApplied(m_shared->alive && m_shared->queue.Size() > 0);
}

void CReportPump::SetHandoverInterval(std::chrono::microseconds interval) {
    m_shared->queue.SetBatchInterval(interval);
    // A batch armed with the old deadline is looked at again.
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->armed = true;
    }
    m_shared->handoverCv.notify_one();
}

std::chrono::microseconds CReportPump::HandoverInterval() const { return m_shared->queue.BatchInterval(); }

uint64_t CReportPump::DroppedReports() const { return m_shared->queue.Dropped(); }

size_t CReportPump::QueueHighWater() const { return m_shared->queue.HighWater(); }

size_t CReportPump::QueuedReports() const { return m_shared->queue.Size(); }

uint64_t CReportPump::HandOvers() const { return m_shared->handOvers.load(std::memory_order_relaxed); }

CGapHistogram& CReportPump::ReaderGaps() { return m_shared->gaps; }

int64_t CReportPump::FirstReportAfterUs() const { return m_shared->firstReportUs; }

void CReportPump::StopReader() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->run = 0;
    }
    m_shared->readerCv.notify_all();
}

bool CReportPump::ReaderRunning() const {
    return m_shared->run != 0 || (m_bReaderStarted && m_reader.joinable());
}

void CReportPump::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->run = 0;
        m_shared->quit = true;
    }
    m_shared->readerCv.notify_all();
    m_shared->handoverCv.notify_all();
    if (m_reader.joinable()) m_reader.join();
    if (m_bRawInputActive) {
        m_transport.UnregisterRawInput();
        m_bRawInputActive = false;
    }
    if (m_handover.joinable()) m_handover.join();
    m_shared->alive = false;
    // Reports still queued are given up, as a closed window no longer takes them.
    m_shared->queue.Clear();
}
