#pragma once

#include <vector>

#include "chart/ChartFigures.h"

class QPainter;

// The cache of what stays between scans. A complete scan's chart differs from the one before only in its
// bars, so the figures around them (borders, captions, threshold lines, the information line) are
// rendered once into a picture of their own over the white background and copied where the picture
// underneath is still white; the bars are stored straight into the picture every time.
//
// An entry is keyed on everything that decides those pixels: the target picture's size, device pixel
// ratio, format and resolution, and every static figure with its parameters together with the bar slots
// (the layout of the figure list, levels excluded). Two entries are kept, most recently used first.
// Layouts where copying cannot give exactly the direct picture (overlapping bars or boards, fractional
// device pixel ratios, transformed or clipped painters) are left to the direct draw.
namespace chart_detail {

// Draws the frame from the cache when it can give exactly the direct picture; false: nothing was drawn.
bool DrawWithStaticCache(QPainter& g, const CSignalFrame& frame, const std::vector<Op>& ops);

}  // namespace chart_detail
