#include "device/ReportPump.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    while (shared->run) {
        if (!device->m_bOpen) {
            // Nothing to read; keep testing the run flag (StopReader wakes this wait at once).
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->readerCv.wait_for(lock, std::chrono::milliseconds(kPassWhileClosedMs),
                                      [&] { return !shared->run; });
            continue;
        }
        std::array<uint8_t, CHidDevice::kInputReportLength> buffer{};
        size_t received = 0;
        // A read that timed out (or failed) still returns while the frame is open, with the buffer cleared:
        // that is no report of the frame, so it reaches neither the queue (nor a recording, nor the model)
        // nor the gap figures.
        if (!device->Read(buffer.data(), &received) || received == 0) continue;
        const auto read = std::chrono::steady_clock::now();
        if (lastReport.time_since_epoch().count() != 0)
            shared->gaps.Record(
                std::chrono::duration_cast<std::chrono::microseconds>(read - lastReport).count());
        else
            shared->firstReportUs =
                std::chrono::duration_cast<std::chrono::microseconds>(read - shared->startedAt).count();
        lastReport = read;
        // Queued without waiting: whatever the window is doing, the reader goes straight back to reading.
        Enqueue(shared, ReportPath::Reader, buffer.data(), buffer.size());
    }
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
    for (const CReportQueue::Entry& e : batch.entries) {
        // The consumer may run the close sequence: what is left of the batch is given up with the queue.
        if (!m_shared->alive) break;
        m_consumer(e.path, batch.Data(e), e.length, e.arrival);
    }
    std::swap(batch, m_batch);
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
