#pragma once

#include <QImage>
#include <memory>
#include <vector>

#include "model/Rect.h"
#include "model/SignalModel.h"

class QPainter;

namespace chart_detail {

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
