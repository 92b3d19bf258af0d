#pragma once

#include <memory>
#include <optional>

#include "model/Rect.h"
#include "model/SignalModel.h"

class QPainter;

// A board seen alone: one board of a scan laid out over the whole chart area, as a scan of that one board
// would be, so that its bars come at a readable width and the chart draws it as any other; over it the
// view's own marks (its name, a close mark, more channel numbers, the levels).
struct BoardChoice {
    int side = 0;  // 0 = X, 1 = Y
    int index = 0;
    friend bool operator==(const BoardChoice&, const BoardChoice&) = default;
};

// The board of frame whose rectangle holds (x, y) (logical pixels); nullopt: none.
std::optional<BoardChoice> BoardAt(const CSignalFrame& frame, int x, int y);

// A frame of the chosen board alone, laid out for the window and maximum signal level of now, its bars at
// the board's levels; null when frame lacks that board.
std::unique_ptr<CSignalFrame> BoardViewFrame(const CSignalFrame& frame, BoardChoice board);

// The view's close mark in a view frame (logical pixels).
VRect CloseMarkOf(const CSignalFrame& view);

// The channel (0 first) whose slot's columns hold x, with y within the board; -1: none.
int ChannelAt(const CSignalFrame& view, int x, int y);

// Channel numbers every this many channels in a view whose bars are pitch pixels apart (the chart itself
// numbers the first and every eighth); 8: none besides the chart's.
int ViewNumberStep(double pitch);
// Levels are printed over the bars from this pitch on.
constexpr double kLevelLabelPitch = 28.0;

// Draws the view's marks over its chart: the board's name and the hovered channel's level (hover < 0:
// none) at the board's top left, the close mark, the channel numbers the chart leaves out, and each level
// over its bar where the pitch leaves room.
void DrawBoardViewMarks(QPainter& g, const CSignalFrame& view, int hover);
