/*
 * Builds frames with chosen boards and levels, draws them into in-memory pictures and checks
 * single pixels, ink counts or whole images against the layout. Frame makes the model, Compose
 * draws it on the white page from Blank, and CountInk tells drawn figures from empty paper. Window
 * size and full-scale level come from the global DeviceInfo, so a test that changes them does so
 * before it builds its frame. The last two tests compare the normal Draw with DrawFrameDirect, the
 * figure-by-figure reference, because neither caching nor leaving out boards may alter a pixel.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

#include "chart/BoardView.h"
#include "chart/ChartFigures.h"
#include "chart/ModelDrawing.h"
#include "chart/SignalChart.h"
#include "chart/StartupOverlay.h"
#include "chart/StaticFigureCache.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"
#include "tests/support/FactsFixture.h"

namespace {

// Opaque 0xAARRGGBB values, so they compare directly with what QImage::pixel returns. Green is the
// half-bright 0x80, not 0xFF.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF008000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;

using ChartDrawTest = ChartFactsTest;

// A frame announcing (x, y) boards; every board present with `bars` bars at the levels level(i).
std::unique_ptr<CSignalFrame> Frame(int x, int y, int barCount, int bars,
                                    const std::function<int(int)>& level) {
    // barCount is what each board announces, bars is how many are really added. The two may
    // differ: 64 and 0 give boards without bars, 10 and 14 give boards with more bars than
    // announced.
    auto frame = std::make_unique<CSignalFrame>(x, y);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, barCount);
            // The unique_ptr is passed as an lvalue, so the bars are added through the plain
            // pointer that AddBoard returns and not through the local variable.
            CPCB* pcb = frame->AddBoard(board, side);
            for (int b = 0; b < bars; ++b) pcb->AddBar(level(b));
        }
    return frame;
}

// The size is read from DeviceInfo at this moment, so the picture fits the frame only if both are
// made under the same window size. The white fill matters because the tests take white to mean
// that nothing was drawn there.
QImage Blank(qreal dpr = 1.0) {
    QImage img = NewPicture(DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight, dpr);
    img.fill(Qt::white);
    return img;
}

// With direct set, the figures are drawn one by one; otherwise the frame's own Draw decides
// whether its cache can serve.
QImage Compose(const CSignalFrame& frame, bool direct = false, qreal dpr = 1.0) {
    QImage img = Blank(dpr);
    QPainter p(&img);
    if (direct)
        chart_detail::DrawFrameDirect(p, frame);
    else
        frame.Draw(p);
    return img;
}

// The margin of 40 accepts the paler edge pixels of smoothed red letters and rejects white, black
// and grey, whose three channels are equal. For example (255, 200, 200) counts, with a difference
// of 55, while (255, 230, 230) does not.
bool Reddish(QRgb c) { return qRed(c) - qGreen(c) > 40 && qRed(c) - qBlue(c) > 40; }

int CountInk(
    const QImage& img, VRect r, const std::function<bool(QRgb)>& is = [](QRgb c) { return c != kWhite; }) {
    // The right and bottom edges are excluded and the rectangle is cut to the image, so an area
    // reaching outside the picture only loses its outer part. Coordinates are image pixels, which
    // match layout units at a pixel ratio of 1.
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, img.width()); ++x)
            n += is(img.pixel(x, y)) ? 1 : 0;
    return n;
}

TEST_F(ChartDrawTest, InformationLineText) {
    // The model code appears in lower-case hexadecimal inside the name, the serial number in
    // decimal.
    EXPECT_EQ(
        FormatInfoLine(DeviceInfo),
        "Model Name: VQ4b-J4  Serial Number: 123456  Hardware Version: 52  Firmware Ver: 7  Bottom LED: 40  "
        "Right LED: 30  CH: 21");
    EXPECT_EQ(FormatInfoLine(DeviceFacts{}),
              "Model Name: VQ0-J4  Serial Number: 0  Hardware Version: 1000  Firmware Ver: 0  Bottom LED: 0  "
              "Right LED: 0  CH: 10001000");
}

TEST_F(ChartDrawTest, FrameWithoutBoardsDrawsBorderAndInformationLineOnly) {
    const QImage img = Compose(CSignalFrame(2, 2));
    const VRect info{120, 0, 1140, 40};
    int border = 0, infoInk = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Each pixel that is not white must belong to the one-pixel border or to the
            // information line; the first one elsewhere stops the test.
            const QRgb c = img.pixel(x, y);
            if (c == kWhite) continue;
            const bool onBorder = ((x == 15 || x == 1170) && y >= 45 && y <= 760) ||
                                  ((y == 45 || y == 760) && x >= 15 && x <= 1170);
            if (onBorder) {
                EXPECT_EQ(c, kGreen) << x << "," << y;
                ++border;
            } else {
                ASSERT_TRUE(info.Contains(x, y)) << "ink outside the information line at " << x << "," << y;
                EXPECT_GE(qGreen(c), qRed(c)) << "green letters";
                ++infoInk;
            }
        }
    // The horizontal sides include the corners and the vertical ones leave them out, so no pixel
    // is counted twice: 2 * 1156 + 2 * 714 = 3740.
    EXPECT_EQ(border, 2 * (1170 - 15 + 1) + 2 * (760 - 45 - 1));
    EXPECT_GT(infoInk, 2000);
    // hollow letters: the stroke's own colour appears, and the line is not a filled block
    EXPECT_LT(infoInk, (1140 - 120) * 40 / 4);
}

TEST_F(ChartDrawTest, ThresholdLinesAndTheirLabels) {
    // board X0 at (35, 65, 582, 392): lines at 143 (80 %), 286 (30 %), 301 (25 %), drawn over full bars
    DeviceInfo.nMaxSignal = 4096;
    // All bars are at full scale, so the threshold lines have to show on top of filled bars
    // instead of on white paper.
    const auto frame = Frame(2, 2, 20, 20, [](int) { return 4096; });
    const QImage img = Compose(*frame);
    const CPCB& board = *frame->m_arrXBoards[0];
    ASSERT_EQ(board.m_rect, (VRect{35, 65, 582, 392}));
    // The slots begin 20 px below the board's top and end 20 px above its bottom, leaving 327 - 40
    // = 287 px. The 80 % line is at 392 - int(229.6) - 20 = 143; in the same way int(86.1) gives
    // 286 and int(71.75) gives 301.
    for (int y : {143, 286, 301}) {
        SCOPED_TRACE(y);
        for (int x = 35; x <= 582; ++x) ASSERT_EQ(img.pixel(x, y), kRed) << x;
        // rows next to the line are the green bar, not red
        const VRect& s = board.m_arrBars[3].m_rcSlot;
        // Pure green directly above and below shows that the line is one row thick and not
        // smoothed into its neighbours.
        EXPECT_EQ(img.pixel(s.left + 2, y - 1), kGreen);
        EXPECT_EQ(img.pixel(s.left + 2, y + 1), kGreen);
    }
    // the "80" label: red ink in (15, 133, 35, 153), none just around it (left of the board)
    EXPECT_GT(CountInk(img, {16, 133, 35, 153}, Reddish), 10);
    // The label's box is 20 px high and centred on its line, 143 - 10 to 143 + 10. The strips
    // above and below it must hold no red, or the label has moved or grown.
    EXPECT_EQ(CountInk(img, {16, 120, 35, 133}, Reddish), 0);
    EXPECT_EQ(CountInk(img, {16, 153, 35, 160}, Reddish), 0);
    // "100" near the slots' top, "0" near their bottom
    EXPECT_GT(CountInk(img, {13, 75, 40, 95}, Reddish), 10);
    // The same 20 px box centred on the slots' bottom: 392 - 20 = 372 gives rows 362 to 382.
    EXPECT_GT(CountInk(img, {16, 362, 35, 382}, Reddish), 5);
}

TEST_F(ChartDrawTest, BarColoursByBand) {
    struct Case {
        int maxSignal;
        int level;
        int side;
        QRgb outline;
        QRgb fill;
    };
    // The bands change at 25 % and 30 % of full scale. For 2896 these are 724 and 868.8: 723 is
    // red, 724 to 868 have a green outline with black fill, and from 869 the bar takes its side's
    // colour, green on side 0 and blue on side 1. For 2096 the limits are 524 and 628.8, so 628 is
    // still black and 629 is not.
    const Case cases[] = {
        {2896, 723, 0, kRed, kRed},     {2896, 724, 0, kGreen, kBlack}, {2896, 868, 0, kGreen, kBlack},
        {2896, 869, 0, kGreen, kGreen}, {2896, 869, 1, kBlue, kBlue},   {2896, 724, 1, kGreen, kBlack},
        {2896, 723, 1, kRed, kRed},     {2896, 2896, 1, kBlue, kBlue},  {2096, 523, 0, kRed, kRed},
        {2096, 524, 0, kGreen, kBlack}, {2096, 628, 1, kGreen, kBlack}, {2096, 629, 1, kBlue, kBlue},
        {2096, 629, 0, kGreen, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M " << c.maxSignal << " level " << c.level << " side " << c.side);
        DeviceInfo.nMaxSignal = c.maxSignal;
        CSignalFrame frame(1, 1);
        auto board = std::make_unique<CPCB>(0, c.side, 8);
        CPCB* pcb = frame.AddBoard(board, c.side);
        pcb->AddBar(c.level);
        const QImage img = Compose(frame);
        const CAD& bar = pcb->m_arrBars[0];
        // The outline is read on the slot's top and right sides, a few pixels from the corner. The
        // fill is read near the bar's bottom and near its top, so a bar filled only in part would
        // show.
        EXPECT_EQ(img.pixel(bar.m_rcSlot.left + 5, bar.m_rcSlot.top), c.outline);
        EXPECT_EQ(img.pixel(bar.m_rcSlot.right, bar.m_rcSlot.top + 3), c.outline);
        EXPECT_EQ(img.pixel((bar.m_rcBar.left + bar.m_rcBar.right) / 2, bar.m_rcBar.bottom - 3), c.fill);
        EXPECT_EQ(img.pixel(bar.m_rcBar.left + 3, bar.m_rcBar.top + 1), c.fill);
        // A bar at full scale, such as 2896 of 2896, leaves no empty row above it to look at, so
        // this check applies only to lower bars.
        if (bar.m_rcBar.top > bar.m_rcSlot.top + 1) {
            EXPECT_EQ(img.pixel(bar.m_rcBar.left + 3, bar.m_rcSlot.top + 1), kWhite)
                << "above the bar: empty slot";
        }
    }
}

// Dense boards at the site's 1920 x 1080 window and a narrower one: every bar shows its level in its own
// columns, at least one each, and no slot side stands beside it at full height (a normal bar would look
// full).
TEST_F(ChartDrawTest, BarsOfDenseBoardsShowTheirLevels) {
    struct Case {
        const char* what;
        int w, x, y, channels;
        int minWidth, maxWidth;  // of each bar's columns
    };
    const Case cases[] = {
        {"255 channels: a column a bar", 1920, 9, 9, 255, 1, 1},
        {"145 channels", 1920, 9, 9, 145, 3, 3},
        {"128 channels", 1920, 6, 6, 128, 3, 3},
        {"255 channels at 1600 px: under 2 px a channel", 1600, 9, 9, 255, 1, 1},
    };
    // weak, marginal and normal levels in turn, none full
    auto level = [](int i) { return i % 3 == 0 ? 500 : i % 3 == 1 ? 800 : 1500 + (i * 7) % 1200; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceInfo.nWindowWidth = c.w;
        DeviceInfo.nWindowHeight = 1080;
        const auto frame = Frame(c.x, c.y, c.channels, c.channels, level);
        const QImage img = Compose(*frame);
        for (const auto* side : {&frame->m_arrXBoards, &frame->m_arrYBoards})
            for (const auto& board : *side) {
                const auto [l, t, r, b] = board->m_rect;
                std::vector<int> lines;
                // Repeats the drawing's arithmetic for the three threshold rows. They cross the
                // bars in red and would hide the colours sampled below.
                for (double f : {0.8, 0.3, 0.25}) lines.push_back(b - int(double(b - t - 40) * f) - 20);
                // Steps down past a row taken by a threshold line, and goes on stepping in case
                // the next row is a line too.
                auto offLine = [&](int y) {
                    while (std::find(lines.begin(), lines.end(), y) != lines.end()) ++y;
                    return y;
                };
                // The first column after the previous bar. The smallest integer lets the board's
                // first bar pass wherever it starts.
                int right = INT32_MIN;
                for (size_t i = 0; i < board->m_arrBars.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "side " << board->m_nSide << " board "
                                                    << board->m_nIndex << " bar " << i);
                    const CAD& bar = board->m_arrBars[i];
                    // Takes the expected colours from the drawing code, since levels from all
                    // three bands are mixed here. This test is about columns and heights; which
                    // colour belongs to which level is checked in BarColoursByBand.
                    const chart_detail::BarColours colours = chart_detail::ColoursOf(bar);
                    const int top = bar.m_rcSlot.top, fillTop = bar.m_rcBar.top, bottom = bar.m_rcSlot.bottom;
                    // Both the empty part and the filled part need a few rows, or the two sample
                    // rows below would land on an edge instead of inside their part.
                    ASSERT_GT(fillTop, top + 2);
                    ASSERT_LT(fillTop, bottom - 2);
                    // One row halfway up the filled part and one halfway up the empty part.
                    const int in = offLine((fillTop + bottom) / 2), above = offLine((top + fillTop) / 2);
                    // the bar's columns: those of its fill colour on a row within its level
                    int x0 = bar.m_rcSlot.left, x1 = x0;
                    while (x1 < r && img.pixel(x1, in) == colours.fill) ++x1;  // r: the border
                    ASSERT_GE(x0, right) << "bars side by side, none over another";
                    // A bar hidden by its neighbour or by an outline gives a width of 0 and fails
                    // here, as the smallest minimum is 1.
                    EXPECT_GE(x1 - x0, c.minWidth);
                    EXPECT_LE(x1 - x0, c.maxWidth);
                    right = x1;
                    for (int x = x0; x < x1; ++x) {
                        // A slot side running at full height through the bar's columns would
                        // colour this row, so white here proves the level can be read.
                        EXPECT_EQ(img.pixel(x, above), kWhite) << "above the level at x " << x;
                        EXPECT_EQ(img.pixel(x, top), colours.outline) << "the full scale marked at x " << x;
                    }
                }
            }
    }
}

// Where the pitch allows it (slots 3 px wide and more) a slot keeps its outline's sides at full height.
TEST_F(ChartDrawTest, WideSlotsKeepTheirSides) {
    DeviceInfo.nWindowWidth = 1920;
    DeviceInfo.nWindowHeight = 1080;
    for (int channels : {64, 100}) {
        SCOPED_TRACE(channels);
        const auto frame = Frame(6, 6, channels, channels, [](int) { return 1500; });
        const QImage img = Compose(*frame);
        const CAD& bar = frame->m_arrXBoards[0]->m_arrBars[5];
        // The sides are promised only from this width on, so a layout change that makes the slots
        // narrower stops the test here with a clear reason.
        ASSERT_GE(bar.m_rcSlot.Width(), 3);
        // Halfway up the empty part only the outline can colour a pixel: the two side columns are
        // green and the column just inside the left one is white.
        const int above = (bar.m_rcSlot.top + bar.m_rcBar.top) / 2;
        EXPECT_EQ(img.pixel(bar.m_rcSlot.left, above), kGreen);
        EXPECT_EQ(img.pixel(bar.m_rcSlot.right, above), kGreen);
        EXPECT_EQ(img.pixel(bar.m_rcSlot.left + 1, above), kWhite);
    }
}

// The "30" and "25" labels stand 5 % of the slots' height apart: on low boards they move apart, on today's
// boards they stay where they were. Each label is drawn alone to find its ink.
TEST_F(ChartDrawTest, ThresholdLabelsNeverOverlap) {
    struct Case {
        const char* what;
        int w, h, x, y;
        bool moved;
    };
    // The gap between the two lines decides. Boards 327 px high put them at 286 and 301, 15 px
    // apart; at 140 px high they are 5 px apart and at 99 px only 3, too close for labels that
    // would keep to their lines.
    const Case cases[] = {
        {"2 + 2 at 1200 x 800: boards 327 px high", 1200, 800, 2, 2, false},
        {"9 + 9 at 1920 x 1080: boards 140 px high", 1920, 1080, 9, 9, true},
        {"9 + 9 at 1200 x 800: boards 99 px high", 1200, 800, 9, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceInfo.nWindowWidth = c.w;
        DeviceInfo.nWindowHeight = c.h;
        const auto frame = Frame(c.x, c.y, 64, 64, [](int) { return 2000; });
        const CPCB& board = *frame->m_arrYBoards[0];
        // Works on the list of drawing operations instead of a finished picture, so that one label
        // can be picked out and drawn alone.
        std::vector<chart_detail::Op> ops;
        chart_detail::AppendBoardOps(ops, board);
        // Finds the first text operation with exactly this text. Channel numbers cannot be
        // mistaken for it, as they are 1 and multiples of 8. A missing label is recorded as a
        // failure and an empty operation is returned, so the search itself does not crash.
        auto label = [&](const char* text) {
            for (const auto& op : ops)
                if (op.kind == chart_detail::OpKind::Text && op.text == QLatin1String(text)) return op;
            ADD_FAILURE() << "no label " << text;
            return chart_detail::Op();
        };
        auto inkOf = [&](const chart_detail::Op& op) {
            QImage img = Blank();
            {
                QPainter p(&img);
                chart_detail::ChartScope scope(p);
                chart_detail::Execute(p, op);
            }
            // The painter's block has ended, so drawing is complete before the pixels are read.
            // The box grows from empty to the smallest rectangle holding all ink, and stays empty
            // if nothing was drawn.
            QRect box;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) != kWhite) box |= QRect(x, y, 1, 1);
            return box;
        };
        const auto [l, t, r, b] = board.m_rect;
        // The rows of the two lines, by the same rounding as in the drawing: the fraction is cut
        // to whole pixels before it is subtracted.
        const int y30 = b - int(double(b - t - 40) * 0.3) - 20, y25 = b - int(double(b - t - 40) * 0.25) - 20;
        const chart_detail::Op l30 = label("30"), l25 = label("25");
        const QRect ink30 = inkOf(l30), ink25 = inkOf(l25);
        ASSERT_FALSE(ink30.isEmpty());
        ASSERT_FALSE(ink25.isEmpty());
        EXPECT_FALSE(ink30.intersects(ink25)) << "30 at y " << ink30.top() << "-" << ink30.bottom()
                                              << ", 25 at y " << ink25.top() << "-" << ink25.bottom();
        EXPECT_LT(ink30.bottom(), ink25.top()) << "30 above 25";
        // An unmoved label keeps the 20 by 20 box that ends at the board's left edge and is
        // centred on its line. Where the labels move, both have to leave that box.
        EXPECT_EQ(!(l30.r == VRect{l - 20, y30 - 10, l, y30 + 10}), c.moved);
        EXPECT_EQ(!(l25.r == VRect{l - 20, y25 - 10, l, y25 + 10}), c.moved);
        // the lines stay at their levels
        int lines = 0;
        // Each of the two operations must exist at its exact row, since a line moved along with
        // its label would show a wrong threshold.
        for (const auto& op : ops)
            if (op.kind == chart_detail::OpKind::Line)
                lines += (op.r == VRect{l, y30, r, y30} || op.r == VRect{l, y25, r, y25}) ? 1 : 0;
        EXPECT_EQ(lines, 2);
    }
}

// Which board a double-click falls on, the view made of it, and which channel the pointer is over there.
TEST_F(ChartDrawTest, BoardViewFindsItsBoardAndChannels) {
    const auto frame = Frame(2, 2, 64, 64, [](int i) { return i * 40; });
    // boards (35, 65, 582, 392), (602, 65, 1149, 392); Y (35, 412, 582, 739), (602, 412, 1149, 739)
    struct Hit {
        int x, y;
        std::optional<BoardChoice> board;
    };
    // The second and third points are corners, which count as part of the board. The points (590,
    // 200) and (300, 400) lie in the gaps between boards, columns 582 to 602 and rows 392 to 412,
    // and the last lies outside the boards altogether.
    const Hit hits[] = {
        {300, 200, BoardChoice{0, 0}}, {1149, 392, BoardChoice{0, 1}}, {35, 412, BoardChoice{1, 0}},
        {700, 600, BoardChoice{1, 1}}, {590, 200, std::nullopt},       {300, 400, std::nullopt},
        {10, 10, std::nullopt},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(testing::Message() << h.x << "," << h.y);
        EXPECT_EQ(BoardAt(*frame, h.x, h.y), h.board);
    }
    // A choice is a side followed by a board index counted from 0. One that the frame does not
    // have gives no view, so callers must check for null.
    EXPECT_EQ(BoardViewFrame(*frame, {0, 2}), nullptr) << "no X board 3";
    EXPECT_EQ(BoardViewFrame(*frame, {2, 0}), nullptr) << "no side 2";

    // The view is a frame of its own holding the one chosen board, laid out anew over the chart
    // area. It counts as complete even though its only board has index 1 and there is no board 0
    // beside it.
    const auto view = BoardViewFrame(*frame, {1, 1});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->IsComplete());
    const CPCB& board = *view->m_arrYBoards.front();
    EXPECT_EQ(board.m_rect, (VRect{35, 65, 1150, 740})) << "the whole chart area";
    EXPECT_EQ(board.m_nIndex, 1);
    ASSERT_EQ(board.m_arrBars.size(), 64u);
    EXPECT_EQ(board.m_arrBars[10].m_nLevel, 400);
    // The side is kept as well as the level, because the side decides the colour of a normal bar.
    EXPECT_EQ(board.m_arrBars[10].m_nSide, 1);
    const VRect& s10 = board.m_arrBars[10].m_rcSlot;
    // Level i * 40 made bar 10 recognisable above as 400; here its slot is used to look the
    // channel up in the other direction, from a position.
    EXPECT_EQ(ChannelAt(*view, s10.left, 300), 10);
    EXPECT_EQ(ChannelAt(*view, s10.right + 1, 300), 10) << "the gap after a slot is its channel's";
    EXPECT_EQ(ChannelAt(*view, board.m_arrBars[11].m_rcSlot.left, 300), 11);
    // Positions outside the board give -1, so a caller must test the result before using it as an
    // index.
    EXPECT_EQ(ChannelAt(*view, s10.left, board.m_rect.bottom + 5), -1) << "below the board";
    EXPECT_EQ(ChannelAt(*view, board.m_rect.left - 5, 300), -1);
}

TEST_F(ChartDrawTest, ChannelNumbersUnderEveryEighthBar) {
    // With 20 bars the numbers are 1, 8 and 16 and the last bar has none; with 24 bars the last
    // bar is numbered too.
    for (int bars : {20, 24}) {
        SCOPED_TRACE(bars);
        const auto frame = Frame(1, 1, bars, bars, [](int) { return 2000; });
        const QImage img = Compose(*frame);
        const CPCB& board = *frame->m_arrXBoards[0];
        for (int i = 0; i < bars; ++i) {
            const VRect& s = board.m_arrBars[size_t(i)].m_rcSlot;
            const bool numbered = i == 0 || (i + 1) % 8 == 0;
            // Only the strip directly below this bar's slot is counted, so a number that spreads
            // under a neighbouring bar fails the neighbour's check.
            const int ink = CountInk(img, {s.left, s.bottom + 1, s.right + 1, s.bottom + 20}, Reddish);
            if (numbered)
                EXPECT_GT(ink, 5) << "bar " << i + 1;
            else
                EXPECT_EQ(ink, 0) << "bar " << i + 1;
        }
    }
}

TEST_F(ChartDrawTest, BoardWithoutBars) {
    // Each board announces 64 channels but none has been added, so its frame, title, scale and
    // lines must be drawn without help from any bar.
    const auto frame = Frame(2, 2, 64, 0, [](int) { return 0; });
    const QImage img = Compose(*frame);
    const VRect r = frame->m_arrYBoards[1]->m_rect;  // (602, 412, 1149, 739)
    ASSERT_EQ(r, (VRect{602, 412, 1149, 739}));
    EXPECT_EQ(img.pixel(r.left, r.top + 100), kBlue);
    EXPECT_EQ(img.pixel(r.right, r.bottom), kBlue);
    EXPECT_GT(CountInk(img, {r.left + 1, r.top + 1, r.right, r.top + 20}, Reddish), 30) << "title";
    EXPECT_EQ(CountInk(img, {r.left + 1, r.bottom - 20, r.right, r.bottom}), 0) << "no channel numbers";
    // For this board the row is 739 - int(287 * 0.8) - 20 = 490.
    const int y80 = r.bottom - int((r.bottom - r.top - 40) * 0.8) - 20;
    for (int x = r.left; x <= r.right; x += 50) EXPECT_EQ(img.pixel(x, y80), kRed);
    // the slot band holds nothing but the three lines
    EXPECT_EQ(CountInk(img, {r.left + 1, r.top + 20, r.right, y80}), 0);
    EXPECT_GT(CountInk(img, {r.left - 22, r.top + 10, r.left, r.top + 30}, Reddish), 10) << "100";
    EXPECT_GT(CountInk(img, {r.left - 20, r.bottom - 30, r.left, r.bottom - 10}, Reddish), 5) << "0";
}

TEST_F(ChartDrawTest, BoardsAreDrawnOverTheChartBorder) {
    // 10 + 1: the Y board lies across the bottom edge of the chart area (row 760)
    const auto frame = Frame(10, 1, 8, 0, [](int) { return 0; });
    const QImage img = Compose(*frame);
    ASSERT_EQ(frame->m_arrYBoards[0]->m_rect, (VRect{35, 757, 393, 910}));
    // Columns 35 and 393 are the board's sides where they cross the chart border's bottom row.
    // Blue there means the board was drawn later; at column 600, clear of the board, the border is
    // still green.
    EXPECT_EQ(img.pixel(35, 760), kBlue);
    EXPECT_EQ(img.pixel(393, 760), kBlue);
    EXPECT_EQ(img.pixel(600, 760), kGreen);
}

TEST_F(ChartDrawTest, StartupOverlayOnlyWithText) {
    const auto frame = Frame(2, 2, 32, 32, [](int i) { return i * 90; });
    const QImage chart = Compose(*frame);

    // Starts from a copy of the finished chart, so an empty text can be required to leave the
    // image identical.
    QImage empty = chart.copy();
    {
        QPainter p(&empty);
        DrawStartupOverlay(p, QString());
    }
    EXPECT_EQ(empty, chart);

    QImage shown = chart.copy();
    {
        QPainter p(&shown);
        DrawStartupOverlay(p, QStringLiteral("Ready"));
    }
    // The margin of 60 over both other channels accepts smoothed edges of blue figures and leaves
    // out white, grey and pure green ones.
    const auto blueInk = [](QRgb c) { return qBlue(c) - qRed(c) > 60 && qBlue(c) - qGreen(c) > 60; };
    // the overlay's rectangle is (300, 200, 900, 600); only its pixels may change
    int changedInside = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) == chart.pixel(x, y)) continue;
            // Three pixels of tolerance on each side of the rectangle allow for the width of the
            // outline.
            ASSERT_TRUE((VRect{297, 197, 903, 603}.Contains(x, y))) << x << "," << y;
            changedInside += blueInk(shown.pixel(x, y)) ? 1 : 0;
        }
    EXPECT_GT(changedInside, 500);
}

// The cached draw must give exactly the picture drawn figure by figure.
TEST_F(ChartDrawTest, CacheNeverChangesThePicture) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CSignalFrame>(int)> make;  // argument varies the levels per scan
        qreal dpr;
        bool underlay;     // something drawn under the chart, as the toolbar's buttons are
        int expectCached;  // 1 cached, 0 direct, -1 either (exactness is what counts)
    };
    // Levels differ from bar to bar and shift by 101 with each scan: bar 10 goes from 370 to 471
    // to 572. The remainder keeps them within 0 to 2896.
    auto levels = [](int seed) { return [seed](int i) { return (i * 37 + seed * 101) % 2897; }; };
    const Case cases[] = {
        {"2 + 2 x 100", [&](int s) { return Frame(2, 2, 100, 100, levels(s)); }, 1.0, false, 1},
        {"9 + 9 x 128", [&](int s) { return Frame(9, 9, 128, 128, levels(s)); }, 1.0, false, 1},
        {"4 + 3 x 64 at dpr 2", [&](int s) { return Frame(4, 3, 64, 64, levels(s)); }, 2.0, false, 1},
        {"buttons under the information line", [&](int s) { return Frame(4, 3, 64, 64, levels(s)); }, 1.0,
         true, 1},
        {"fewer bars than announced", [&](int s) { return Frame(4, 3, 64, 30 + s, levels(s)); }, 1.0, false,
         1},
        {"scan still arriving: drawn directly",
         [&](int s) {
             // Three boards are announced for the second side but one is added, with a single bar
             // of its 64, so the frame is incomplete and the draw must not be counted as cached.
             auto frame = Frame(4, 0, 64, 64, levels(s));
             frame->m_nYBoards = 3;
             auto y0 = std::make_unique<CPCB>(0, 1, 64);
             frame->AddBoard(y0, 1)->AddBar(1000 + s);
             return frame;
         },
         1.0, false, 0},
        {"more bars than announced", [&](int s) { return Frame(2, 2, 10, 14, levels(s)); }, 1.0, false, -1},
        // under 2 pixels a channel: bars a column wide, slots without sides
        {"255 channels on a narrow board", [&](int s) { return Frame(9, 9, 255, 255, levels(s)); }, 1.0,
         false, -1},
        {"one board number twice: bars on bars",
         [&](int s) {
             // A second board with side 0 and index 0 joins the one already there, so two sets of
             // bars share one place and the order of drawing decides what is seen.
             auto frame = Frame(2, 1, 32, 32, levels(s));
             auto again = std::make_unique<CPCB>(0, 0, 32);
             CPCB* pcb = frame->AddBoard(again, 0);
             for (int i = 0; i < 16; ++i) pcb->AddBar(2896 - i * 50 - s);
             return frame;
         },
         1.0, false, 0},
        {"levels above full scale",
         [&](int s) { return Frame(2, 2, 16, 16, [s](int i) { return 2000 + i * 100 + s; }); }, 1.0, false,
         0},
        {"fractional dpr", [&](int s) { return Frame(2, 2, 16, 16, levels(s)); }, 1.5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared once for each case and not for each scan: the first scan starts with an empty
        // cache, and the next two show whether old contents leak into a picture with new levels.
        chart_detail::ClearCache();
        for (int scan = 0; scan < 3; ++scan) {
            const auto frame = c.make(scan);
            auto draw = [&](bool direct) {
                QImage img = Blank(c.dpr);
                QPainter p(&img);
                // A half-transparent rectangle with a smoothed edge at 180.5 lies where the
                // information line is drawn. Cached letters must therefore blend with it exactly
                // as freshly drawn ones do; a copied opaque background would cover it.
                if (c.underlay) {
                    p.setRenderHint(QPainter::Antialiasing, true);
                    p.fillRect(QRectF(180.5, 0, 300, 30), QColor(0, 0, 255, 60));
                }
                // The counter runs on across draws, so only its growth during this one draw is
                // compared. Cases marked -1 skip the count and rely on the image comparison.
                const auto before = chart_detail::Stats();
                if (direct)
                    chart_detail::DrawFrameDirect(p, *frame);
                else
                    frame->Draw(p);
                if (!direct && c.expectCached >= 0) {
                    EXPECT_EQ(chart_detail::Stats().cachedDraws - before.cachedDraws, c.expectCached);
                }
                return img;
            };
            const QImage cached = draw(false);
            const QImage direct = draw(true);
            // Compares whole images, so a single differing pixel fails. The test stops at the
            // first such scan, whose number is given.
            ASSERT_EQ(cached, direct) << "scan " << scan;
        }
    }
}

// Boards laid out outside the picture are left out of the drawing; the picture must stay exactly the one
// drawn with every board.
TEST_F(ChartDrawTest, BoardsOutsideThePictureAreLeftOutWithoutChangingIt) {
    struct Case {
        const char* what;
        int w, h;
        int x, y, channels, bars;
        qreal dpr;
        QTransform transform;
        bool culls = true;  // false: every board lies close enough to the picture to be drawn
    };
    const Case cases[] = {
        {"255 + 255 boards at 1440 x 720", 1440, 720, 255, 255, 2, 2, 1.0, {}},
        {"more bars than announced run to the right", 1200, 800, 40, 12, 4, 24, 1.0, {}},
        {"at dpr 2", 600, 400, 30, 30, 8, 8, 2.0, {}},
        {"a window too small for its cells: captions wrap", 40, 30, 12, 12, 3, 3, 1.0, {}, false},
        {"a painter moved down the layout", 1200, 800, 60, 60, 4, 4, 1.0,
         QTransform::fromTranslate(0, -2500)},
        {"a painter scaled down", 1200, 800, 60, 60, 4, 4, 1.0, QTransform::fromScale(0.5, 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceInfo.nWindowWidth = c.w;
        DeviceInfo.nWindowHeight = c.h;
        const auto frame = Frame(c.x, c.y, c.channels, c.bars, [](int i) { return i * 613 % 2897; });
        auto draw = [&](bool direct) {
            QImage img = Blank(c.dpr);
            QPainter p(&img);
            // Combined with the transform the painter already has instead of replacing it.
            p.setTransform(c.transform, true);
            if (direct)
                chart_detail::DrawFrameDirect(p, *frame);
            else
                frame->Draw(p);
            return img;
        };
        chart_detail::ClearCache();
        const QImage culled = draw(false);
        // The reference is drawn with the same size, pixel ratio and transform, so any difference
        // comes from the boards left out or from the cache.
        ASSERT_EQ(culled, draw(true));

        // Only the boards the picture shows were drawn.
        QImage probe = Blank(c.dpr);
        QPainter p(&probe);
        p.setTransform(c.transform, true);
        // The visible area is in layout coordinates, after undoing the transform. Moving the
        // painter up by 2500 at a height of 800 shows about rows 2500 to 3300, and scaling by 0.5
        // shows about twice the window's width and height.
        const std::optional<VRect> visible = chart_detail::VisibleArea(p);
        ASSERT_TRUE(visible.has_value());
        size_t shown = 0, all = 0;
        for (const auto* side : {&frame->m_arrXBoards, &frame->m_arrYBoards})
            for (const auto& board : *side) {
                ++all;
                // The reach is compared and not m_rect alone, because a board also draws outside
                // m_rect: its scale labels stand to the left of it, and surplus bars run out to
                // the right.
                const VRect r = chart_detail::BoardReach(*board);
                shown += r.left < visible->right && visible->left < r.right && r.top < visible->bottom &&
                                 visible->top < r.bottom
                             ? 1
                             : 0;
            }
        // The first list is limited to the visible area and the second holds the whole frame.
        // Fewer operations prove that boards were really skipped, which equal pictures alone would
        // not show.
        const size_t ops = chart_detail::FrameOps(*frame, &*visible).size();
        const size_t every = chart_detail::FrameOps(*frame).size();
        if (c.culls) {
            EXPECT_LT(shown, all);
            EXPECT_LT(ops, every);
        } else {
            // Here no board is far enough away to be skipped, so a shorter list would mean that
            // something visible was dropped.
            EXPECT_EQ(ops, every);
        }
    }
}

}  // namespace
