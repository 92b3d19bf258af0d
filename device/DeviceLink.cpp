#include "device/DeviceLink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "model/DeviceInfo.h"

using namespace protocol;

namespace {
constexpr int kPassWhileClosedMs = 10;
}  // namespace

struct CDeviceLink::ReaderShared {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<int> run{0};  // m_bReaderRun
    std::atomic<bool> alive{true};
    bool quit = false;  // the link shuts down: a reader made but never started ends too
    CReportQueue queue;
    CGapHistogram gaps;                               // between two reports the reader read
    std::chrono::steady_clock::time_point startedAt;  // set before the thread starts
    std::atomic<int64_t> firstReportUs{-1};
};

CDeviceLink::CDeviceLink(IHidTransport& transport, IDeviceHost& host)
    : m_transport(transport), m_host(host), m_device(transport), m_shared(std::make_shared<ReaderShared>()) {}

CDeviceLink::~CDeviceLink() { Shutdown(); }

void CDeviceLink::SetFeatureTrace(std::function<void(bool, const uint8_t*, size_t, bool)> trace) {
    m_trace = std::move(trace);
}

void CDeviceLink::SetSleepForTests(std::function<void(int)> sleep) { m_sleep = std::move(sleep); }

void CDeviceLink::Sleep(int ms) {
    if (m_sleep)
        m_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* CDeviceLink::PathName() const {
    if (m_bReaderStarted) return "streaming";
    if (m_bRawInputRegistered) return "raw-input";
    return nullptr;
}

bool CDeviceLink::Send(Request request) {
    // The request is sent from a buffer of its own: the device call takes a writable buffer.
    RequestBytes buffer = EncodeRequest(request);
    const bool ok = m_device.SetFeature(buffer.bytes.data(), buffer.length) != 0;
    if (m_trace) m_trace(true, buffer.data(), buffer.length, ok);
    return ok;
}

bool CDeviceLink::Query(Request request, uint8_t* answer, size_t length) {
    if (!Send(request)) return false;
    Sleep(1);
    std::memset(answer, 0, length);
    const bool ok = m_device.GetFeature(answer, length) != 0;
    if (m_trace) m_trace(false, answer, length, ok);
    return ok;
}

bool CDeviceLink::FindAndOpen() {
    // Once more if the first search fails.
    int found = m_device.Open();
    if (!found) found = m_device.Open();
    m_device.m_bOpen = found;
    return found != 0;
}

CDeviceLink::IdentityOutcome CDeviceLink::ReadIdentity() {
    // Only while no LED counts are known: a frame already read is not asked again.
    if (DeviceInfo.nBottomLeds != 0 || DeviceInfo.nRightLeds != 0) return IdentityOutcome::NotAsked;
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::Identity1, answer.data(), answer.size())) return IdentityOutcome::NotAsked;
    if (IsIdentity(answer.data(), answer.size())) {
        const Identity identity = DecodeIdentity(answer.data());
        if (IsUnsupportedHardware(identity.hardwareVersion)) return IdentityOutcome::Unsupported;
        StoreIdentity(identity);
        return IdentityOutcome::FirstForm;
    }
    if (Query(Request::Identity2, answer.data(), answer.size()) && IsIdentity(answer.data(), answer.size())) {
        StoreIdentity(DecodeIdentity(answer.data()));
        return IdentityOutcome::SecondForm;
    }
    return IdentityOutcome::NotAsked;
}

void CDeviceLink::StoreIdentity(const Identity& identity) {
    DeviceInfo.nModelCode = identity.modelCode;
    DeviceInfo.nHardwareVersion = identity.hardwareVersion;
    DeviceInfo.nFirmwareVersion = identity.firmwareVersion;
    DeviceInfo.nSerialNumber = identity.serialNumber;
}

