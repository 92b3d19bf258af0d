/*
 * Tests how findings become words and marks, in three steps: the text alone, the mark rectangles
 * alone, then both as pixels in the composed window picture. The tests build findings by hand and,
 * where geometry matters, lay them over a uniform synthetic scan. Mark rectangles are turned back
 * into channel numbers so that a table can state what it expects as channels, not coordinates. The
 * last test compares pictures with and without findings, so it also catches a change outside the
 * places where the findings belong.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <set>
#include <tuple>

#include "chart/FindingMarks.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"
#include "tests/support/FactsFixture.h"
#include "toolbar/VirToolBar.h"

// The window's findings as the chart shows them: the line's words in both languages, the marks under the
// channels each finding concerns, and nothing of them where there are none.
namespace {

class FindingsPicture : public ChartFactsTest {};

// Boards count from 0 and channels from 1. A channel of 0 stands for the whole board, a board of
// -1 for the whole side, and a side of -1 for the frame, which has no channels to mark.
ChartFinding At(const char* kind, int side, int firstBoard, int firstChannel, int lastBoard, int lastChannel,
                const char* where) {
    return ChartFinding{kind, side, firstBoard, firstChannel, lastBoard, lastChannel, where};
}

// The order follows the kind of finding, not the list: {light, lost, dead} gives dead, then light,
// and lost is left to the "1 more". Two findings are spelled out at most in these cases.
TEST(FindingsLine, TheMostImportantFirstInEitherLanguage) {
    const ChartFinding lost = At("lostReports", -1, -1, 0, -1, 0, "frame");
    const ChartFinding dead = At("deadChannel", 0, 0, 1, 0, 1, "X0 1");
    const ChartFinding board = At("deadBoard", 1, 2, 0, 2, 0, "Y2");
    const ChartFinding light = At("ambientLight", 0, -1, 0, -1, 0, "side X");
    struct Case {
        const char* name;
        std::vector<ChartFinding> findings;
        // Tells an empty list before a look has ended from one after it; the two have different
        // texts.
        bool looked;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"before a look ended", {}, false, "Findings: looking at the scans...", "诊断：正在查看扫描…"},
        {"none", {}, true, "Findings: no finding", "诊断：未发现问题"},
        {"one",
         {dead},
         true,
         "Findings: dead channel X0 1: replace the board",
         "诊断：X0 1 通道失效（更换该板）"},
        {"a dead board before lost reports, as found the other way round",
         {lost, board},
         true,
         "Findings: dead board Y2: reseat or replace the board; lost reports frame: check the cable and the "
         "hub",
         "诊断：Y2 接收板失效（重新插接或更换该板）；整机 数据丢失（检查线缆和集线器）"},
        {"three: two and how many more",
         {light, lost, dead},
         true,
         "Findings: dead channel X0 1: replace the board; ambient light side X: shield the frame from the "
         "light; "
         "1 more",
         "诊断：X0 1 通道失效（更换该板）；X 边 环境光干扰（遮挡光源后再检查）；另有 1 项"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindingsLine(false, c.findings, c.looked), QString::fromUtf8(c.english)) << c.name;
        EXPECT_EQ(FindingsLine(true, c.findings, c.looked), QString::fromUtf8(c.chinese)) << c.name;
    }
}

// A scan of x + y boards of n channels, every channel at 60 %.
std::unique_ptr<CSignalFrame> Scan(int x, int y, int n) {
    auto frame = std::make_unique<CSignalFrame>(x, y);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, n);
            // The bars are added through the pointer AddBoard returns, not through the local owner
            // handed to it.
            CPCB* pcb = frame->AddBoard(board, side);
            // Multiplying before dividing matters in integers: a full scale of 1000 gives 600,
            // while 6 / 10 taken first would give 0.
            for (int c = 0; c < n; ++c) pcb->AddBar(DeviceInfo.nMaxSignal * 6 / 10);
        }
    return frame;
}

// (side, board index, channel from 1) of each channel whose slot's middle lies over a mark under its board.
using Marked = std::set<std::tuple<int, int, int>>;
// Works back from geometry to channels, independently of how the marks were computed. The set
// makes a channel under two marks count once.
Marked MarkedChannels(const CSignalFrame& frame, const std::vector<VRect>& marks) {
    Marked out;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards})
        for (const auto& board : *side)
            for (size_t i = 0; i < board->m_arrBars.size(); ++i) {
                const VRect& s = board->m_arrBars[i].m_rcSlot;
                // Testing the middle of the slot, not an overlap, keeps a mark that spills
                // slightly into a neighbouring slot from counting for that neighbour.
                const int middle = (s.left + s.right) / 2;
                // The mark's top must lie 1 to 9 pixels below the board's bottom: with a bottom of
                // 300, tops 301 to 309 count. The right edge is exclusive.
                for (const VRect& m : marks)
                    if (m.top > board->m_rect.bottom && m.top < board->m_rect.bottom + 10 &&
                        middle >= m.left && middle < m.right)
                        out.insert({board->m_nSide, board->m_nIndex, int(i) + 1});
            }
    return out;
}

// Both ends are included, so Range(0, 1, 20, 22) holds three channels.
Marked Range(int side, int board, int first, int last) {
    Marked out;
    for (int c = first; c <= last; ++c) out.insert({side, board, c});
    return out;
}

TEST_F(FindingsPicture, MarksLieUnderTheChannelsConcernedOnly) {
    const std::unique_ptr<CSignalFrame> frame = Scan(3, 2, 64);
    // The first set is taken by value, so it can be extended and returned while the second stays
    // as it is.
    auto join = [](Marked a, const Marked& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<ChartFinding> findings;
        Marked marked;
    };
    // Boards here run 0 to 2 on X and 0 to 1 on Y, with 64 channels each. A run from channel 63 of
    // board 0 to channel 2 of board 1 therefore covers 63 and 64, then 1 and 2; board 5 must give
    // no mark.
    const Case cases[] = {
        {"a board's first channel", {At("deadChannel", 0, 0, 1, 0, 1, "X0 1")}, Range(0, 0, 1, 1)},
        {"a board's last channel", {At("deadChannel", 1, 1, 64, 1, 64, "Y1 64")}, Range(1, 1, 64, 64)},
        {"a run of 3", {At("lowRun", 0, 1, 20, 1, 22, "X1 20-22")}, Range(0, 1, 20, 22)},
        {"a run across two boards",
         {At("lowRun", 0, 0, 63, 1, 2, "X0 63 - X1 2")},
         join(Range(0, 0, 63, 64), Range(0, 1, 1, 2))},
        {"a whole board", {At("deadBoard", 0, 2, 0, 2, 0, "X2")}, Range(0, 2, 1, 64)},
        {"a side",
         {At("ambientLight", 1, -1, 0, -1, 0, "side Y")},
         join(Range(1, 0, 1, 64), Range(1, 1, 1, 64))},
        {"the frame as a whole", {At("lostReports", -1, -1, 0, -1, 0, "frame")}, {}},
        {"a board the scan does not hold", {At("deadBoard", 0, 5, 0, 5, 0, "X5")}, {}},
        {"two on one frame",
         {At("deadChannel", 0, 0, 1, 0, 1, "X0 1"), At("lowRun", 1, 0, 10, 0, 12, "Y0 10-12")},
         join(Range(0, 0, 1, 1), Range(1, 0, 10, 12))},
    };
    for (const Case& c : cases) {
        // The line's text is a fixed word because only the rectangles are compared here.
        const ChartFindings findings{c.findings, QStringLiteral("Findings")};
        EXPECT_EQ(MarkedChannels(*frame, FindingMarkRects(*frame, findings)), c.marked) << c.name;
    }
}

// The violet pixels of a picture: where they lie, and how many.
int InkOf(const QImage& picture, const VRect& r) {
    int n = 0;
    // The rectangle is clamped to the picture, since pixel() needs valid coordinates. Only the
    // exact colour counts, so a blended edge pixel adds nothing.
    for (int y = std::max(0, r.top); y < std::min(picture.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(picture.width(), r.right); ++x)
            n += picture.pixel(x, y) == QRgb(kFindingArgb);
    return n;
}

// The window's picture with the findings: the line and the marks, in either language, and nothing else
// changed; without them, the picture as it was.
TEST_F(FindingsPicture, TheLineAndMarksAreAddedAndNothingElse) {
    const std::unique_ptr<CSignalFrame> frame = Scan(3, 2, 64);
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight};
    WindowPictureContent content;
    content.chart = frame.get();
    // Taken before findings are set; every later comparison rests on this picture.
    const QImage without = ComposeWindowPicture(bar, content);
    const std::vector<ChartFinding> found{At("deadChannel", 0, 2, 64, 2, 64, "X2 64")};
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        const ChartFindings findings{found, FindingsLine(chinese, found, true)};
        // The content keeps only the address of a local of this loop pass, so it is reset to null
        // before the pass ends.
        content.findings = &findings;
        const QImage with = ComposeWindowPicture(bar, content);
        const VRect line = FindingsLineRect();
        const VRect x2 = frame->m_arrXBoards[2]->m_rect;
        // Reaches 4 pixels past the board's right edge to leave room for the last channel's mark.
        const VRect under{x2.left, x2.bottom, x2.right + 4, x2.bottom + 10};
        int lineInk = 0, elsewhere = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) == without.pixel(x, y)) continue;
                // A margin of 4 pixels around the line's rectangle still counts as the line.
                const bool inLine =
                    x >= line.left - 4 && x < line.right + 4 && y >= line.top - 4 && y < line.bottom + 4;
                lineInk += inLine;
                elsewhere +=
                    !inLine && !(x >= under.left && x < under.right && y >= under.top && y < under.bottom);
            }
        EXPECT_GT(lineInk, 50);
        EXPECT_EQ(elsewhere, 0);
        // The mark under X2's last channel, right-aligned to its board.
        EXPECT_GT(InkOf(with, VRect{x2.right - 12, x2.bottom, x2.right + 4, x2.bottom + 10}), 10);
        // The rest of the board's underside must stay free of violet, so a mark stretched over
        // further channels fails here.
        EXPECT_EQ(InkOf(with, VRect{x2.left, x2.bottom, x2.right - 12, x2.bottom + 10}), 0);
        content.findings = nullptr;
        EXPECT_EQ(ComposeWindowPicture(bar, content), without);
    }
}

}  // namespace
