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

TEST(ReportQueueTest, BatchesInArrivalOrderAndOverflowCounted) {
    CReportQueue queue;
    const auto a = Report(1, 64), b = Report(2, 10), c = Report(3, 64);
    EXPECT_EQ(queue.Push(ReportPath::Reader, a.data(), a.size()), CReportQueue::Handover::Arm);
    EXPECT_EQ(queue.Push(ReportPath::RawInput, b.data(), b.size()), CReportQueue::Handover::None);

    CReportQueue::Batch batch;
    queue.TakeAll(batch);
    ASSERT_EQ(batch.entries.size(), 2u);
    EXPECT_EQ(batch.entries[0].path, ReportPath::Reader);
    EXPECT_EQ(std::vector<uint8_t>(batch.Data(batch.entries[0]), batch.Data(batch.entries[0]) + 64), a);
    EXPECT_EQ(batch.entries[1].path, ReportPath::RawInput);
    EXPECT_EQ(std::vector<uint8_t>(batch.Data(batch.entries[1]), batch.Data(batch.entries[1]) + 10), b);

    EXPECT_EQ(queue.Push(ReportPath::Reader, c.data(), c.size()), CReportQueue::Handover::Arm)
        << "after a take the next report begins a new batch";
    queue.TakeAll(batch);  // the old batch is cleared first
    ASSERT_EQ(batch.entries.size(), 1u);
    EXPECT_EQ(batch.Data(batch.entries[0])[0], 3);

    // Full: the report is dropped and counted, nothing that was queued is lost.
    for (size_t i = 0; i < CReportQueue::kMaxReports; ++i)
        ASSERT_NE(queue.Push(ReportPath::Reader, c.data(), c.size()), CReportQueue::Handover::Dropped);
    EXPECT_EQ(queue.Push(ReportPath::Reader, c.data(), c.size()), CReportQueue::Handover::Dropped);
    EXPECT_EQ(queue.Push(ReportPath::Reader, c.data(), c.size()), CReportQueue::Handover::Dropped);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.HighWater(), CReportQueue::kMaxReports);
    queue.TakeAll(batch);
    EXPECT_EQ(batch.entries.size(), CReportQueue::kMaxReports);
    queue.Clear();
    queue.TakeAll(batch);
    EXPECT_TRUE(batch.entries.empty());
}