void CDeviceLink::ReadConfiguration(bool secondForm) {
    std::array<uint8_t, kConfigurationReportLength> answer{};
    if (!Query(Request::Configuration, answer.data(), answer.size()) ||
        !IsConfiguration(answer.data(), answer.size()))
        return;
    const Configuration c = DecodeConfiguration(answer.data());
    DeviceInfo.nChannel1 = c.channel1;
    DeviceInfo.nChannel2 = c.channel2;
    DeviceInfo.nBottomLeds = c.bottomLeds;
    DeviceInfo.nRightLeds = c.rightLeds;
    DeviceInfo.nMaxSignal = MaxSignalLevel(c.channel1, c.channel2, c.maxSignal);
    // A frame of the second form has told its model in the identity already.
    if (!secondForm) DeviceInfo.nModelCode = c.modelCode;
}

bool CDeviceLink::StartStreaming(int mode) {
    // The frame streams as soon as it takes the request, and the kernel keeps only 64 of its reports
    // (8 ms at full speed): the reader thread is made and raised before the request goes out, so that
    // it reads the moment the answer is in.
    PrepareReader();
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::Streaming, answer.data(), answer.size()) ||
        !IsStreamingAccepted(answer.data(), answer.size()))
        return false;
    m_nMode = mode;
    StartReader();
    return true;
}

void CDeviceLink::ReadLedCounts() {
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::LedCounts, answer.data(), answer.size()) ||
        !IsLedCounts(answer.data(), answer.size()))
        return;
    const LedCounts counts = DecodeLedCounts(answer.data());
    DeviceInfo.nBottomLeds = counts.bottom;
    DeviceInfo.nRightLeds = counts.right;
}

bool CDeviceLink::RequestMode(int mode) {
    if (mode == 1 || mode == 6) {
        std::array<uint8_t, kShortReportLength> answer{};
        return Query(*ModeRequest(mode), answer.data(), answer.size()) &&
               IsModeConfirmed(answer.data(), answer.size(), mode);
    }
    if (mode == 4) {
        // The frame does not confirm mode 4; it is sent three times, the repeats unchecked.
        if (!Send(Request::Mode4)) return false;
        Sleep(10);
        Send(Request::Mode4);
        Sleep(10);
        Send(Request::Mode4);
        return true;
    }
    return false;
}

int CDeviceLink::SetDeviceMode(int mode) {
    if (!FindAndOpen()) return kModeFailed;
    const IdentityOutcome identity = ReadIdentity();
    if (identity == IdentityOutcome::Unsupported) return kModeUnsupported;
    const bool secondForm = identity == IdentityOutcome::SecondForm;
    ReadConfiguration(secondForm);
    // Frames that answered the second form stream their reports to the reader thread.
    if (secondForm && StartStreaming(mode)) return kModeDone;
    // Others send them as the touch-screen collection's reports; registering again is harmless.
    RegisterRawInput();
    ReadLedCounts();
    if (RequestMode(mode)) {
        m_nMode = mode;
        return kModeDone;
    }
    m_nMode = 0;
    return kModeFailed;
}

void CDeviceLink::ApplyReport(ReportPath path, const uint8_t* data, size_t length) {
    ApplyReportAt(path, data, length, CReportQueue::Clock::now());
}

void CDeviceLink::ApplyReportAt(ReportPath path, const uint8_t* data, size_t length,
                                CReportQueue::Clock::time_point arrival) {
    m_arrival = arrival;
    if (m_tap) m_tap(path, data, length);
    // Only an end of scan takes the stream out of receiving.
    const bool wasReceiving = m_stream.m_bReceiving;
    if (m_stream.Apply(path, data, length)) {
        ++m_nCompleteScans;
        m_bAtCompleteScan = true;
        m_host.RequestRedraw();
    } else if (m_stream.m_bReceiving) {
        m_bAtCompleteScan = false;  // a newer scan has begun: the model is no longer a whole scan
    }
    if (wasReceiving && !m_stream.m_bReceiving && m_scanEnd) m_scanEnd();
}

void CDeviceLink::RegisterRawInput() {
    std::shared_ptr<ReaderShared> shared = m_shared;
    // Runs on a thread of the transport: the report is queued, never applied there.
    m_transport.RegisterRawInput([this, shared](const uint8_t* data, size_t length) {
        Enqueue(shared, ReportPath::RawInput, data, length);
    });
    m_bRawInputRegistered = true;
    m_bRawInputActive = true;
}

