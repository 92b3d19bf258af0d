#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "model/DeviceInfo.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"
#include "tests/support/FactsFixture.h"

static std::ostream& operator<<(std::ostream& os, const VRect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

class SignalModelTest : public WindowFactsTest {};

// Builds a frame announcing (x, y) boards, adds boards 0..count-1 of one side and returns the rectangle of
// the last one added.
VRect PlaceBoard(int x, int y, int side, int index) {
    CSignalFrame frame(x, y);
    auto board = std::make_unique<CPCB>(index, side, 64);
    const CPCB* stored = frame.AddBoard(board, side);
    return stored ? stored->m_rect : VRect{-1, -1, -1, -1};
}

VRect SlotOf(int barCount, int barIndex) {
    CSignalFrame frame(2, 2);
    auto board = std::make_unique<CPCB>(0, 0, barCount);
    CPCB* pcb = frame.AddBoard(board, 0);
    for (int i = 0; i <= barIndex; ++i) pcb->AddBar(0);
    return pcb->m_arrBars[size_t(barIndex)].m_rcSlot;
}

VRect BarFor(int maxSignal, int level) {
    DeviceInfo.nMaxSignal = maxSignal;
    return CAD(level, 0, VRect{36, 85, 39, 372}).m_rcBar;
}

struct LayoutCase {
    const char* what;
    std::function<VRect()> compute;
    VRect expected;
};

TEST_F(SignalModelTest, LayoutFiguresFor1200x800Window) {
    const LayoutCase cases[] = {
        {"chart area", [] { return CSignalFrame(2, 2).m_rcArea; }, {15, 45, 1170, 760}},
        // 2 + 2: two columns, two rows, cells 547 x 327
        {"2+2 X0", [] { return PlaceBoard(2, 2, 0, 0); }, {35, 65, 582, 392}},
        {"2+2 X1", [] { return PlaceBoard(2, 2, 0, 1); }, {602, 65, 1149, 392}},
        {"2+2 Y0", [] { return PlaceBoard(2, 2, 1, 0); }, {35, 412, 582, 739}},
        {"2+2 Y1", [] { return PlaceBoard(2, 2, 1, 1); }, {602, 412, 1149, 739}},
        // 4 + 2: three columns, three rows, cells 358 x 211
        {"4+2 X3", [] { return PlaceBoard(4, 2, 0, 3); }, {35, 296, 393, 507}},
        {"4+2 Y0", [] { return PlaceBoard(4, 2, 1, 0); }, {35, 527, 393, 738}},
        // 1 + 1: one column
        {"1+1 X0", [] { return PlaceBoard(1, 1, 0, 0); }, {35, 65, 1150, 392}},
        {"1+1 Y0", [] { return PlaceBoard(1, 1, 1, 0); }, {35, 412, 1150, 739}},
        // 10 + 1: four rows, cells 358 x 153; the Y board falls below the area
        {"10+1 X9", [] { return PlaceBoard(10, 1, 0, 9); }, {35, 584, 393, 737}},
        {"10+1 Y0", [] { return PlaceBoard(10, 1, 1, 0); }, {35, 757, 393, 910}},
        // 100 channels on (35, 65, 582, 392): pitch 5.47
        {"slot 0 of 100", [] { return SlotOf(100, 0); }, {36, 85, 39, 372}},
        {"slot 1 of 100", [] { return SlotOf(100, 1); }, {41, 85, 44, 372}},
        {"slot 99 of 100", [] { return SlotOf(100, 99); }, {577, 85, 580, 372}},
        // more bars than announced continue to the right by the same rule
        {"slot 100 of 100", [] { return SlotOf(100, 100); }, {583, 85, 586, 372}},
        // bar heights in (36, 85, 39, 372)
        {"M 2896 level 1448", [] { return BarFor(2896, 1448); }, {36, 229, 39, 372}},
        {"M 2896 level 2896", [] { return BarFor(2896, 2896); }, {36, 85, 39, 372}},
        {"M 2896 level 0", [] { return BarFor(2896, 0); }, {36, 372, 39, 372}},
        // levels above full scale reach above the slot, also where height times level passes 32 bits
        {"M 2896 level 8688", [] { return BarFor(2896, 8688); }, {36, -489, 39, 372}},
        {"M 2896 level 20,000,000", [] { return BarFor(2896, 20000000); }, {36, -1981672, 39, 372}},
        // no full scale or no channels: defined, empty shapes instead of a division by zero
        {"M 0", [] { return BarFor(0, 100); }, {36, 372, 39, 372}},
        {"M negative", [] { return BarFor(-5, 100); }, {36, 372, 39, 372}},
        {"0 channels, bar 0", [] { return SlotOf(0, 0); }, {36, 85, 34, 372}},
        {"0 channels, bar 5", [] { return SlotOf(0, 5); }, {36, 85, 34, 372}},
        {"frame announcing no boards", [] { return PlaceBoard(0, 0, 0, 0); }, {35, 65, 1150, 740}},
        {"no boards announced, Y board", [] { return PlaceBoard(0, 0, 1, 0); }, {35, 65, 1150, 740}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.compute(), c.expected);
    }
}

TEST_F(SignalModelTest, LaidOutWithTheValuesCurrentWhenAddedAndNeverAgain) {
    CSignalFrame frame(1, 1);
    DeviceInfo.nWindowWidth = 800;  // after construction: the area stays
    EXPECT_EQ(frame.m_rcArea, (VRect{15, 45, 1170, 760}));

    auto board = std::make_unique<CPCB>(0, 0, 2);
    CPCB* pcb = frame.AddBoard(board, 0);
    DeviceInfo.nMaxSignal = 100;
    pcb->AddBar(50);
    DeviceInfo.nMaxSignal = 200;
    pcb->AddBar(50);
    const int height = 392 - 20 - (65 + 20);
    EXPECT_EQ(pcb->m_arrBars[0].m_rcBar.top, 372 - height * 50 / 100);
    EXPECT_EQ(pcb->m_arrBars[1].m_rcBar.top, 372 - height * 50 / 200);
    EXPECT_EQ(pcb->m_arrBars[1].m_nSide, 0);
    EXPECT_EQ(pcb->m_arrBars[1].m_nLevel, 50);
}

TEST_F(SignalModelTest, CompleteWithExactlyTheAnnouncedBoardsInAnyOrder) {
    // 2 X and 1 Y board, added in every order
    std::array<int, 3> sides{0, 0, 1};
    do {
        CSignalFrame frame(2, 1);
        int xIndex = 0, yIndex = 0;
        for (size_t i = 0; i < sides.size(); ++i) {
            EXPECT_FALSE(frame.IsComplete());
            const int side = sides[i];
            auto board = std::make_unique<CPCB>(side == 0 ? xIndex++ : yIndex++, side, 8);
            ASSERT_NE(frame.AddBoard(board, side), nullptr);
            EXPECT_EQ(board, nullptr) << "the frame takes the board";
        }
        EXPECT_TRUE(frame.IsComplete()) << sides[0] << sides[1] << sides[2];
        auto third = std::make_unique<CPCB>(2, 0, 8);
        frame.AddBoard(third, 0);
        EXPECT_FALSE(frame.IsComplete()) << "a third X board is one too many";
    } while (std::next_permutation(sides.begin(), sides.end()));

    EXPECT_TRUE(CSignalFrame(0, 0).IsComplete());
}

TEST_F(SignalModelTest, BoardBeyondTheBoundMakesTheScanIncomplete) {
    // 255 boards announced on one side and 256 sent: the last is refused for the memory bound, and the
    // scan holds more boards than it announced, so it is not complete.
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        CSignalFrame frame(side == 0 ? 255 : 0, side == 1 ? 255 : 0);
        auto& boards = side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        for (int i = 0; i < 255; ++i) {
            auto board = std::make_unique<CPCB>(i, side, 1);
            ASSERT_NE(frame.AddBoard(board, side), nullptr) << i;
        }
        EXPECT_TRUE(frame.IsComplete());
        auto extra = std::make_unique<CPCB>(255, side, 1);
        EXPECT_EQ(frame.AddBoard(extra, side), nullptr);
        EXPECT_EQ(boards.size(), size_t(kMaxBoardsPerSide)) << "the bound holds";
        EXPECT_FALSE(frame.IsComplete()) << "the 256th board makes the scan incomplete";
    }
}

