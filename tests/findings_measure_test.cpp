// The two figures the findings must hold, printed: no finding at all over 1,000 sound simulated frames of
// random layouts, levels and noise; and each kind found, at its place, in at least 99 % of 200 random
// placements. Fixed seeds: the figures are the same on every run.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "judge/Findings.h"
#include "model/BoardName.h"
#include "tests/support/FactsFixture.h"
#include "tests/support/JudgedShape.h"

namespace {

class FindingsMeasure : public WindowFactsTest {};

// Draws from a generator whose sequence the standard fixes (unlike the distributions).
struct Draw {
    std::mt19937 gen;
    explicit Draw(uint32_t seed) : gen(seed) {}
    int operator()(int lo, int hi) { return lo + int(gen() % uint32_t(hi - lo + 1)); }
};

// A sound frame of random layout and levels: 1-6 boards a side, 16-128 channels a board, a maximum of
// 500-4095, its own seed for the levels and the noise.
scan::ScanShape RandomSound(Draw& d) {
    scan::ScanShape s;
    s.xBoards = d(1, 6);
    s.yBoards = d(1, 6);
    s.channelsPerBoard = d(16, 128);
    s.maxSignal = d(500, 4095);
    s.seed = uint32_t(d(0, 1 << 30));
    s.profile = "sound";
    return s;
}

struct Placement {
    scan::ScanShape shape;
    int scans = 10;
    std::string expected;  // "deadChannel X0 5"
};

struct Kind {
    const char* name;
    std::function<Placement(Draw&)> place;
};

TEST_F(FindingsMeasure, NoFalseFindingAndEachKindFound) {
    Draw d(20261218);
    int frames = 0, falseFindings = 0;
    for (; frames < 1000; ++frames) {
        const scan::ScanShape shape = RandomSound(d);
        for (const Finding& f : Diagnose(JudgeGenerated(shape, 10), true)) {
            ++falseFindings;
            ADD_FAILURE() << "sound frame " << frames << ": " << FindingKey(f.kind) << " " << f.Where()
                          << " (" << f.Evidence() << ")";
        }
    }
    std::printf("no false finding: %d findings over %d sound frames (10 judged scans each)\n", falseFindings,
                frames);
    EXPECT_EQ(falseFindings, 0);

    auto side = [&](Draw& r, const scan::ScanShape& s, int& sideIndex, int& board) {
        sideIndex = r(0, 1);
        board = r(0, (sideIndex == 0 ? s.xBoards : s.yBoards) - 1);
    };
    const std::vector<Kind> kinds = {
        {"deadChannel",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             int s = 0, b = 0;
             side(r, p.shape, s, b);
             const int ch = r(0, p.shape.channelsPerBoard - 1);
             p.shape.faults.deadChannels = {{s, b, ch}};
             p.expected = "deadChannel " + BoardName(s, b) + " " + std::to_string(ch + 1);
             return p;
         }},
        {"lowRun",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             int s = 0, b = 0;
             side(r, p.shape, s, b);
             const int length = r(2, p.shape.channelsPerBoard / 2);
             const int first = r(0, p.shape.channelsPerBoard - length);
             p.shape.faults.lowRuns = {{s, b, first, first + length - 1, r(5, 25)}};
             p.expected = "lowRun " + BoardName(s, b) + " " + std::to_string(first + 1) + "-" +
                          std::to_string(first + length);
             return p;
         }},
        {"deadBoard",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             int s = 0, b = 0;
             side(r, p.shape, s, b);
             p.shape.faults.deadBoards = {{s, b}};
             p.expected = "deadBoard " + BoardName(s, b);
             return p;
         }},
        {"missingBoard",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             int s = 0, b = 0;
             side(r, p.shape, s, b);
             p.shape.faults.missingBoards = {{s, b}};
             // Without X0, whose header opens every scan, no scan ends: X0 is named; any other board is
             // missing from scans that end, which cannot tell which board it was.
             p.expected = s == 0 && b == 0 ? "missingBoard X0" : "missingBoard frame";
             return p;
         }},
        {"flickeringChannel",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             int s = 0, b = 0;
             side(r, p.shape, s, b);
             const int ch = r(0, p.shape.channelsPerBoard - 1);
             p.shape.faults.flickering = {{s, b, ch, r(0, 10)}};
             p.expected = "flickeringChannel " + BoardName(s, b) + " " + std::to_string(ch + 1);
             return p;
         }},
        {"ambientLight",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             const int s = r(0, 1);
             p.shape.faults.ambientPercent[s] = r(25, 100);
             p.expected = std::string("ambientLight side ") + (s == 0 ? "X" : "Y");
             return p;
         }},
        {"lostReports",
         [&](Draw& r) {
             Placement p{RandomSound(r), 10, ""};
             p.shape.faults.lostReportsPercent = r(25, 60);
             p.scans = 30;
             p.expected = "lostReports frame";
             return p;
         }},
    };
    for (const Kind& k : kinds) {
        int found = 0, others = 0;
        const int placements = 200;
        for (int n = 0; n < placements; ++n) {
            const Placement p = k.place(d);
            bool hit = false;
            for (const Finding& f : Diagnose(JudgeGenerated(p.shape, p.scans), true)) {
                const std::string named = std::string(FindingKey(f.kind)) + " " + f.Where();
                if (named == p.expected)
                    hit = true;
                else
                    ++others;
            }
            found += hit ? 1 : 0;
            if (!hit) {
                const Judgement j = JudgeGenerated(p.shape, p.scans);
                ADD_FAILURE() << k.name << " missed: " << p.expected << " (" << p.shape.xBoards << " x "
                              << p.shape.yBoards << " boards, judged " << j.scansJudged << ", set aside "
                              << j.SetAsideTotal() << ")";
            }
        }
        std::printf("detection %-18s %d of %d placements (%.1f %%), %d other findings\n", k.name, found,
                    placements, 100.0 * found / placements, others);
        EXPECT_GE(found * 100, placements * 99) << k.name;
        EXPECT_EQ(others, 0) << k.name;
    }
}

}  // namespace
