#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"
#include "tests/support/DeviceTestHost.h"
#include "tests/support/FactsFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stream = CSimulatedTransport::Stream;

SimFrameConfig SmallFrame(int identityForm) {
    SimFrameConfig c;
    c.identityForm = identityForm;
    c.xBoards = 3;
    c.yBoards = 2;
    c.channelsPerBoard = 64;
    c.scanIntervalMs = 100;
    return c;
}

std::vector<std::vector<uint8_t>> Bytes(const std::vector<LoggedReport>& reports) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : reports) out.push_back(r.bytes);
    return out;
}

class ReaderThreadTest : public WindowFactsTest {};

void ExpectModelHoldsScan(const CDeviceLink& link, const SimFrameConfig& c, int scanNumber) {
    const CSignalFrame* frame = link.SignalFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->IsComplete());
    ASSERT_EQ(frame->m_arrXBoards.size(), size_t(c.xBoards));
    ASSERT_EQ(frame->m_arrYBoards.size(), size_t(c.yBoards));
    const scan::ScanShape shape = scan::ShapeOf(c);
    for (int side = 0; side < 2; ++side) {
        const auto& boards = side == 0 ? frame->m_arrXBoards : frame->m_arrYBoards;
        for (size_t b = 0; b < boards.size(); ++b) {
            ASSERT_EQ(boards[b]->m_arrBars.size(), size_t(c.channelsPerBoard));
            for (int ch = 0; ch < c.channelsPerBoard; ++ch)
                ASSERT_EQ(boards[b]->m_arrBars[size_t(ch)].m_nLevel,
                          scan::GeneratedLevel(shape, scanNumber, side, int(b), ch));
        }
    }
}

TEST_F(ReaderThreadTest, ScansReachTheModelThroughTheReaderThreadEveryReportOnceAndInOrder) {
    const SimFrameConfig c = SmallFrame(2);
    CSimulatedTransport transport({c}, true);
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    ASSERT_STREQ(link.PathName(), "streaming");
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));

    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 1; }));
    EXPECT_EQ(host.redraws, 1);
    ExpectModelHoldsScan(link, c, 0);
    // The next scan falls due one interval later.
    transport.AdvanceMs(c.scanIntervalMs);
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 2; }));
    ExpectModelHoldsScan(link, c, 1);
    EXPECT_EQ(host.ReaderReportsWithData(),
              Bytes(transport.Scheduled(0, Stream::Reader, ReportPath::Reader, 2 * perScan)));
    EXPECT_TRUE(host.rawReports.empty());
    link.StopReader();
    link.Shutdown();
}

// Between scans the reader's reads time out: such a read is no report of the frame, so nothing of it is
// applied (or tapped for a recording), and it ends no gap.
TEST_F(ReaderThreadTest, AReadThatTimesOutIsNoReport) {
    const SimFrameConfig c = SmallFrame(2);
    CSimulatedTransport transport({c}, true);
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 1; }));
    // The manual clock stands still: every read in this time waits its 50 ms and times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    host.Pump();
    EXPECT_EQ(host.readerReports, Bytes(transport.Scheduled(0, Stream::Reader, ReportPath::Reader, perScan)));
    EXPECT_EQ(link.ReaderGaps().Count(), perScan - 1);
    EXPECT_TRUE(link.AtCompleteScan());
    ExpectModelHoldsScan(link, c, 0);
    link.StopReader();
    link.Shutdown();
}

TEST_F(ReaderThreadTest, ScansReachTheModelThroughTheRawInputSource) {
    const SimFrameConfig c = SmallFrame(1);
    CSimulatedTransport transport({c}, true);
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    ASSERT_STREQ(link.PathName(), "raw-input");
    EXPECT_FALSE(link.ReaderStarted());
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));

    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 1; }));
    ExpectModelHoldsScan(link, c, 0);
    transport.AdvanceMs(c.scanIntervalMs);
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 2; }));
    ExpectModelHoldsScan(link, c, 1);
    EXPECT_EQ(host.rawReports,
              Bytes(transport.Scheduled(0, Stream::RawInput, ReportPath::RawInput, 2 * perScan)));
    // Registering again (every later command does) does not deliver a report twice.
    ASSERT_EQ(link.SetDeviceMode(1), 1);
    ASSERT_EQ(link.SetDeviceMode(1), 1);
    host.Pump();
    host.rawReports.clear();
    transport.AdvanceMs(c.scanIntervalMs);
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 3; }));
    const auto three = Bytes(transport.Scheduled(0, Stream::RawInput, ReportPath::RawInput, 3 * perScan));
    EXPECT_EQ(host.rawReports, decltype(three)(three.begin() + long(2 * perScan), three.end()));
    // Mode 4 stops the stream.
    ASSERT_EQ(link.SetDeviceMode(4), 1);
    EXPECT_EQ(transport.ActiveStream(0), Stream::Off);
    link.Shutdown();
    host.rawReports.clear();
    transport.AdvanceMs(10 * c.scanIntervalMs);
    host.Pump();
    EXPECT_TRUE(host.rawReports.empty());
}

TEST_F(ReaderThreadTest, TheReaderStopsSoonAfterItsFlagAndIsJoined) {
    struct Case {
        const char* name;
        bool pump;  // false: the user-interface thread never takes the report handed over
    };
    for (const Case& k : {Case{"reading", true}, Case{"waiting for its hand-over", false}}) {
        SimFrameConfig c = SmallFrame(2);
        c.scanIntervalMs = 5;
        CSimulatedTransport transport({c});
        CDeviceTestHost host;
        CDeviceLink link(transport, host);
        host.Attach(link);
        ASSERT_EQ(link.SetDeviceMode(6), 1);
        if (k.pump)
            ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() >= 2; }));
        else
            while (host.Queued() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = Clock::now();
        link.StopReader();
        link.Shutdown();  // joins
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // About 50 ms; generous so that a loaded machine cannot fail it.
        EXPECT_LT(took.count(), 2000) << k.name;
        // Hand-overs still queued are given up: pumping them now applies nothing.
        const size_t before = host.readerReports.size();
        host.Pump();
        EXPECT_EQ(host.readerReports.size(), before) << k.name;
        link.Shutdown();  // idempotent
    }
}