// When a batch is announced: never per report, at the latest when its first report has waited the batch
// interval (by a later report, or by the timer), and at once for an end of scan unless the last
// announcement is more recent than the interval. Times in µs from the first push.
TEST(ReportQueueTest, AnnouncesEachBatchOnceByItsDeadlineOrAtTheEndOfAScan) {
    using H = CReportQueue::Handover;
    enum Op { Bar, End, EndWithoutId, RawEnd, Due, Take };
    struct Step {
        int atUs;
        Op op;
        H pushed;        // for the pushes
        bool announced;  // for Due: whether the timer announced the batch
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const int kI =
        int(std::chrono::duration_cast<std::chrono::microseconds>(CReportQueue::kBatchInterval).count());
    const Case cases[] = {
        {"reports join the batch the first one began; the timer announces it once, at its deadline",
         {{0, Bar, H::Arm, false},
          {100, Bar, H::None, false},
          {kI - 1, Due, H::None, false},
          {kI, Due, H::None, true},
          {kI + 1, Due, H::None, false},
          {kI + 2, Bar, H::None, false}}},
        {"a batch that keeps filling is announced by the report that finds it due",
         {{0, Bar, H::Arm, false}, {kI / 2, Bar, H::None, false}, {kI, Bar, H::Announce, false}}},
        {"an end of scan is announced at once when no announcement was made for an interval",
         {{0, Bar, H::Arm, false}, {10, End, H::Announce, false}, {20, Bar, H::None, false}}},
        {"an end of scan on the raw-input path likewise; on the reader path it needs the report id",
         {{0, EndWithoutId, H::Arm, false}, {10, RawEnd, H::Announce, false}}},
        {"an end of scan soon after an announcement waits for its batch's deadline",
         {{0, End, H::Announce, false},
          {1, Take, H::None, false},
          {kI / 2, End, H::Arm, false},
          {kI / 2 + kI - 1, Due, H::None, false},
          {kI / 2 + kI, Due, H::None, true}}},
        {"nothing queued: the timer announces nothing",
         {{0, Due, H::None, false}, {kI, Due, H::None, false}}},
    };
    const auto bar = Report(0xFA, 64);
    const auto end = protocol::EndOfScan();
    auto endWithoutId = end;
    endWithoutId[0] = 0x01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CReportQueue queue;
        CReportQueue::Batch batch;
        const auto t0 = CReportQueue::Clock::now();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.atUs);
            const auto at = t0 + std::chrono::microseconds(s.atUs);
            switch (s.op) {
                case Bar:
                    EXPECT_EQ(queue.Push(ReportPath::Reader, bar.data(), bar.size(), at), s.pushed);
                    break;
                case End:
                    EXPECT_EQ(queue.Push(ReportPath::Reader, end.data(), end.size(), at), s.pushed);
                    break;
                case EndWithoutId:
                    EXPECT_EQ(queue.Push(ReportPath::Reader, endWithoutId.data(), end.size(), at), s.pushed);
                    break;
                case RawEnd:
                    EXPECT_EQ(queue.Push(ReportPath::RawInput, endWithoutId.data(), end.size(), at),
                              s.pushed);
                    break;
                case Due:
                    EXPECT_EQ(queue.AnnounceIfDue(at), s.announced);
                    break;
                case Take:
                    queue.TakeAll(batch);
                    break;
            }
        }
    }
}

// The window sets the interval to its display's refresh: deadlines and the end of scan's wait follow it,
// within 1 to 100 ms.
TEST(ReportQueueTest, TheBatchIntervalIsTheOneSet) {
    using H = CReportQueue::Handover;
    const auto bar = Report(0xFA, 64);
    const auto end = protocol::EndOfScan();
    struct Case {
        int setUs, expectUs;
    };
    for (const Case c : {Case{8000, 8000}, Case{6944, 6944}, Case{100, 1000}, Case{500000, 100000}}) {
        SCOPED_TRACE(c.setUs);
        CReportQueue queue;
        EXPECT_EQ(queue.BatchInterval(), CReportQueue::kBatchInterval);
        queue.SetBatchInterval(std::chrono::microseconds(c.setUs));
        EXPECT_EQ(queue.BatchInterval().count(), c.expectUs);
        const auto t0 = CReportQueue::Clock::now();
        auto at = [&](int us) { return t0 + std::chrono::microseconds(us); };
        EXPECT_EQ(queue.Push(ReportPath::Reader, end.data(), end.size(), at(0)), H::Announce);
        CReportQueue::Batch batch;
        queue.TakeAll(batch);
        EXPECT_EQ(queue.Push(ReportPath::Reader, bar.data(), bar.size(), at(0)), H::Arm);
        CReportQueue::Clock::time_point due;
        ASSERT_TRUE(queue.Deadline(&due));
        EXPECT_EQ(due, at(c.expectUs)) << "a batch right after an announcement waits an interval from it";
        EXPECT_EQ(queue.Push(ReportPath::Reader, end.data(), end.size(), at(c.expectUs - 1)), H::None)
            << "an end of scan within the interval waits too";
        EXPECT_FALSE(queue.AnnounceIfDue(at(c.expectUs - 1)));
        EXPECT_TRUE(queue.AnnounceIfDue(at(c.expectUs)));
    }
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
    // The batch is announced within its interval (the scans' ends come faster than that), then no more.
    while (host.Queued() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(5 * CReportQueue::kBatchInterval);
    EXPECT_EQ(host.Queued(), 1u) << "one posted call for the whole batch";
    EXPECT_EQ(link.HandOvers(), 1u);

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