TEST_F(SignalModelTest, BadSideLeavesFrameAndBoardUntouched) {
    for (int side : {-1, 2, 0xA0}) {
        SCOPED_TRACE(side);
        CSignalFrame frame(1, 1);
        auto board = std::make_unique<CPCB>(0, side, 8);
        CPCB* raw = board.get();
        EXPECT_EQ(frame.AddBoard(board, side), nullptr);
        EXPECT_EQ(board.get(), raw) << "the board stays the caller's";
        EXPECT_EQ(raw->m_rect, VRect{}) << "and is not placed";
        EXPECT_TRUE(frame.m_arrXBoards.empty());
        EXPECT_TRUE(frame.m_arrYBoards.empty());
    }
    std::unique_ptr<CPCB> none;
    EXPECT_EQ(CSignalFrame(1, 1).AddBoard(none, 0), nullptr);
}

TEST_F(SignalModelTest, MemoryStaysBoundedWhateverTheDeviceStreams) {
    CSignalFrame frame(2, 2);
    for (int i = 0; i < kMaxBoardsPerSide; ++i) {
        auto board = std::make_unique<CPCB>(i % 256, 0, 255);
        ASSERT_NE(frame.AddBoard(board, 0), nullptr) << i;
    }
    auto extra = std::make_unique<CPCB>(0, 0, 255);
    EXPECT_EQ(frame.AddBoard(extra, 0), nullptr) << "side X is full";
    EXPECT_NE(extra, nullptr) << "a refused board stays the caller's";
    EXPECT_EQ(frame.m_arrXBoards.size(), size_t(kMaxBoardsPerSide));

    // the other side has its own bound
    auto y = std::make_unique<CPCB>(0, 1, 255);
    EXPECT_NE(frame.AddBoard(y, 1), nullptr);

    // bar data without end, on a board announcing few or many channels
    for (int announced : {0, 8, 255}) {
        SCOPED_TRACE(announced);
        CPCB& pcb = *frame.m_arrXBoards[size_t(announced % kMaxBoardsPerSide)];
        pcb.m_nBarCount = announced;
        pcb.m_arrBars.clear();
        for (int i = 0; i < 100000; ++i) pcb.AddBar(i & 0xFFF);
        EXPECT_EQ(pcb.m_arrBars.size(), size_t(kMaxBarsPerBoard));
        EXPECT_EQ(pcb.m_arrBars.back().m_nLevel, (kMaxBarsPerBoard - 1) & 0xFFF) << "later bars are ignored";
    }
}