TEST_F(ReaderThreadTest, ShutdownIsSafeWhenNothingWasStarted) {
    CSimulatedTransport transport({}, true);
    CDeviceTestHost host;
    {
        CDeviceLink link(transport, host);
        link.Shutdown();
        link.CloseDevice();
    }
    CDeviceLink link(transport, host);  // destroyed without any call
    EXPECT_FALSE(link.ReaderStarted());
}

TEST_F(ReaderThreadTest, TheCloseSequenceWhileStreaming) {
    const SimFrameConfig c = SmallFrame(2);
    CSimulatedTransport transport({c});
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() >= 1; }));
    link.StopReader();
    int r = link.SetDeviceMode(4);
    if (r == 0) r = link.SetDeviceMode(4);
    EXPECT_EQ(r, 1);
    link.CloseDevice();
    EXPECT_EQ(link.Device().m_bOpen.load(), 0);
    link.Shutdown();
    EXPECT_EQ(transport.OpenHandles(), 0);
}

TEST_F(ReaderThreadTest, UnplugDuringAReadAndPlugInAgain) {
    const SimFrameConfig c = SmallFrame(2);
    CSimulatedTransport transport({c}, true);
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 1; }));
    // The reader is now waiting inside a read for the next scan.
    transport.Unplug(0);
    ASSERT_TRUE(host.PumpUntil([&] { return link.Unplugged(); }));
    EXPECT_EQ(link.Device().m_bOpen.load(), 0);
    ASSERT_TRUE(host.PumpUntil([&] { return transport.OpenHandles() == 0; }));
    // The last frame stays; commands find nothing and keep the mode.
    EXPECT_NE(link.SignalFrame(), nullptr);
    EXPECT_EQ(link.SetDeviceMode(1), 0);
    EXPECT_EQ(link.Mode(), 6);
    EXPECT_TRUE(link.Unplugged());
    // Plugged in again: the next command finds it. The LED counts are known, so no identity is asked and the
    // frame is switched through raw input.
    transport.Plug(0);
    EXPECT_EQ(link.SetDeviceMode(6), 1);
    EXPECT_FALSE(link.Unplugged());
    EXPECT_EQ(link.Mode(), 6);
    const uint64_t before = link.CompleteScans();
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == before + 1; }));
    link.Shutdown();
}

TEST_F(ReaderThreadTest, UnplugDuringACommand) {
    // The frame goes away between two exchanges of a command: the exchanges fail, the command fails.
    for (int at : {1, 2, 3}) {
        ResetDeviceInfo();
        CSimulatedTransport transport({SmallFrame(1)}, true);
        CDeviceTestHost host;
        CDeviceLink link(transport, host);
        host.Attach(link);
        int waits = 0;
        link.SetSleepForTests([&](int) {
            if (++waits == at) transport.Unplug(0);
        });
        EXPECT_EQ(link.SetDeviceMode(6), 0) << at;
        EXPECT_EQ(link.Mode(), 0);
        link.SetSleepForTests(nullptr);
        EXPECT_EQ(link.SetDeviceMode(6), 0);  // not found: nothing sent
        transport.Plug(0);
        EXPECT_EQ(link.SetDeviceMode(6), 1) << at;
        link.Shutdown();
    }
}

TEST_F(ReaderThreadTest, FaultsOfTheFrameUnplugAfterReportsAndPlugInAgain) {
    SimFrameConfig c = SmallFrame(2);
    c.scanIntervalMs = 5;
    c.unplugAfterReports = 10;
    c.replugAfterMs = 50;
    CSimulatedTransport transport({c});
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    ASSERT_TRUE(host.PumpUntil([&] { return link.Unplugged(); }));
    // The reader queues without waiting: what it read before the unplug may still wait to be applied, and
    // is handed over without a further report.
    EXPECT_TRUE(host.PumpUntil([&] { return host.ReaderReportsWithData().size() >= 10; }));
    EXPECT_EQ(host.ReaderReportsWithData().size(), 10u);
    EXPECT_EQ(link.CompleteScans(), 0u);
    // Plugged in again by the frame after 50 ms; found by a later command.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int r = 0;
    while (r == 0 && Clock::now() < deadline) {
        r = link.SetDeviceMode(6);
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(link.Unplugged());
    link.Shutdown();
}

TEST_F(ReaderThreadTest, ReplacingTheHandleDuringReadsNeverLeaks) {
    SimFrameConfig c = SmallFrame(2);
    c.scanIntervalMs = 1;
    CSimulatedTransport transport({c});
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    // Every command searches again and replaces the handle the reader is reading on.
    for (int i = 0; i < 200; ++i) {
        host.Pump();
        ASSERT_EQ(link.SetDeviceMode(i % 2 ? 1 : 6), 1);
        ASSERT_LE(transport.OpenHandles(), 2);  // the current one, and at most the one a read still holds
    }
    link.StopReader();
    link.Shutdown();
    EXPECT_EQ(transport.OpenHandles(), 1);
    link.CloseDevice();
    EXPECT_EQ(transport.OpenHandles(), 0);
}

}  // namespace
