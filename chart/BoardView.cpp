/*
 * Shows one board of a chart alone in a frame of its own and relates pointer positions to it.
 * BoardAt turns a point into a side and index, and BoardViewFrame builds from such a choice a new
 * frame whose single board is given the same bar levels. The functions that take a view work on
 * that one board and keep nothing between calls, so the hovered channel is passed to
 * DrawBoardViewMarks as the zero-based index ChannelAt returns.
 */
#include "chart/BoardView.h"

#include <QPainter>

#include "chart/ChartFigures.h"
#include "draw/DrawHelpers.h"

using namespace chart_detail;

namespace {

// An X board wins over a Y board; null when the frame holds neither. The view keeps ownership.
const CPCB* OnlyBoard(const CSignalFrame& view) {
    if (!view.m_arrXBoards.empty()) return view.m_arrXBoards.front().get();
    if (!view.m_arrYBoards.empty()) return view.m_arrYBoards.front().get();
    return nullptr;
}

// Pixels per channel, by the board's bar count rather than the bars it holds; a count of 0 gives 0
// instead of a division by zero.
double PitchOf(const CPCB& board) {
    return board.m_nBarCount > 0 ? double(board.m_rect.Width()) / board.m_nBarCount : 0.0;
}

}  // namespace

// Edges count as inside, so a point on a border two boards share goes to the one found first, X
// boards before Y.
std::optional<BoardChoice> BoardAt(const CSignalFrame& frame, int x, int y) {
    for (int side = 0; side < 2; ++side) {
        const auto& boards = side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        for (const auto& board : boards) {
            const VRect& r = board->m_rect;
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)
                return BoardChoice{side, board->m_nIndex};
        }
    }
    return std::nullopt;
}

std::unique_ptr<CSignalFrame> BoardViewFrame(const CSignalFrame& frame, BoardChoice choice) {
    if (choice.side != 0 && choice.side != 1) return nullptr;
    const auto& boards = choice.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
    for (const auto& board : boards) {
        if (board->m_nIndex != choice.index) continue;
        auto view = std::make_unique<CSignalFrame>(choice.side == 0 ? 1 : 0, choice.side == 1 ? 1 : 0);
        auto alone = std::make_unique<CPCB>(0, choice.side, board->m_nBarCount);
        // Index 0 because the new frame is made for one board on this side, whatever number the
        // board had.
        alone->m_nIndex = 0;
        CPCB* placed = view->AddBoard(alone, choice.side);
        placed->m_nIndex = board->m_nIndex;  // the name it is shown with; placed already
        for (const CAD& bar : board->m_arrBars) placed->AddBar(bar.m_nLevel);
        return view;
    }
    return nullptr;
}

VRect CloseMarkOf(const CSignalFrame& view) {
    const CPCB* board = OnlyBoard(view);
    if (!board) return {};
    const VRect& r = board->m_rect;
    return {r.right - 20, r.top + 3, r.right - 4, r.top + 19};
}

// The whole height of the board counts, not just the bar, so a low level is as easy to hit as a
// high one.
int ChannelAt(const CSignalFrame& view, int x, int y) {
    const CPCB* board = OnlyBoard(view);
    if (!board || y < board->m_rect.top || y > board->m_rect.bottom) return -1;
    for (size_t i = 0; i < board->m_arrBars.size(); ++i) {
        const BarShape s = ShapeOf(board->m_arrBars[i]);
        // the gap right of a slot counts for it: the pointer never falls between two channels
        const int right = i + 1 < board->m_arrBars.size() ? board->m_arrBars[i + 1].m_rcSlot.left : s.right;
        if (x >= s.left && x < right) return int(i);
    }
    return -1;
}

// A pitch of 10 gives 10, 20, then 40, so step 4; below 6 it is 8, which adds nothing to the
// chart's own numbers.
int ViewNumberStep(double pitch) {
    // Three-digit numbers at 8 points need some 20 pixels.
    for (int step : {1, 2, 4})
        if (pitch * step >= 24.0) return step;
    return 8;
}

void DrawBoardViewMarks(QPainter& g, const CSignalFrame& view, int hover) {
    const CPCB* board = OnlyBoard(view);
    if (!board) return;
    ChartScope scope(g);
    const auto [l, t, r, b] = board->m_rect;
    QString name = QStringLiteral("%1 PCB %2").arg(board->m_nSide == 0 ? 'X' : 'Y').arg(board->m_nIndex + 1);
    if (hover >= 0 && size_t(hover) < board->m_arrBars.size())
        name +=
            QStringLiteral("   channel %1: %2").arg(hover + 1).arg(board->m_arrBars[size_t(hover)].m_nLevel);
    DrawTextInRect(g, kRed, name, {l + 8, t, l + 400, t + 20}, false, 9.0f);

    // The close mark: a box with a cross.
    const VRect c = CloseMarkOf(view);
    StrokeRect(g, kRed, c.left, c.top, c.Width(), c.Height());
    StrokeLine(g, kRed, c.left + 4, c.top + 4, c.right - 4, c.bottom - 4);
    StrokeLine(g, kRed, c.left + 4, c.bottom - 4, c.right - 4, c.top + 4);

    const double pitch = PitchOf(*board);
    const int step = ViewNumberStep(pitch);
    for (size_t i = 0; i < board->m_arrBars.size(); ++i) {
        const CAD& bar = board->m_arrBars[i];
        const VRect& s = bar.m_rcSlot;
        const int cx = (s.left + s.right) / 2;
        const bool numbered = i == 0 || (i + 1) % 8 == 0;  // by the chart
        // With step 4 this writes 4, 12, 20, as 8 and 16 are there already.
        if (!numbered && (i + 1) % size_t(step) == 0)
            DrawTextInRect(g, kRed, QString::number(i + 1), {cx - 10, s.bottom, cx + 10, s.bottom + 20}, true,
                           8.0f);
        if (pitch >= kLevelLabelPitch) {
            // y grows downward, so max keeps the label at most 18 pixels above the slot.
            const int y = std::max(bar.m_rcBar.top - 16, s.top - 18);
            const int half = int(pitch / 2);
            DrawTextInRect(g, kRed, QString::number(bar.m_nLevel), {cx - half, y, cx + half, y + 16}, true,
                           7.0f);
        }
    }
}
