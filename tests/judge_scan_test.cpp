// How the judge takes one scan that ended, and what it makes of the judged ones: the rules that the
// end-to-end tables on logs cannot reach (reports known to be dropped, boards repeated, out of their
// announced range or refused by the model), and the figures per channel.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "judge/Judge.h"
#include "model/ReportStream.h"
#include "protocol/SignalReports.h"
#include "tests/support/FactsFixture.h"

namespace {

constexpr ReportPath R = ReportPath::Reader;

// One board's header as the scan announces it and the levels it sends.
struct SentBoard {
    int side;
    int index;
    int announced;
    std::vector<int> levels;
};

// The scan as the report stream builds it from the boards' reports (by default 2 X and 2 Y boards
// announced).
std::unique_ptr<CSignalFrame> Scan(const std::vector<SentBoard>& boards, int xBoards = 2, int yBoards = 2) {
    CReportStream stream;
    for (const SentBoard& b : boards) {
        const std::vector<uint8_t> header =
            protocol::BoardHeader(b.side, xBoards, yBoards, b.index, b.announced);
        stream.Apply(R, header.data(), header.size());
        for (size_t i = 0; i < b.levels.size(); i += 30) {
            const std::vector<int> part(b.levels.begin() + long(i),
                                        b.levels.begin() + long(std::min(b.levels.size(), i + 30)));
            const std::vector<uint8_t> bars = protocol::BarData(R, part);
            stream.Apply(R, bars.data(), bars.size());
        }
    }
    const std::vector<uint8_t> end = protocol::EndOfScan();
    stream.Apply(R, end.data(), end.size());
    return std::move(stream.m_pSignalFrame);
}

class JudgeScanTest : public WindowFactsTest {};

TEST_F(JudgeScanTest, EachScanIsJudgedOrSetAsideForItsFirstFault) {
    const std::vector<int> strong(40, 900);
    std::vector<int> weak5 = strong;
    weak5[4] = 100;
    const SentBoard x0{0, 0, 40, strong}, x1{0, 1, 40, weak5}, y0{1, 0, 40, strong}, y1{1, 1, 40, strong};
    struct Step {
        const char* name;
        std::vector<SentBoard> boards;
        uint64_t dropped;  // reports dropped so far
        std::optional<SetAsideReason> setAside;
    };
    const Step steps[] = {
        {"whole", {x0, x1, y0, y1}, 0, std::nullopt},
        // A report lost somewhere since the last scan ended: this scan may hold the gap.
        {"whole, reports dropped meanwhile", {x0, x1, y0, y1}, 3, SetAsideReason::ReportsDropped},
        {"whole, no more dropped", {x0, x1, y0, y1}, 3, std::nullopt},
        // The incomplete board is the first reason, whatever else is wrong.
        {"short board and dropped",
         {x0, {0, 1, 40, std::vector<int>(39, 900)}, y0, y1},
         5,
         SetAsideReason::IncompleteBoard},
        {"board over its count",
         {x0, {0, 1, 40, std::vector<int>(41, 900)}, y0, y1},
         5,
         SetAsideReason::IncompleteBoard},
        {"Y0 twice instead of Y1", {x0, x1, y0, y0}, 5, SetAsideReason::MissingBoard},
        {"X5 instead of X1", {x0, {0, 5, 40, strong}, y0, y1}, 5, SetAsideReason::MissingBoard},
        {"Y1 missing", {x0, x1, y0}, 5, SetAsideReason::MissingBoard},
        {"whole again", {x0, x1, y0, y1}, 5, std::nullopt},
    };
    CJudge judge(1000);
    uint64_t setAside[kSetAsideReasons] = {};
    int judged = 0;
    for (const Step& s : steps) {
        const std::unique_ptr<CSignalFrame> scan = Scan(s.boards);
        ASSERT_NE(scan, nullptr) << s.name;
        std::string reason;
        const CJudge::Outcome outcome = judge.Take(*scan, s.dropped, reason);
        EXPECT_EQ(outcome, s.setAside ? CJudge::Outcome::SetAside : CJudge::Outcome::Judged) << s.name;
        EXPECT_TRUE(reason.empty()) << s.name;
        if (s.setAside)
            ++setAside[size_t(*s.setAside)];
        else
            ++judged;
        EXPECT_EQ(judge.Judged(), judged) << s.name;
        const Judgement j = judge.Result();
        for (size_t r = 0; r < kSetAsideReasons; ++r)
            EXPECT_EQ(j.SetAsideFor(SetAsideReason(r)), setAside[r]) << s.name << " reason " << r;
    }
    // Only the judged scans speak: X1's channel 5, nothing of the boards of the scans set aside.
    const Judgement j = judge.Result();
    ASSERT_EQ(j.boards.size(), 4u);
    ASSERT_NE(j.Find(0, 1), nullptr);
    EXPECT_EQ(j.Channels(*j.Find(0, 1), SignalClass::Weak), std::vector<size_t>{5});
    EXPECT_EQ(j.Find(0, 5), nullptr);
    EXPECT_EQ(j.Count(SignalClass::Weak), 1u);
    EXPECT_FALSE(j.Passes(false));
}

// A side holds at most 255 boards (the most a header announces): one more is refused by the model, and the
// boards it kept look whole. The scan is set aside under its own reason, not judged.
TEST_F(JudgeScanTest, ABoardTheModelRefusesSetsTheScanAside) {
    struct Case {
        const char* name;
        int lastIndex;  // the 256th X board's index
    };
    const Case cases[] = {{"a 256th board", 255}, {"board 254 again", 254}, {"board 100 again", 100}};
    for (const Case& c : cases) {
        std::vector<SentBoard> boards;
        for (int i = 0; i < 255; ++i) boards.push_back({0, i, 2, {900, 900}});
        boards.push_back({0, c.lastIndex, 2, {100, 100}});
        boards.push_back({1, 0, 2, {900, 900}});
        const std::unique_ptr<CSignalFrame> scan = Scan(boards, 255, 1);
        ASSERT_NE(scan, nullptr) << c.name;
        ASSERT_TRUE(scan->m_bBoardsRefused) << c.name;
        CJudge judge(1000);
        std::string reason;
        EXPECT_EQ(judge.Take(*scan, 0, reason), CJudge::Outcome::SetAside) << c.name;
        const Judgement j = judge.Result();
        EXPECT_EQ(j.SetAsideFor(SetAsideReason::RefusedBoard), 1u) << c.name;
        EXPECT_EQ(j.scansJudged, 0) << c.name;
        EXPECT_FALSE(j.Passes(false)) << c.name;
    }
}

// Per channel over the judged scans: the lowest, the lower middle, the highest level and the exact mean;
// the class follows the lowest. Scans set aside add nothing.
TEST_F(JudgeScanTest, FiguresPerChannelOverTheJudgedScans) {
    // Channel 1 and 2 of X0 over four judged scans (and one set aside with extreme levels between them).
    const std::vector<std::vector<int>> judged = {{300, 900}, {250, 700}, {290, 800}, {260, 901}};
    CJudge judge(1000);
    std::string reason;
    for (size_t s = 0; s < judged.size(); ++s) {
        const std::unique_ptr<CSignalFrame> scan =
            Scan({{0, 0, 2, judged[s]}, {0, 1, 2, {999, 999}}, {1, 0, 2, {999, 999}}, {1, 1, 2, {999, 999}}});
        ASSERT_EQ(judge.Take(*scan, 0, reason), CJudge::Outcome::Judged);
        if (s == 1) {
            const std::unique_ptr<CSignalFrame> broken =
                Scan({{0, 0, 2, {0}}, {0, 1, 2, {0, 0}}, {1, 0, 2, {0, 0}}, {1, 1, 2, {0, 0}}});
            ASSERT_EQ(judge.Take(*broken, 0, reason), CJudge::Outcome::SetAside);
        }
    }
    const Judgement j = judge.Result();
    ASSERT_EQ(j.scansJudged, 4);
    const BoardLevels* x0 = j.Find(0, 0);
    ASSERT_NE(x0, nullptr);
    EXPECT_EQ(x0->min, (std::vector<int32_t>{250, 700}));
    EXPECT_EQ(x0->median, (std::vector<int32_t>{260, 800}));  // the lower middle of an even count
    EXPECT_EQ(x0->max, (std::vector<int32_t>{300, 901}));
    EXPECT_EQ(x0->sum, (std::vector<int64_t>{1100, 3301}));
    // The mean 825.25 of 1000 is 82.525 %: exactly, not a double's neighbour.
    const std::optional<Share> mean = j.FigureOf(*x0, 1, Figure::Mean);
    ASSERT_TRUE(mean.has_value());
    EXPECT_EQ(mean->num * 1000 * 4, 3301 * mean->den);
    EXPECT_EQ(j.Class(*x0, 0), SignalClass::Marginal);  // 250 of 1000: exactly 25 %
    EXPECT_EQ(j.Class(*x0, 1), SignalClass::Strong);
    EXPECT_TRUE(j.Passes(false));
    EXPECT_FALSE(j.Passes(true));
    // A stored result gives the same figures under the same rule; a mean it did not keep is unknown.
    std::vector<BoardLevels> stored = j.boards;
    for (BoardLevels& b : stored) b.sum.clear();
    const Judgement again = JudgementOfFigures(1000, 4, stored);
    EXPECT_EQ(again.Count(SignalClass::Marginal), j.Count(SignalClass::Marginal));
    EXPECT_EQ(again.Passes(true), j.Passes(true));
    EXPECT_FALSE(again.FigureOf(*again.Find(0, 0), 0, Figure::Mean).has_value());
}

TEST_F(JudgeScanTest, AScanThatCannotBeJudgedSaysWhy) {
    CJudge judge(1000);
    std::string reason;
    const std::unique_ptr<CSignalFrame> zero = Scan({{0, 0, 40, std::vector<int>(40, 900)}, {0, 1, 0, {}}});
    EXPECT_EQ(judge.Take(*zero, 0, reason), CJudge::Outcome::CannotJudge);
    EXPECT_EQ(reason, "board X1 announces 0 channels: the frame cannot be judged");

    CReportStream stream;
    const std::vector<uint8_t> header = protocol::BoardHeader(0, 0, 0, 0, 40);
    const std::vector<uint8_t> end = protocol::EndOfScan();
    stream.Apply(R, header.data(), header.size());
    stream.Apply(R, end.data(), end.size());
    ASSERT_NE(stream.m_pSignalFrame, nullptr);
    reason.clear();
    EXPECT_EQ(judge.Take(*stream.m_pSignalFrame, 0, reason), CJudge::Outcome::CannotJudge);
    EXPECT_EQ(reason, "a scan announces no boards: the frame cannot be judged");

    CJudge noScale(0);
    reason.clear();
    const std::unique_ptr<CSignalFrame> whole =
        Scan({{0, 0, 1, {9}}, {0, 1, 1, {9}}, {1, 0, 1, {9}}, {1, 1, 1, {9}}});
    EXPECT_EQ(noScale.Take(*whole, 0, reason), CJudge::Outcome::CannotJudge);
    EXPECT_EQ(reason, "the frame's maximum signal is 0: its levels cannot be judged");
    EXPECT_EQ(judge.Judged(), 0);
    EXPECT_EQ(noScale.Judged(), 0);
}

}  // namespace