// A report's bars appended at once are the bars appended one by one would be, each bar's top the slot's
// bottom less the exact quotient of height x level by the full scale: every level up to and past full
// scale (where the quotient is often a whole number; 49 and 389 are scales whose reciprocal falls short), on
// slots short and tall (height x level past 32 bits on the tallest), on a side, and across the board's bound.
TEST_F(SignalModelTest, BarsOfAReportAreTheBarsAddedOneByOne) {
    constexpr int kPerReport = 30;
    for (const int maxSignal : {1, 7, 49, 100, 389, 2896, 4095, 65535, 0, -5}) {
        for (const int height : {1, 287, 40000}) {
            std::vector<int> levels{-70000, -3, -1, 2000000000};
            for (int level = 0; level <= std::min(maxSignal, 65535) + 1; ++level) levels.push_back(level);
            DeviceInfo.nMaxSignal = maxSignal;
            for (size_t from = 0; from < levels.size(); from += kPerReport) {
                const int count = int(std::min<size_t>(kPerReport, levels.size() - from));
                CPCB pcb(0, 1, 97);
                pcb.m_rect = VRect{35, 65, 582, 65 + 40 + height};
                pcb.AddBars(levels.data() + from, count);
                ASSERT_EQ(pcb.m_arrBars.size(), size_t(count));
                for (int i = 0; i < count; ++i) {
                    const int level = levels[from + size_t(i)];
                    const VRect slot = pcb.SlotOf(i);
                    const int64_t filled = maxSignal > 0 ? int64_t(height) * level / maxSignal : 0;
                    const VRect bar{slot.left, int32_t(slot.bottom - filled), slot.right, slot.bottom};
                    const CAD& got = pcb.m_arrBars[size_t(i)];
                    ASSERT_EQ(got.m_rcSlot, slot) << maxSignal << " " << height << " " << level;
                    ASSERT_EQ(got.m_rcBar, bar) << maxSignal << " " << height << " " << level;
                    ASSERT_EQ(got.m_nLevel, level);
                    ASSERT_EQ(got.m_nSide, 1);
                }
            }
        }
    }

    CPCB pcb(0, 0, 255);
    const std::vector<int> report(kPerReport, 5);
    while (pcb.m_arrBars.size() + kPerReport <= size_t(kMaxBarsPerBoard))
        pcb.AddBars(report.data(), kPerReport);
    const size_t before = pcb.m_arrBars.size();
    pcb.AddBars(report.data(), kPerReport);
    EXPECT_EQ(pcb.m_arrBars.size(), size_t(kMaxBarsPerBoard)) << "filled up to the bound from " << before;
    pcb.AddBars(report.data(), kPerReport);
    pcb.AddBars(report.data(), -1);
    EXPECT_EQ(pcb.m_arrBars.size(), size_t(kMaxBarsPerBoard)) << "nothing beyond it";
}

}  // namespace

// The shared rule of the chart's colours and the production check, at the edges of each class. Thirty
// per cent of 10 is exactly 3, of 2896 a fraction (868.8): both edges of the marginal band are shown.
TEST(SignalClassTest, EdgesOfEachClass) {
    struct Case {
        int32_t level;
        int32_t maxSignal;
        SignalClass expected;
    };
    const Case cases[] = {
        {0, 10, SignalClass::Weak},          {2, 10, SignalClass::Weak},
        {3, 10, SignalClass::Marginal},      {4, 10, SignalClass::Strong},
        {723, 2896, SignalClass::Weak},      {724, 2896, SignalClass::Marginal},
        {868, 2896, SignalClass::Marginal},  {869, 2896, SignalClass::Strong},
        {1023, 4096, SignalClass::Weak},     {1024, 4096, SignalClass::Marginal},
        {1228, 4096, SignalClass::Marginal}, {1229, 4096, SignalClass::Strong},
        {0, 0, SignalClass::Marginal},       {1, 0, SignalClass::Strong},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyLevel(c.level, c.maxSignal), c.expected) << c.level << " of " << c.maxSignal;
}
