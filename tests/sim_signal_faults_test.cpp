#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "model/ReportStream.h"
#include "protocol/SignalReports.h"
#include "simulator/FrameEngine.h"
#include "simulator/ScanGenerator.h"
#include "tests/support/FactsFixture.h"
#include "tests/support/JudgedShape.h"

// The shapes the simulated frame lays over its generated levels, seen as the tool sees them: through the
// report stream that builds each scan.
namespace {

class SimFaultShapes : public WindowFactsTest {};

scan::ScanShape Shape() { return SmallFrame(1000, 7, "healthy"); }

// The levels of one scan as the report stream received them: [side][board][channel].
using Levels = std::vector<std::vector<std::vector<int>>>;

struct Received {
    bool complete = false;
    Levels levels;
};

Received Receive(const scan::ScanShape& shape, int scanNumber) {
    CReportStream stream;
    Received out;
    for (const LoggedReport& r : scan::BuildScan(shape, ReportPath::Reader, scanNumber))
        stream.Apply(ReportPath::Reader, r.bytes.data(), r.bytes.size());
    if (!stream.m_pSignalFrame) return out;
    const CSignalFrame& f = *stream.m_pSignalFrame;
    out.complete = f.IsComplete();
    out.levels.resize(2);
    for (int side = 0; side < 2; ++side)
        for (const auto& board : side == 0 ? f.m_arrXBoards : f.m_arrYBoards) {
            std::vector<int> row;
            for (const CAD& bar : board->m_arrBars) row.push_back(bar.m_nLevel);
            out.levels[size_t(side)].push_back(row);
        }
    return out;
}

TEST_F(SimFaultShapes, LevelsTakeEachShapeWhereTheConfigurationPutsIt) {
    scan::ScanShape healthy = Shape();
    scan::ScanShape shape = Shape();
    SimSignalFaults& f = shape.faults;
    f.deadChannels = {{0, 0, 0, 0}, {0, 2, 63, 0}};  // a board's first and last channel
    f.lowRuns = {{1, 0, 10, 12, 20}};
    f.deadBoards = {{1, 1}};
    f.flickering = {{0, 1, 30, 5}};
    for (int scanNumber = 0; scanNumber < 12; ++scanNumber) {
        SCOPED_TRACE(scanNumber);
        const Received got = Receive(shape, scanNumber);
        ASSERT_TRUE(got.complete);
        const auto& x = got.levels[0];
        const auto& y = got.levels[1];
        for (const int level : {x[0][0], x[2][63]}) EXPECT_LE(level, 10);  // 0-1 % of 1000
        for (int ch = 0; ch < 64; ++ch) EXPECT_LE(y[1][size_t(ch)], 10);
        for (int ch = 10; ch <= 12; ++ch)
            EXPECT_EQ(y[0][size_t(ch)], scan::GeneratedLevel(healthy, scanNumber, 1, 0, ch) * 20 / 100);
        // Untouched neighbours keep the profile's level.
        for (const auto& [side, board, ch] :
             {std::tuple{0, 0, 1}, {0, 2, 62}, {1, 0, 9}, {1, 0, 13}, {0, 1, 29}})
            EXPECT_EQ(got.levels[size_t(side)][size_t(board)][size_t(ch)],
                      scan::GeneratedLevel(healthy, scanNumber, side, board, ch));
    }
    // The flickering channel is low (5 %) in exactly one scan of each pair, which one at random, and at its
    // own level in the other.
    bool lowFirst = false, lowSecond = false;
    for (int pair = 0; pair < 20; ++pair) {
        const int a = scan::GeneratedLevel(shape, 2 * pair, 0, 1, 30);
        const int b = scan::GeneratedLevel(shape, 2 * pair + 1, 0, 1, 30);
        const int ownA = scan::GeneratedLevel(healthy, 2 * pair, 0, 1, 30);
        const int ownB = scan::GeneratedLevel(healthy, 2 * pair + 1, 0, 1, 30);
        EXPECT_TRUE((a == 50 && b == ownB) || (b == 50 && a == ownA)) << pair << ": " << a << " " << b;
        lowFirst = lowFirst || (a == 50 && b != 50);
        lowSecond = lowSecond || (b == 50 && a != 50);
    }
    EXPECT_TRUE(lowFirst && lowSecond);
}

TEST_F(SimFaultShapes, AmbientLightAddsUpToItsShareAndUnsteadiesItsSideOnly) {
    scan::ScanShape healthy = Shape();
    scan::ScanShape shape = Shape();
    shape.faults.ambientPercent[1] = 40;
    int saturated = 0, raised = 0, samples = 0;
    for (int scanNumber = 0; scanNumber < 10; ++scanNumber)
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 64; ++ch) {
                const int base = scan::GeneratedLevel(healthy, scanNumber, 1, b, ch);
                const int lit = scan::GeneratedLevel(shape, scanNumber, 1, b, ch);
                EXPECT_GE(lit, base);
                EXPECT_LE(lit, std::min(1000, base + 400));
                saturated += lit == 1000 ? 1 : 0;
                raised += lit > base ? 1 : 0;
                ++samples;
                EXPECT_EQ(scan::GeneratedLevel(shape, scanNumber, 0, b, ch),
                          scan::GeneratedLevel(healthy, scanNumber, 0, b, ch));
            }
    // Strong channels (60-95 %) plus up to 40 % reach the maximum often; nearly every level is raised.
    EXPECT_GT(saturated, samples / 4);
    EXPECT_GT(raised, samples * 9 / 10);
}

