// How two judgements are compared: exactly at the limit, and one rule for a board that went bad wherever
// its already-low channels sit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "judge/Compare.h"

namespace {

Judgement OneBoard(int32_t maxSignal, std::vector<int32_t> min) {
    BoardLevels b;
    b.min = min;
    b.median = min;
    b.max = std::move(min);
    return JudgementOfFigures(maxSignal, 1, {b});
}

Share Limit(const char* points) {
    const std::optional<Share> limit = ParsePoints(points);
    EXPECT_TRUE(limit.has_value()) << points;
    return limit.value_or(Share{});
}

// A fall of exactly the limit is not beyond it, whatever the maximum: as doubles, 322 -> 122 of 1000 is
// -20.000000000000004 points and was listed as more than 20.
TEST(JudgeCompareTest, AFallOfExactlyTheLimitIsNotListed) {
    struct Case {
        int32_t maxSignal;
        int32_t before, after;
        const char* limit;
        bool listed;
    };
    const Case cases[] = {
        {1000, 322, 122, "20", false},   {1000, 322, 121, "20", true},    {1000, 700, 500, "20", false},
        {4096, 4096, 3276, "20", true},  {4096, 1024, 0, "25", false},    {2896, 2896, 2316, "20.0", true},
        {2896, 2896, 2317, "20", false}, {1000, 573, 448, "12.5", false}, {1000, 573, 447, "12.5", true},
        {100, 37, 7, "30", false},       {65535, 65535, 0, "100", false}, {1000, 900, 0, "0", true},
        {1000, 500, 500, "0", false},
    };
    for (const Case& c : cases) {
        const Comparison result = CompareJudgements(OneBoard(c.maxSignal, {c.before}),
                                                    OneBoard(c.maxSignal, {c.after}), Limit(c.limit));
        ASSERT_EQ(result.changes.size(), 1u);
        EXPECT_EQ(!result.fallen.empty(), c.listed)
            << c.before << " -> " << c.after << " of " << c.maxSignal << ", limit " << c.limit;
    }
    // Each check's own maximum: 50 % of 1000 to 30 % of 2000 is exactly 20 points.
    EXPECT_TRUE(CompareJudgements(OneBoard(1000, {500}), OneBoard(2000, {600}), Limit("20")).fallen.empty());
    EXPECT_FALSE(CompareJudgements(OneBoard(1000, {500}), OneBoard(2000, {599}), Limit("20")).fallen.empty());
}

TEST(JudgeCompareTest, PointsAreReadExactly) {
    EXPECT_EQ(CompareShares(Limit("12.5"), Share{125, 1000}), 0);
    EXPECT_EQ(CompareShares(Limit("020"), Share{1, 5}), 0);
    for (const char* bad : {"", ".", "-1", "1e2", "20 ", "1.2.3", "0.1234567", "nan"})
        EXPECT_FALSE(ParsePoints(bad).has_value()) << bad;
}

// A dead board: every channel that could fall 20 points did; its one channel that was low already could
// not. First, last or in the middle, it is one whole board.
TEST(JudgeCompareTest, ADeadBoardIsOneWholeBoardWhereverItsLowChannelSits) {
    for (size_t low = 0; low < 8; ++low) {
        std::vector<int32_t> before(8, 800), after(8, 100);
        before[low] = 150;
        after[low] = 50;
        const Comparison result =
            CompareJudgements(OneBoard(1000, before), OneBoard(1000, after), Limit("20"));
        ASSERT_EQ(result.fallen.size(), 1u) << "low channel " << low + 1;
        const FallenGroup& g = result.fallen[0];
        EXPECT_EQ(g.kind, FallenGroup::Kind::Board) << "low channel " << low + 1;
        EXPECT_EQ(g.first, 1);
        EXPECT_EQ(g.last, 8);
        EXPECT_EQ(g.fell, 7);
        EXPECT_EQ(CompareShares(g.worst, Share{-700, 1000}), 0);
    }
    // Not most of the board: a run and a channel, as they are.
    std::vector<int32_t> before(8, 800), after(8, 800);
    after[1] = after[2] = after[3] = 100;
    after[6] = 100;
    const Comparison part = CompareJudgements(OneBoard(1000, before), OneBoard(1000, after), Limit("20"));
    ASSERT_EQ(part.fallen.size(), 2u);
    EXPECT_EQ(part.fallen[0].kind, FallenGroup::Kind::Run);
    EXPECT_EQ(part.fallen[0].first, 2);
    EXPECT_EQ(part.fallen[0].last, 4);
    EXPECT_EQ(part.fallen[1].kind, FallenGroup::Kind::Channel);
    EXPECT_EQ(part.fallen[1].first, 7);
}

// What B lacks of A: a whole board, or the channels past B's last.
TEST(JudgeCompareTest, WhatBLacksIsMissing) {
    BoardLevels x0, x1;
    x0.min = x0.median = x0.max = {800, 800, 800, 800};
    x1 = x0;
    x1.index = 1;
    BoardLevels shortX0 = x0;
    shortX0.min = shortX0.median = shortX0.max = {800, 800};
    const Comparison result = CompareJudgements(JudgementOfFigures(1000, 1, {x0, x1}),
                                                JudgementOfFigures(1000, 1, {shortX0}), Limit("20"));
    ASSERT_EQ(result.fallen.size(), 2u);
    EXPECT_TRUE(result.fallen[0].missing);
    EXPECT_EQ(result.fallen[0].kind, FallenGroup::Kind::Run);
    EXPECT_EQ(result.fallen[0].first, 3);
    EXPECT_EQ(result.fallen[0].last, 4);
    EXPECT_TRUE(result.fallen[1].missing);
    EXPECT_EQ(result.fallen[1].kind, FallenGroup::Kind::Board);
    EXPECT_EQ(result.fallen[1].index, 1);
    EXPECT_EQ(result.missingChannels, 6u);
    EXPECT_EQ(result.changes.size(), 2u);
}

}  // namespace
