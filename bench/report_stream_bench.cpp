// Report stream speed: a recorded stream of scans (9 X + 9 Y boards, 128 channels) applied to the model
// directly, and handed over by the real reader thread; the baseline copies the same bytes.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "device/DeviceLink.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "simulator/ScanGenerator.h"

namespace {

// Builds ten consecutive scans and flattens them into one list in sending order, so replaying it
// front to back shows the consumer whole scans. Only the bytes are kept, moved out of each
// generated report.
std::vector<std::vector<uint8_t>> RecordedStream(ReportPath path) {
    scan::ScanShape shape;
    shape.xBoards = 9;
    shape.yBoards = 9;
    shape.channelsPerBoard = 128;
    shape.maxSignal = 4096;
    std::vector<std::vector<uint8_t>> out;
    for (int s = 0; s < 10; ++s)
        for (LoggedReport& r : scan::BuildScan(shape, path, s)) out.push_back(std::move(r.bytes));
    return out;
}

// Must run before reports are applied: the device facts are global, so resetting them keeps one
// benchmark's state from leaking into the next.
void SetUpFacts() {
    ResetDeviceInfo();
    DeviceInfo.nWindowWidth = 1440;
    DeviceInfo.nWindowHeight = 720;
}

void BM_CopyBaseline(benchmark::State& state) {
    const auto reports = RecordedStream(ReportPath::Reader);
    uint8_t buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        // The copy length is fixed, so every recorded report must hold at least 64 bytes.
        std::memcpy(buffer, reports[i].data(), 64);
        // These two calls keep the compiler from discarding a copy whose result is never read.
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        if (++i == reports.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyBaseline);

void BM_ApplyToModel(benchmark::State& state) {
    SetUpFacts();
    // Argument 0 picks the reader path and 1 the raw-input path; the recording is built for the
    // same path it is applied through.
    const ReportPath path = state.range(0) ? ReportPath::RawInput : ReportPath::Reader;
    const auto reports = RecordedStream(path);
    CReportStream stream;
    int64_t redraws = 0;
    size_t i = 0;
    for (auto _ : state) {
        // Apply's true results are summed, so the counter is a total over the run, not a rate.
        redraws += stream.Apply(path, reports[i].data(), reports[i].size()) ? 1 : 0;
        if (++i == reports.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["redraws"] = double(redraws);
    state.SetLabel(path == ReportPath::Reader ? "reader path" : "raw-input path");
}
BENCHMARK(BM_ApplyToModel)->Arg(0)->Arg(1);

// A frame that streams the recorded reports as fast as they are read.
class FastTransport : public IHidTransport {
  public:
    explicit FastTransport(std::vector<std::vector<uint8_t>> reports) : m_reports(std::move(reports)) {}
    std::vector<HidCollection> Enumerate() override { return {HidCollection{0x1FF7, 1, 0xFF00, 1, "fast"}}; }
    std::unique_ptr<IHidHandle> Open(const HidCollection&) override {
        return std::make_unique<Handle>(*this);
    }
    void RegisterRawInput(RawInputSink) override {}
    void UnregisterRawInput() override {}

  private:
    class Handle : public IHidHandle {
      public:
        // The handle keeps a reference to the transport's reports, so the transport must outlive
        // it.
        explicit Handle(FastTransport& t) : m_t(t) {}
        bool SendFeatureReport(const uint8_t* data, size_t length) override {
            m_last.assign(data, data + length);
            return true;
        }
        // Answers according to the second byte of the request last sent, or as kind 0 if none was.
        // The buffer must hold at least 24 bytes, since kind 0xFA writes index 23.
        int GetFeatureReport(uint8_t* data, size_t length) override {
            std::memset(data, 0, length);
            data[0] = 0x10;
            const uint8_t kind = m_last.size() > 1 ? m_last[1] : 0;
            if (kind == 0xC0 || kind == 0xFA)
                data[1] = data[2] = data[3] = 0xFF;  // identity 2, configuration
            // 0x10 as the high byte of a 16-bit value is 0x1000 = 4096, the same maximum the
            // recorded scans are built with.
            if (kind == 0xFA) data[23] = 0x10;       // maximum 4096
            if (kind == 0x0A) data[1] = 0x0A;        // streaming start
            return int(length);
        }
        // Never waits and ignores the timeout, so the reader is never held up by the frame. A
        // report longer than the buffer is cut to fit, and the position wraps to the first report
        // after the last.
        HidReadResult ReadInput(uint8_t* data, size_t length, int, size_t* received) override {
            const auto& r = m_t.m_reports[m_next];
            if (++m_next == m_t.m_reports.size()) m_next = 0;
            const size_t n = std::min(length, r.size());
            std::memcpy(data, r.data(), n);
            if (received) *received = n;
            return HidReadResult::Report;
        }

      private:
        FastTransport& m_t;
        std::vector<uint8_t> m_last;
        size_t m_next = 0;
    };
    std::vector<std::vector<uint8_t>> m_reports;
};

// The user-interface thread's queue, pumped by the benchmark thread.
class BenchHost : public IDeviceHost {
  public:
    void PostToUiThread(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        m_cv.notify_one();
    }
    void RequestRedraw() override { ++redraws; }
    // Blocks until a call is queued, then runs exactly one. It runs outside the lock, so the call
    // may itself post and the reader can keep queuing meanwhile.
    void RunOne() {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [&] { return !m_queue.empty(); });
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
    }
    int64_t redraws = 0;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};

void BM_ReaderThreadHandover(benchmark::State& state) {
    SetUpFacts();
    FastTransport transport(RecordedStream(ReportPath::Reader));
    BenchHost host;
    // Declared after the transport and host it refers to, so it is destroyed before them.
    CDeviceLink link(transport, host);
    link.SetSleepForTests([](int) {});
    if (link.SetDeviceMode(6) != 1 || !link.ReaderStarted()) {
        state.SkipWithError("the frame did not stream");
        return;
    }
    // One iteration is one posted call, so items per second counts hand-overs rather than reports.
    for (auto _ : state) host.RunOne();
    link.StopReader();
    link.Shutdown();
    state.SetItemsProcessed(state.iterations());
    state.counters["redraws"] = double(host.redraws);
}
// Wall time is needed because the reading happens on another thread, which the benchmark thread's
// CPU time would leave out.
BENCHMARK(BM_ReaderThreadHandover)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