TEST_F(SimFaultShapes, MissingBoardsAndLostReportsNeverArrive) {
    scan::ScanShape shape = Shape();
    shape.faults.missingBoards = {{0, 1}};
    const size_t perScan = scan::ReportsPerScan(shape);
    for (int scanNumber = 0; scanNumber < 5; ++scanNumber) {
        const Received got = Receive(shape, scanNumber);
        EXPECT_FALSE(got.complete);
        ASSERT_EQ(got.levels[0].size(), 2u);  // X0 and X2 came, X1 did not
        // Every slot keeps its place, so the pace of the rest does not change: X1's header and 3 bar reports.
        EXPECT_EQ(scan::BuildScanSlots(shape, ReportPath::Reader, scanNumber).size(), perScan);
        EXPECT_EQ(scan::BuildScan(shape, ReportPath::Reader, scanNumber).size(), perScan - 4);
    }

    scan::ScanShape lossy = Shape();
    lossy.faults.lostReportsPercent = 30;
    int incomplete = 0;
    const int scans = 1000;
    for (int scanNumber = 0; scanNumber < scans; ++scanNumber) {
        size_t lost = 0;
        for (size_t i = 0; i < perScan; ++i) {
            if (!scan::ReportLost(lossy, scanNumber, i)) continue;
            ++lost;
            // Only bar data is lost: headers and the end of scan always come, so scans never merge.
            const std::vector<LoggedReport> slots =
                scan::BuildScanSlots(lossy, ReportPath::Reader, scanNumber);
            EXPECT_EQ(slots[i].bytes[1], protocol::kBarData);
        }
        EXPECT_LE(lost, 1u);
        const bool complete = Receive(lossy, scanNumber).complete;
        const std::vector<LoggedReport> arrived = scan::BuildScan(lossy, ReportPath::Reader, scanNumber);
        EXPECT_EQ(arrived.size(), perScan - lost);
        // A scan that lost a bar report still has every board, but one of them holds too few levels.
        EXPECT_TRUE(complete);
        incomplete += lost ? 1 : 0;
    }
    EXPECT_NEAR(incomplete, scans * 30 / 100, scans / 20);
}

TEST_F(SimFaultShapes, TheEngineSkipsLostReportsAndKeepsThePace) {
    SimFrameConfig config;
    config.signal.missingBoards = {{1, 0}};
    const CFrameEngine engine(config, true);
    const scan::ScanShape shape = scan::ShapeOf(config);
    const size_t perScan = scan::ReportsPerScan(shape);
    std::set<size_t> lostSlots;
    double lastDue = -1;
    for (size_t k = 0; k < perScan; ++k) {
        const CFrameEngine::Entry e = engine.EntryAt(CFrameEngine::Stream::Reader, k);
        EXPECT_EQ(e.lost, engine.TimingAt(CFrameEngine::Stream::Reader, k).lost);
        if (e.lost) lostSlots.insert(k);
        EXPECT_GT(e.dueMs, lastDue);
        lastDue = e.dueMs;
    }
    // Y0 comes after the three X boards: its header and three bar reports.
    EXPECT_EQ(lostSlots, (std::set<size_t>{12, 13, 14, 15}));
}

}  // namespace
