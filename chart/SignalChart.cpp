#include "chart/SignalChart.h"

#include <QPainter>
#include <vector>

#include "chart/ChartFigures.h"
#include "chart/ModelDrawing.h"
#include "chart/StaticFigureCache.h"
#include "draw/DrawHelpers.h"

using namespace chart_detail;

namespace chart_detail {

void DrawFrameDirect(QPainter& g, const CSignalFrame& frame) {
    ChartScope scope(g);
    for (const Op& op : FrameOps(frame)) Execute(g, op);
}

void DrawFrameUncached(QPainter& g, const CSignalFrame& frame) {
    const std::optional<VRect> visible = VisibleArea(g);
    ChartScope scope(g);
    for (const Op& op : FrameOps(frame, visible ? &*visible : nullptr)) Execute(g, op);
}

}  // namespace chart_detail

void CSignalFrame::Draw(QPainter& g) const {
    // Boards that leave no ink in the picture are left out: a log may lay out hundreds of them below it.
    const std::optional<VRect> visible = VisibleArea(g);
    std::vector<Op> ops = FrameOps(*this, visible ? &*visible : nullptr);
    if (DrawWithStaticCache(g, *this, ops)) {
        ++Stats().cachedDraws;
        return;
    }
    ++Stats().directDraws;
    ChartScope scope(g);
    for (const Op& op : ops) Execute(g, op);
}
