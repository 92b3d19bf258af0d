// Each kind of finding from simulated frames that show it: found at the right place (a board's first and
// last channel, runs of 2, 3 and many, across two boards), two faults on one frame, and nothing where the
// frame is sound.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "judge/Compare.h"
#include "judge/Findings.h"
#include "tests/support/FactsFixture.h"
#include "tests/support/JudgedShape.h"

namespace {

class FindingsTable : public WindowFactsTest {};

scan::ScanShape Sound() { return SmallFrame(2896, 11, "sound"); }

// "deadChannel X0 1": what a case expects, one per finding, in the order found.
std::vector<std::string> Named(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(std::string(FindingKey(f.kind)) + " " + f.Where());
    return out;
}

struct Case {
    const char* name;
    std::function<void(SimSignalFaults&)> faults;
    std::vector<std::string> expected;
    int scans = 10;
};

TEST_F(FindingsTable, EachKindAtItsPlace) {
    const std::vector<Case> cases = {
        {"sound frame", [](SimSignalFaults&) {}, {}},
        {"dead channel, a board's first",
         [](SimSignalFaults& f) {
             f.deadChannels = {{0, 0, 0}};
         },
         {"deadChannel X0 1"}},
        {"dead channel, a board's last",
         [](SimSignalFaults& f) {
             f.deadChannels = {{0, 1, 63}};
         },
         {"deadChannel X1 64"}},
        {"dead channel, the last of the side",
         [](SimSignalFaults& f) {
             f.deadChannels = {{1, 1, 63}};
         },
         {"deadChannel Y1 64"}},
        {"two dead channels apart",
         [](SimSignalFaults& f) {
             f.deadChannels = {{1, 0, 10}, {1, 0, 12}};
         },
         {"deadChannel Y0 11", "deadChannel Y0 13"}},
        {"run of 2",
         [](SimSignalFaults& f) {
             f.lowRuns = {{0, 0, 9, 10, 20}};
         },
         {"lowRun X0 10-11"}},
        {"run of 3 at a board's first",
         [](SimSignalFaults& f) {
             f.lowRuns = {{1, 1, 0, 2, 20}};
         },
         {"lowRun Y1 1-3"}},
        {"run of 3 at a board's last",
         [](SimSignalFaults& f) {
             f.lowRuns = {{0, 2, 61, 63, 20}};
         },
         {"lowRun X2 62-64"}},
        {"many channels",
         [](SimSignalFaults& f) {
             f.lowRuns = {{0, 2, 4, 39, 10}};
         },
         {"lowRun X2 5-40"}},
        {"run to the noise floor",
         [](SimSignalFaults& f) {
             f.deadChannels = {{0, 0, 20}, {0, 0, 21}};
         },
         {"lowRun X0 21-22"}},
        {"run across two boards",
         [](SimSignalFaults& f) {
             f.lowRuns = {{0, 0, 62, 63, 20}, {0, 1, 0, 1, 20}};
         },
         {"lowRun X0 63 - X1 2"}},
        {"dead board",
         [](SimSignalFaults& f) {
             f.deadBoards = {{0, 1}};
         },
         {"deadBoard X1"}},
        {"dead board, the side's last",
         [](SimSignalFaults& f) {
             f.deadBoards = {{1, 1}};
         },
         {"deadBoard Y1"}},
        {"dead board beside a dead channel of the next",
         [](SimSignalFaults& f) {
             f.deadBoards = {{0, 0}};
             f.deadChannels = {{0, 1, 0}};
         },
         {"deadBoard X0", "deadChannel X1 1"}},
        {"missing board",
         [](SimSignalFaults& f) {
             f.missingBoards = {{1, 0}};
         },
         {"missingBoard frame"}},
        {"missing board X0: no scan ends",
         [](SimSignalFaults& f) {
             f.missingBoards = {{0, 0}};
         },
         {"missingBoard X0"}},
        {"flickering, a board's first",
         [](SimSignalFaults& f) {
             f.flickering = {{0, 2, 0, 5}};
         },
         {"flickeringChannel X2 1"}},
        {"flickering, a board's last",
         [](SimSignalFaults& f) {
             f.flickering = {{1, 0, 63, 5}};
         },
         {"flickeringChannel Y0 64"}},
        {"ambient light over X",
         [](SimSignalFaults& f) { f.ambientPercent[0] = 50; },
         {"ambientLight side X"}},
        {"ambient light over Y, weak",
         [](SimSignalFaults& f) { f.ambientPercent[1] = 25; },
         {"ambientLight side Y"}},
        {"lost reports", [](SimSignalFaults& f) { f.lostReportsPercent = 30; }, {"lostReports frame"}, 40},
        {"two faults on one frame",
         [](SimSignalFaults& f) {
             f.deadChannels = {{0, 0, 4}};
             f.lowRuns = {{1, 1, 19, 24, 15}};
         },
         {"deadChannel X0 5", "lowRun Y1 20-25"}},
        {"flicker and a run on one board",
         [](SimSignalFaults& f) {
             f.flickering = {{0, 1, 30, 0}};
             f.lowRuns = {{0, 1, 40, 42, 20}};
         },
         {"flickeringChannel X1 31", "lowRun X1 41-43"}},
        {"ambient light on one side, a dead channel on the other",
         [](SimSignalFaults& f) {
             f.ambientPercent[1] = 60;
             f.deadChannels = {{0, 2, 33}};
         },
         {"deadChannel X2 34", "ambientLight side Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan::ScanShape shape = Sound();
        c.faults(shape.faults);
        const Judgement j = JudgeGenerated(shape, c.scans);
        EXPECT_EQ(Named(Diagnose(j, true)), c.expected);
    }
}

// The evidence carries the figures that show each shape.
TEST_F(FindingsTable, EvidenceInFigures) {
    scan::ScanShape shape = Sound();
    shape.faults.deadChannels = {{0, 0, 5}};
    shape.faults.flickering = {{1, 0, 7, 5}};
    shape.faults.ambientPercent[0] = 0;
    const std::vector<Finding> found = Diagnose(JudgeGenerated(shape, 10));
    ASSERT_EQ(found.size(), 2u);
    const Finding& dead = found[0];
    ASSERT_TRUE(dead.level && dead.neighbours);
    EXPECT_LE(dead.level->Percent(), 1.0);        // the noise floor, 0-1 %
    EXPECT_GE(dead.neighbours->Percent(), 35.0);  // the sound profile's range
    EXPECT_FALSE(dead.cause.empty());
    EXPECT_FALSE(dead.action.empty());
    const Finding& flicker = found[1];
    ASSERT_TRUE(flicker.spread);
    EXPECT_GE(flicker.spread->Percent(), 30.0);  // from 35 % or more down to 5 %
    EXPECT_NE(dead.Evidence().find("neighbours"), std::string::npos);

    scan::ScanShape lossy = Sound();
    lossy.faults.lostReportsPercent = 50;
    const std::vector<Finding> lost = Diagnose(JudgeGenerated(lossy, 40));
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_TRUE(lost[0].setAside);
    EXPECT_GT(lost[0].setAside->Percent(), 30.0);
    EXPECT_LT(lost[0].setAside->Percent(), 70.0);
}

// Where the shapes are not there, nothing is said: a lone lowered channel is the check's weak list, not a
// fault shape; one judged pair of scans cannot tell a flicker.
TEST_F(FindingsTable, BelowTheThresholdsNothingIsFound) {
    scan::ScanShape lone = Sound();
    lone.faults.lowRuns = {{0, 0, 9, 9, 20}};
    EXPECT_TRUE(Diagnose(JudgeGenerated(lone, 10)).empty());

    scan::ScanShape flicker = Sound();
    flicker.faults.flickering = {{0, 1, 4, 10}};
    EXPECT_TRUE(Diagnose(JudgeGenerated(flicker, 2)).empty());
    EXPECT_EQ(Named(Diagnose(JudgeGenerated(flicker, 3))),
              std::vector<std::string>{"flickeringChannel X1 5"});
}

// The set-aside scans at the edges of their shares: 10 % lost (and at least 2 scans), half of them
// missing a board.
TEST_F(FindingsTable, SetAsideSharesAtTheirEdges) {
    struct Row {
        int judged;
        uint64_t incomplete, missing, dropped, refused;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {19, 1, 0, 0, 0, {}},                     // 5 %
        {9, 1, 0, 0, 0, {}},                      // 10 %, but one scan
        {18, 1, 0, 1, 0, {"lostReports frame"}},  // 10 %, 2 scans
        {19, 0, 0, 0, 5, {}},                     // a refused board is the frame's, not the link's
        {17, 1, 1, 0, 0, {"lostReports frame"}},  // an occasional missing board counts as lost
        {5, 0, 5, 0, 0, {"missingBoard frame"}},  // half
        {0, 0, 3, 0, 0, {"missingBoard frame"}},  // every scan
        {6, 0, 5, 0, 0, {"lostReports frame"}},   // under half
        {0, 0, 0, 0, 0, {}},                      // nothing ended, nothing came
    };
    for (const Row& r : rows) {
        Judgement j;
        j.maxSignal = 1000;
        j.scansJudged = r.judged;
        j.setAside[size_t(SetAsideReason::IncompleteBoard)] = r.incomplete;
        j.setAside[size_t(SetAsideReason::MissingBoard)] = r.missing;
        j.setAside[size_t(SetAsideReason::ReportsDropped)] = r.dropped;
        j.setAside[size_t(SetAsideReason::RefusedBoard)] = r.refused;
        EXPECT_EQ(Named(Diagnose(j)), r.expected) << r.judged << " judged";
    }
}

// Levels at the thresholds' edges, exactly: a channel's median at 3 % is not at its floor, a neighbour
// median at 40 % is healthy, a spread of 20 % is a jump.
TEST_F(FindingsTable, LevelThresholdsAreExact) {
    auto side = [](std::vector<int32_t> median, std::vector<int32_t> spread = {}) {
        Judgement j;
        j.maxSignal = 1000;
        j.scansJudged = 10;
        BoardLevels b;
        b.median = median;
        b.min = median;
        b.max = median;
        for (size_t i = 0; i < spread.size(); ++i) b.max[i] += spread[i];
        j.boards.push_back(b);
        return Named(Diagnose(j));
    };
    const std::vector<int32_t> healthy(12, 800);
    auto with = [&](size_t at, int32_t level, std::vector<int32_t> base) {
        base[at] = level;
        return base;
    };
    EXPECT_EQ(side(with(5, 29, healthy)), std::vector<std::string>{"deadChannel X0 6"});
    EXPECT_TRUE(side(with(5, 30, healthy)).empty());
    const std::vector<int32_t> dim(12, 400), dimmer(12, 399);
    EXPECT_EQ(side(with(0, 0, dim)), std::vector<std::string>{"deadChannel X0 1"});
    EXPECT_TRUE(side(with(0, 0, dimmer)).empty());
    std::vector<int32_t> run = with(10, 249, with(11, 249, healthy));
    EXPECT_EQ(side(run), std::vector<std::string>{"lowRun X0 11-12"});
    EXPECT_TRUE(side(with(10, 250, run)).empty());
    std::vector<int32_t> jump(12, 0);
    jump[3] = 200;
    EXPECT_EQ(side(healthy, jump), std::vector<std::string>{"flickeringChannel X0 4"});
    jump[3] = 199;
    EXPECT_TRUE(side(healthy, jump).empty());
}

// Against a baseline: each fallen group's shape, and whether it went to the noise floor (a failure, an
// object) or was lowered (dirt, ageing), which changes the likely cause.
TEST_F(FindingsTable, WhatFellAgainstABaselineAndWhy) {
    auto judged = [](std::vector<std::vector<int32_t>> boards) {
        Judgement j;
        j.maxSignal = 1000;
        j.scansJudged = 10;
        for (size_t b = 0; b < boards.size(); ++b) {
            BoardLevels levels;
            levels.index = int(b);
            levels.min = levels.median = levels.max = boards[b];
            j.boards.push_back(levels);
        }
        return j;
    };
    const std::vector<int32_t> strong(8, 800);
    auto with = [&](std::vector<int32_t> board, size_t first, size_t last, int32_t level) {
        for (size_t i = first; i <= last; ++i) board[i] = level;
        return board;
    };
    struct Row {
        const char* name;
        std::vector<std::vector<int32_t>> b;
        std::string expected;  // kind, where, and a word of the cause
        std::string cause;
    };
    const std::vector<Row> rows = {
        {"a channel to its floor", {with(strong, 2, 2, 10), strong}, "channelFell X0 3", "failed"},
        {"a channel lowered", {with(strong, 2, 2, 400), strong}, "channelFell X0 3", "weakening"},
        {"a run lowered", {with(strong, 1, 3, 300), strong}, "runFell X0 2-4", "dirt on the bezel"},
        {"a run to its floor", {with(strong, 1, 3, 0), strong}, "runFell X0 2-4", "object or tape"},
        {"a board to its floor", {strong, with(strong, 0, 7, 5)}, "boardFell X1", "receiver board"},
        {"a board lowered", {strong, with(strong, 0, 7, 400)}, "boardFell X1", "dirt along the board"},
        {"a board gone", {strong}, "boardFell X1", "receiver board"},
    };
    const Judgement a = judged({strong, strong});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Judgement b = judged(r.b);
        const Comparison c = CompareJudgements(a, b, Share{20, 100});
        const std::vector<Finding> found = DiagnoseFall(c, b);
        ASSERT_EQ(Named(found), std::vector<std::string>{r.expected});
        EXPECT_NE(found[0].cause.find(r.cause), std::string::npos) << found[0].cause;
        EXPECT_FALSE(found[0].action.empty());
        // How far it has gone: the largest fall, unless the channels are gone from B.
        EXPECT_EQ(found[0].fall.has_value(), r.b.size() == 2);
    }
}

}  // namespace
