#pragma once

#include <memory>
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
// (the layout of the figure list, levels excluded). Two entries are kept, most recently used first. An
// entry first finds where each figure leaves ink; its picture is rendered on the first draw that copies
// from it (a window that keeps its chart never does).
// Layouts where copying cannot give exactly the direct picture (overlapping bars or boards, fractional
// device pixel ratios, transformed or clipped painters) are left to the direct draw.
namespace chart_detail {

// Draws the frame from the cache when it can give exactly the direct picture; false: nothing was drawn.
bool DrawWithStaticCache(QPainter& g, const CSignalFrame& frame, const std::vector<Op>& ops);

// The chart of a picture that is kept between redraws, as the window's is. The layout's figures that stay
// are drawn once over what lies under the chart (together: the base); every later scan of the same layout
// rewrites only the rows of the bars whose level or colour changed, from the base, and draws the figures
// that lie over those bars again there. The result is the direct picture, pixel for pixel.
class CKeptChart {
  public:
    CKeptChart();
    ~CKeptChart();
    CKeptChart(const CKeptChart&) = delete;
    CKeptChart& operator=(const CKeptChart&) = delete;

    // Takes the layout of frame as g (a fresh painter on the base) draws it. False when the cache cannot
    // give the direct picture for it; Holds() then still tells the layout, so that it is not tried again.
    bool Adopt(QPainter& g, const CSignalFrame& frame);
    // Whether frame is a complete scan with the layout taken last (figures, bar slots, information line),
    // told without building the figure list.
    bool Holds(const CSignalFrame& frame) const;
    // The layout taken last can be kept.
    bool Usable() const;
    // The layout's figures without the bars, over what g holds: the chart's part of the base.
    void DrawStatics(QPainter& g) const;
    // The picture shows the base alone: the next StoreBars writes every bar.
    void Forget();
    // Writes frame's bars (a scan Holds() accepts) into target, whose pixels are the base's but for the
    // bars stored since Forget(), and draws the figures over the rows it rewrote (g paints target). Appends
    // the rewritten rectangles (logical pixels). False, with nothing written, when a bar leaves its slot.
    bool StoreBars(QPainter& g, QImage& target, const QImage& base, const CSignalFrame& frame,
                   std::vector<VRect>& changed);

  private:
    void FindBoardBars(const CSignalFrame& frame);

    struct State;
    std::unique_ptr<State> m;
};

}  // namespace chart_detail
