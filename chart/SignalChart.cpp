#include "chart/SignalChart.h"

#include <QPainter>
#include <vector>

#include "chart/ChartFigures.h"
#include "chart/ModelDrawing.h"
#include "chart/StaticFigureCache.h"
#include "draw/DrawHelpers.h"

using namespace chart_detail;

QString FormatInfoLine(const DeviceFacts& f) {
    return QString::asprintf(
        "Model Name: VQ%x-J4  Serial Number: %d  Hardware Version: %d  Firmware Ver: %d  Bottom LED: %d  "
        "Right LED: %d  CH: %d%d",
        unsigned(f.nModelCode), f.nSerialNumber, f.nHardwareVersion, f.nFirmwareVersion, f.nBottomLeds,
        f.nRightLeds, f.nChannel1, f.nChannel2);
}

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

void CAD::Draw(QPainter& g) const {
    const BarColours c = ColoursOf(*this);
    StrokeRect(g, c.outline, m_rcSlot.left, m_rcSlot.top, m_rcSlot.Width(), m_rcSlot.Height());
    FillRect(g, c.fill, m_rcBar);
}

void CPCB::Draw(QPainter& g) const {
    std::vector<Op> ops;
    AppendBoardOps(ops, *this);
    for (const Op& op : ops) Execute(g, op);
}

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
