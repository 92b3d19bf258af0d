#pragma once

#include <map>
#include <utility>
#include <vector>

class QPainter;
class CSignalFrame;

// An earlier check's levels drawn over the chart: per channel a thin outline of the bar it had then, in
// the live chart's scale: a line at its level, boxed down to the bar where the bar is lower now.
struct ChartBaseline {
    // (side, board index) -> per channel, channel 1 first: the level then as a share of that check's
    // maximum signal (0 = empty, 1 = full scale).
    std::map<std::pair<int, int>, std::vector<double>> shares;
};

// The outline colour: orange, apart from the bars' green, blue, red and black and the red threshold lines.
inline constexpr unsigned kBaselineOutlineArgb = 0xFFFF8C00u;

// Draws the outlines of the boards and channels that both the frame and the baseline hold.
void DrawBaselineOutline(QPainter& g, const CSignalFrame& frame, const ChartBaseline& baseline);
