#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "device/HidDevice.h"
#include "device/ReportPump.h"
#include "protocol/Commands.h"
#include "protocol/SignalReports.h"
#include "simulator/SimulatedFrame.h"
#include "tests/support/DeviceTestHost.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stream = CSimulatedTransport::Stream;
using Bytes = std::vector<uint8_t>;

// The report pump alone: a device opened and a stream started by hand (as a command session would),
// the test thread standing for the user-interface thread, and a consumer that records what it is given.
struct PumpRig {
    PumpRig(const SimFrameConfig& frame, bool manualClock)
        : transport({frame}, manualClock),
          device(transport),
          pump(device, transport, host,
               [this](ReportPath path, const uint8_t* data, size_t length, Clock::time_point) {
                   (path == ReportPath::Reader ? reader : raw).emplace_back(data, data + length);
                   if (onReport) onReport();
               }) {}
    ~PumpRig() {
        pump.Shutdown();
        device.Close();
    }

    // The requests that make the simulated frame stream on the path; the pump is told what a session
    // would tell it.
    void Start(ReportPath path) {
        ASSERT_EQ(device.Open(), 1);
        device.m_bOpen = 1;
        const auto exchange = [&](protocol::Request request) {
            protocol::RequestBytes bytes = protocol::EncodeRequest(request);
            ASSERT_EQ(device.SetFeature(bytes.bytes.data(), bytes.length), 1);
            std::array<uint8_t, protocol::kConfigurationReportLength> answer{};
            ASSERT_EQ(device.GetFeature(answer.data(), bytes.length), 1);
        };
        if (path == ReportPath::Reader) {
            pump.PrepareReader();
            exchange(protocol::Request::Identity2);
            exchange(protocol::Request::Streaming);
            pump.StartReader();
        } else {
            pump.RegisterRawInput();
            exchange(protocol::Request::Mode6);
        }
    }
    const std::vector<Bytes>& Got(ReportPath path) const { return path == ReportPath::Reader ? reader : raw; }

    CSimulatedTransport transport;
    CDeviceTestHost host;
    CHidDevice device;
    std::vector<Bytes> reader, raw;
    std::function<void()> onReport;  // runs after each report the consumer records
    CReportPump pump;
};

std::vector<Bytes> BytesOf(const std::vector<LoggedReport>& reports) {
    std::vector<Bytes> out;
    for (const auto& r : reports) out.push_back(r.bytes);
    return out;
}

// A frame whose scans begin with two reports on the reader's path (a board's header and its first bars)
// and go no further.
SimFrameConfig ScanStartFrame() {
    SimFrameConfig frame;
    frame.scanIntervalMs = 10;
    for (const Bytes& bytes :
         {protocol::BoardHeader(0, 1, 0, 0, 3), protocol::BarData(ReportPath::Reader, {1, 2})})
        frame.reports.push_back({0, ReportPath::Reader, bytes});
    return frame;
}

// A frame that sends a burst and then nothing (the manual clock stands still): every report of the burst
// is handed over without another report to push it along, whether the burst ends a scan or stops in the
// middle of one, on either path; and the next burst likewise.
TEST(ReportPumpTest, ABurstIsHandedOverWholeWithoutWaitingForAnotherReport) {
    struct Case {
        const char* name;
        ReportPath path;
        bool endsScan;
    };
    const Case cases[] = {
        {"reader, a burst that ends a scan", ReportPath::Reader, true},
        {"reader, a burst that stops inside a scan", ReportPath::Reader, false},
        {"raw input, a burst that ends a scan", ReportPath::RawInput, true},
        {"raw input, a burst that stops inside a scan", ReportPath::RawInput, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t length = c.path == ReportPath::Reader ? protocol::kInputReportLength : 20;
        SimFrameConfig frame;
        frame.scanIntervalMs = 10;
        for (const Bytes& bytes : {protocol::BoardHeader(0, 1, 0, 0, 3, length),
                                   protocol::BarData(c.path, {100, 200, 300}, -1, length)})
            frame.reports.push_back({0, c.path, bytes});
        if (c.endsScan) frame.reports.push_back({0, c.path, protocol::EndOfScan(protocol::kSideY, length)});
        const size_t burst = frame.reports.size();
        const Stream stream = c.path == ReportPath::Reader ? Stream::Reader : Stream::RawInput;

        PumpRig rig(frame, true);
        rig.Start(c.path);
        for (size_t bursts = 1; bursts <= 2; ++bursts) {
            if (bursts > 1) rig.transport.AdvanceMs(frame.scanIntervalMs);
            ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.Got(c.path).size() >= bursts * burst; }))
                << "burst " << bursts << ": " << rig.Got(c.path).size() << " of " << bursts * burst;
            EXPECT_EQ(rig.Got(c.path), BytesOf(rig.transport.Scheduled(0, stream, c.path, bursts * burst)));
        }
        EXPECT_EQ(rig.pump.DroppedReports(), 0u);
    }
}

