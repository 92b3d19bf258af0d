#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
    // The serial number of the frame the check was of; a live frame of another is told above the boards.
    std::optional<int32_t> serial;
};

// The outline colour: orange, apart from the bars' green, blue, red and black and the red threshold lines.
inline constexpr unsigned kBaselineOutlineArgb = 0xFFFF8C00u;

// Draws the outlines of the boards and channels that both the frame and the baseline hold, and marks what
// the baseline had and the frame lacks: an empty slot for a channel the board did not send, the outline
// and name of a board announced but not there, and a note above the boards naming the rest.
void DrawBaselineOutline(QPainter& g, const CSignalFrame& frame, const ChartBaseline& baseline);
