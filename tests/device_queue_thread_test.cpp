#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "device/ReportQueue.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"
#include "tests/support/DeviceTestHost.h"
#include "tests/support/FactsFixture.h"

namespace {

std::vector<uint8_t> Report(uint8_t tag, size_t length) { return std::vector<uint8_t>(length, tag); }

TEST(ReportQueueTest, BatchesInArrivalOrderOneAnnouncementEachAndOverflowCounted) {
    CReportQueue queue;
    bool first = false;
    const auto a = Report(1, 64), b = Report(2, 10), c = Report(3, 64);
    ASSERT_TRUE(queue.Push(ReportPath::Reader, a.data(), a.size(), &first));
    EXPECT_TRUE(first) << "the first report of a batch asks for a take";
    ASSERT_TRUE(queue.Push(ReportPath::RawInput, b.data(), b.size(), &first));
    EXPECT_FALSE(first) << "one take per batch";

    CReportQueue::Batch batch;
    queue.TakeAll(batch);
    ASSERT_EQ(batch.entries.size(), 2u);
    EXPECT_EQ(batch.entries[0].path, ReportPath::Reader);
    EXPECT_EQ(std::vector<uint8_t>(batch.Data(batch.entries[0]), batch.Data(batch.entries[0]) + 64), a);
    EXPECT_EQ(batch.entries[1].path, ReportPath::RawInput);
    EXPECT_EQ(std::vector<uint8_t>(batch.Data(batch.entries[1]), batch.Data(batch.entries[1]) + 10), b);

    ASSERT_TRUE(queue.Push(ReportPath::Reader, c.data(), c.size(), &first));
    EXPECT_TRUE(first) << "after a take the next report asks again";
    queue.TakeAll(batch);  // the old batch is cleared first
    ASSERT_EQ(batch.entries.size(), 1u);
    EXPECT_EQ(batch.Data(batch.entries[0])[0], 3);

    // Full: the report is dropped and counted, nothing that was queued is lost.
    for (size_t i = 0; i < CReportQueue::kMaxReports; ++i)
        ASSERT_TRUE(queue.Push(ReportPath::Reader, c.data(), c.size(), nullptr));
    EXPECT_FALSE(queue.Push(ReportPath::Reader, c.data(), c.size(), nullptr));
    EXPECT_FALSE(queue.Push(ReportPath::Reader, c.data(), c.size(), nullptr));
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.HighWater(), CReportQueue::kMaxReports);
    queue.TakeAll(batch);
    EXPECT_EQ(batch.entries.size(), CReportQueue::kMaxReports);
    queue.Clear();
    queue.TakeAll(batch);
    EXPECT_TRUE(batch.entries.empty());
}

class QueuedHandoverTest : public WindowFactsTest {};

// The window is busy and takes nothing for a while: the reader goes on reading every report the frame
// sends, and once the window takes them they are applied, all of them, in order.
TEST_F(QueuedHandoverTest, TheReaderNeverWaitsForTheWindow) {
    SimFrameConfig c;
    c.xBoards = 3;
    c.yBoards = 2;
    c.channelsPerBoard = 64;
    c.scanIntervalMs = 10;
    CSimulatedTransport transport({c}, true);
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    link.SetSleepForTests([](int) {});
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));

    transport.AdvanceMs(10 * 10 - 1);  // ten scans fall due at once
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transport.ReportsDelivered(0) < 10 * perScan && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(transport.ReportsDelivered(0), 10 * perScan) << "read while nothing was applied";
    EXPECT_EQ(link.CompleteScans(), 0u);
    EXPECT_EQ(host.Queued(), 1u) << "one posted call for the whole batch";

    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() == 10; }));
    EXPECT_EQ(host.redraws, 10);
    EXPECT_EQ(link.DroppedReports(), 0u);
    const auto expected =
        transport.Scheduled(0, CSimulatedTransport::Stream::Reader, ReportPath::Reader, 10 * perScan);
    const auto got = host.ReaderReportsWithData();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i].bytes) << i;
    link.Shutdown();
}

// The simulated frame holds at most 64 unread reports, as the kernel does: a reader that stops reading
// while the frame streams finds the 64 oldest and loses the rest, and a reader that keeps up loses none.
TEST_F(QueuedHandoverTest, TheKernelsQueueDropsWhatAReaderThatFallsBehindDidNotTake) {
    SimFrameConfig c;
    c.scanIntervalMs = 20;
    c.reportsPerSecond = 2000;  // slow enough that a reader under a sanitizer keeps up
    CSimulatedTransport transport({c});
    CDeviceTestHost host;
    CDeviceLink link(transport, host);
    host.Attach(link);
    ASSERT_EQ(link.SetDeviceMode(6), 1);
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));

    // A reader that keeps up: every report the frame sent reaches the model, in order.
    ASSERT_TRUE(host.PumpUntil([&] { return link.CompleteScans() >= 20; }));
    EXPECT_EQ(transport.ReportsDropped(0), 0u);
    const auto kept = host.ReaderReportsWithData();
    const auto sent =
        transport.Scheduled(0, CSimulatedTransport::Stream::Reader, ReportPath::Reader, kept.size());
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], sent[i].bytes) << i;

    // The reader stops; the frame goes on streaming into the handle for a while.
    link.StopReader();
    link.Shutdown();
    host.Pump();
    const uint64_t before = transport.ReportsDelivered(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::vector<uint8_t>> late;
    std::array<uint8_t, 64> buffer{};
    while (late.size() < CSimulatedTransport::kHidrawQueue + 1 && link.Device().Read(buffer.data()))
        late.emplace_back(buffer.begin(), buffer.end());
    ASSERT_EQ(late.size(), CSimulatedTransport::kHidrawQueue + 1);
    const auto all = transport.Scheduled(0, CSimulatedTransport::Stream::Reader, ReportPath::Reader,
                                         size_t(before) + 20 * perScan);
    for (size_t i = 0; i < CSimulatedTransport::kHidrawQueue; ++i)
        ASSERT_EQ(late[i], all[size_t(before) + i].bytes) << "the 64 oldest unread are kept, in order: " << i;
    EXPECT_GT(transport.ReportsDropped(0), 5 * perScan) << "about 300 ms of reports found the queue full";
    EXPECT_NE(late[CSimulatedTransport::kHidrawQueue],
              all[size_t(before) + CSimulatedTransport::kHidrawQueue].bytes)
        << "the next report read is a later one: the ones between were dropped";
    link.CloseDevice();
}

}  // namespace