// A command that stops takes what was queued before its stop at once, each report once: the take that
// the batch's timer posted meanwhile finds nothing left to apply.
TEST(ReportPumpTest, HandingOverNowAppliesWhatIsQueuedOnce) {
    const SimFrameConfig frame = ScanStartFrame();
    PumpRig rig(frame, true);
    rig.Start(ReportPath::Reader);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (rig.pump.QueueHighWater() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.pump.HandOverNow();
    EXPECT_EQ(rig.reader, BytesOf(rig.transport.Scheduled(0, Stream::Reader, ReportPath::Reader, 2)));
    std::this_thread::sleep_for(2 * CReportQueue::kBatchInterval);  // the timer's take, if any, is posted
    rig.host.Pump();
    EXPECT_EQ(rig.reader.size(), 2u);
}

// The reader announces the batches it begins; stopped before a batch's deadline, it leaves that batch to
// the hand-over thread, which still hands it over by its deadline.
TEST(ReportPumpTest, ABatchTheStoppedReaderBeganIsStillHandedOver) {
    const SimFrameConfig frame = ScanStartFrame();
    PumpRig rig(frame, true);
    rig.pump.SetHandoverInterval(std::chrono::milliseconds(100));  // the longest: the stop comes first
    rig.Start(ReportPath::Reader);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (rig.pump.QueuedReports() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.pump.StopReader();
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() >= 2; })) << rig.reader.size() << " of 2";
    EXPECT_EQ(rig.reader, BytesOf(rig.transport.Scheduled(0, Stream::Reader, ReportPath::Reader, 2)));
    EXPECT_EQ(rig.pump.HandOvers(), 1u);
}

// After each batch the host learns whether more reports came in meanwhile (then another batch follows
// within the hand-over interval, and a host pacing its redraws need not wake itself for a waiting scan);
// a take that finds nothing applies no batch and says nothing.
TEST(ReportPumpTest, TheHostLearnsAfterEachBatchWhetherMoreIsQueued) {
    SimFrameConfig frame;
    frame.scanIntervalMs = 10;
    for (const Bytes& bytes : {protocol::BoardHeader(0, 1, 0, 0, 3),
                               protocol::BarData(ReportPath::Reader, {1, 2}), protocol::EndOfScan()})
        frame.reports.push_back({0, ReportPath::Reader, bytes});
    PumpRig rig(frame, true);
    // While the first batch is applied, the frame's next scan falls due and the reader queues it.
    bool advanced = false;
    rig.onReport = [&] {
        if (advanced) return;
        advanced = true;
        rig.transport.AdvanceMs(frame.scanIntervalMs);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (rig.pump.QueuedReports() < 3 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rig.Start(ReportPath::Reader);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (rig.pump.QueuedReports() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.pump.HandOverNow();
    ASSERT_EQ(rig.host.batchesApplied, (std::vector<bool>{true})) << "the second scan was queued meanwhile";
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() >= 6; }));
    EXPECT_EQ(rig.host.batchesApplied, (std::vector<bool>{true, false})) << "nothing came after the second";
    rig.pump.HandOverNow();  // nothing queued
    std::this_thread::sleep_for(2 * CReportQueue::kBatchInterval);
    rig.host.Pump();
    EXPECT_EQ(rig.host.batchesApplied.size(), 2u) << "a take that found nothing";
    EXPECT_EQ(rig.reader, BytesOf(rig.transport.Scheduled(0, Stream::Reader, ReportPath::Reader, 6)));
}

// The window's thread is held for 50 ms while the frame streams at 8,000 reports a second: the reader goes
// on reading into the pump's queue, no report is dropped there, at most one call waits for the held
// thread, and once it runs again every report the reader read is applied, once and in order. Hand-overs
// stay at least a batch interval apart throughout.
TEST(ReportPumpTest, AWindowThreadHeldFor50MsLosesNoReport) {
    SimFrameConfig frame;
    frame.xBoards = 9;
    frame.yBoards = 9;
    frame.channelsPerBoard = 128;
    frame.scanIntervalMs = 1;  // back to back at the frame's pace
    frame.reportsPerSecond = 8000;
    PumpRig rig(frame, false);
    const auto started = Clock::now();
    rig.Start(ReportPath::Reader);

    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() >= 200; }));
    const size_t before = rig.reader.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(rig.host.Queued(), 1u) << "one announcement waits, however long the thread is held";
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() > before; }));
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() >= before + 400; }));

    // Unplugged, the frame delivers nothing more; what the reader read so far is final.
    rig.transport.Unplug(0);
    const uint64_t read = rig.transport.ReportsDelivered(0);
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.reader.size() >= read; }));
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(rig.reader.size(), read);
    EXPECT_EQ(rig.pump.DroppedReports(), 0u);
    EXPECT_LE(rig.pump.HandOvers(), 1 + uint64_t(elapsed / CReportQueue::kBatchInterval))
        << rig.reader.size() << " reports";
    // What the kernel's 64-report queue lost (a reader not scheduled in time) was never read; everything
    // read was applied, in the frame's order.
    const std::vector<Bytes> sent = BytesOf(rig.transport.Scheduled(
        0, Stream::Reader, ReportPath::Reader,
        size_t(read + rig.transport.ReportsDropped(0)) + CSimulatedTransport::kHidrawQueue));
    size_t at = 0;
    for (size_t i = 0; i < rig.reader.size(); ++i) {
        while (at < sent.size() && sent[at] != rig.reader[i]) ++at;
        ASSERT_LT(at, sent.size()) << "report " << i << " applied out of order or changed";
        ++at;
    }
}

}  // namespace