void CDeviceLink::PrepareReader() {
    if (m_reader.joinable() || m_bReaderStarted) return;
    m_reader = std::thread(&CDeviceLink::ReaderLoop, this, m_shared);
}

void CDeviceLink::StartReader() {
    if (m_bReaderStarted) return;
    m_bReaderStarted = true;
    PrepareReader();
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->startedAt = std::chrono::steady_clock::now();
        m_shared->run = 1;
    }
    m_shared->cv.notify_all();
}

void CDeviceLink::RaiseReaderPriority() {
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

void CDeviceLink::ReaderLoop(std::shared_ptr<ReaderShared> shared) {
    if (m_bRaiseReader) RaiseReaderPriority();
    {
        // Made ahead of the streaming start: waits until it is started, or until the link shuts down.
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->cv.wait(lock, [&] { return shared->run || shared->quit; });
    }
    CHidDevice* device = &m_device;
    std::chrono::steady_clock::time_point lastReport{};
    while (shared->run) {
        if (!device->m_bOpen) {
            // Nothing to read; keep testing the run flag (StopReader wakes this wait at once).
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->cv.wait_for(lock, std::chrono::milliseconds(kPassWhileClosedMs),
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

void CDeviceLink::Enqueue(const std::shared_ptr<ReaderShared>& shared, ReportPath path, const uint8_t* data,
                          size_t length) {
    bool first = false;
    shared->queue.Push(path, data, length, &first);
    // One posted call takes everything queued until it runs. It reaches this link only while the link
    // lives: Shutdown, run by the destructor, clears alive before anything of the link goes.
    if (first)
        m_host.PostToUiThread([this, shared] {
            if (shared->alive) ApplyQueued();
        });
}

void CDeviceLink::ApplyQueued() {
    CReportQueue::Batch batch;
    std::swap(batch, m_batch);  // a redraw that runs an event loop cannot reach the batch being applied
    m_shared->queue.TakeAll(batch);
    for (const CReportQueue::Entry& e : batch.entries) {
        // A redraw may run the close sequence: what is left of the batch is given up with the queue.
        if (!m_shared->alive) break;
        ApplyReportAt(e.path, batch.Data(e), e.length, e.arrival);
    }
    std::swap(batch, m_batch);
}

bool CDeviceLink::RawInputFrameGone() {
    if (!m_bRawInputActive || m_bReaderStarted || !m_device.m_bOpen || m_device.Path().empty()) return false;
    const std::vector<HidCollection> listed = m_transport.Enumerate();
    return std::none_of(listed.begin(), listed.end(),
                        [&](const HidCollection& c) { return c.path == m_device.Path(); });
}

uint64_t CDeviceLink::DroppedReports() const { return m_shared->queue.Dropped(); }

CGapHistogram& CDeviceLink::ReaderGaps() { return m_shared->gaps; }

int64_t CDeviceLink::FirstReportAfterUs() const { return m_shared->firstReportUs; }

size_t CDeviceLink::QueueHighWater() const { return m_shared->queue.HighWater(); }

void CDeviceLink::StopReader() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->run = 0;
    }
    m_shared->cv.notify_all();
}

void CDeviceLink::CloseDevice() {
    // Also a handle that a failed search left behind with the frame marked closed.
    if (m_device.m_bOpen || m_device.HasHandle()) m_device.Close();
}

bool CDeviceLink::ReaderRunning() const {
    return m_shared->run != 0 || (m_bReaderStarted && m_reader.joinable());
}

void CDeviceLink::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->run = 0;
        m_shared->quit = true;
    }
    m_shared->cv.notify_all();
    if (m_reader.joinable()) m_reader.join();
    if (m_bRawInputActive) {
        m_transport.UnregisterRawInput();
        m_bRawInputActive = false;
    }
    m_shared->alive = false;
    // Reports still queued are given up, as a closed window no longer takes them.
    m_shared->queue.Clear();
}
