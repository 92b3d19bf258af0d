// The simulated frame's pace on the steady clock: reports arrive at the configured rate, and a reader that
// keeps up is woken once per batch of due reports rather than once per report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "protocol/Commands.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"

using protocol::Request;

namespace {

struct PaceCase {
    const char* name;
    int xBoards, yBoards, channels, reportsPerSecond;
    bool rawInput;  // mode 6 to the touch-screen collection instead of the streaming start
};

// Sends the request and reads its answer, as the tool does.
bool Ask(IHidHandle& h, Request r) {
    const protocol::RequestBytes req = protocol::EncodeRequest(r);
    if (!h.SendFeatureReport(req.data(), req.length)) return false;
    std::array<uint8_t, protocol::kConfigurationReportLength> answer{};
    answer[0] = req.bytes[0];
    return h.GetFeatureReport(answer.data(), req.length) > 0;
}

class SimPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SimPace, ReportsArriveAtTheConfiguredRateWithOneWaitPerBatch) {
    const PaceCase& p = GetParam();
    SimFrameConfig c;
    c.xBoards = p.xBoards;
    c.yBoards = p.yBoards;
    c.channelsPerBoard = p.channels;
    c.scanIntervalMs = 1;  // scans back to back: the pace alone sets the rate
    c.reportsPerSecond = p.reportsPerSecond;
    CSimulatedTransport frame({c});
    std::unique_ptr<IHidHandle> vendor;
    for (const HidCollection& col : frame.Enumerate())
        if (col.usagePage == protocol::kVendorUsagePage) vendor = frame.Open(col);
    ASSERT_TRUE(vendor);

    std::atomic<bool> run{true};
    std::atomic<uint64_t> received{0};
    std::thread reader;
    if (p.rawInput) {
        frame.RegisterRawInput([&](const uint8_t*, size_t) { ++received; });
        ASSERT_TRUE(Ask(*vendor, Request::Mode6));
        ASSERT_EQ(frame.ActiveStream(0), CSimulatedTransport::Stream::RawInput);
    } else {
        ASSERT_TRUE(Ask(*vendor, Request::Identity2));
        ASSERT_TRUE(Ask(*vendor, Request::Streaming));
        ASSERT_EQ(frame.ActiveStream(0), CSimulatedTransport::Stream::Reader);
        reader = std::thread([&] {
            std::array<uint8_t, 64> buffer{};
            size_t n = 0;
            while (run)
                if (vendor->ReadInput(buffer.data(), buffer.size(), 50, &n) == HidReadResult::Report)
                    ++received;
        });
    }
    const uint64_t waitsBefore = frame.TimedWaits();

    // Two seconds of the frame's clock; the hang guard only ends a run whose clock stands still.
    constexpr double kWindowMs = 2000;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    CSimulatedTransport::Arrivals a = frame.ArrivedNow(0);
    while (a.sinceStartMs < kWindowMs && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a = frame.ArrivedNow(0);
    }
    const uint64_t waits = frame.TimedWaits() - waitsBefore;
    run = false;
    if (reader.joinable()) reader.join();
    frame.UnregisterRawInput();
    ASSERT_GE(a.sinceStartMs, kWindowMs) << "hang guard: the frame's clock did not reach the window";

    const double rate = double(a.reports) * 1000.0 / a.sinceStartMs;
    EXPECT_NEAR(rate, p.reportsPerSecond, 0.01 * p.reportsPerSecond)
        << a.reports << " reports in " << a.sinceStartMs << " ms";
    // With the readers stopped, whatever arrived and was not read was dropped by the kernel's queue or is
    // still unread (64 at most): no report is lost or made up.
    const CSimulatedTransport::Arrivals end = frame.ArrivedNow(0);
    const uint64_t readOrDropped = received.load() + frame.ReportsDropped(0);
    EXPECT_LE(readOrDropped, end.reports);
    EXPECT_GE(readOrDropped + CSimulatedTransport::kHidrawQueue, end.reports);
    // At most one wait per millisecond tick (a late reader waits less), a few more for the read's own
    // 50 ms timeout and wake-ups by feature requests; one per report would be 2 to 8 a millisecond.
    EXPECT_LE(double(waits), 1.1 * a.sinceStartMs + 50) << waits << " waits for " << a.reports << " reports";
}

INSTANTIATE_TEST_SUITE_P(Frames, SimPace,
                         ::testing::Values(PaceCase{"heavy_reader_8000", 9, 9, 128, 8000, false},
                                           PaceCase{"light_reader_8000", 3, 2, 64, 8000, false},
                                           PaceCase{"light_raw_input_2000", 3, 2, 64, 2000, true}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

}  // namespace
