#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRgb>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/DeviceInfo.h"
#include "model/Rect.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"

// The chart as a list of figures in drawing order, shared by the direct draw, which runs the list, and
// the static-figure cache, which takes the same list apart into what stays between scans and the bars.
namespace chart_detail {

constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF008000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;

enum class OpKind : uint8_t { Rect, Line, Text, Info, Bar };

struct Op {
    OpKind kind = OpKind::Rect;
    QRgb colour = 0;
    VRect r;  // Rect: x, y, x + w, y + h; Line: x1, y1, x2, y2; Text, Info: layout rectangle; Bar: slot
    QString text;
    float size = 0;
    bool centred = false;
    const CAD* bar = nullptr;  // Bar only; its level is not part of the layout

    bool SameLayout(const Op& o) const {
        return kind == o.kind && colour == o.colour && r == o.r && size == o.size && centred == o.centred &&
               text == o.text;
    }
};

// The information line's glyph outlines for its text, layout rectangle and size (the last kept; user-
// interface thread), and the same made afresh (any thread).
const QPainterPath& InfoPath(const QString& text, VRect rect, float em);
QPainterPath InfoPathOf(const QString& text, VRect rect, float em);
// The information line's figure for these facts (their window width places it), its letters kInfoEmPx
// pixels high.
constexpr float kInfoEmPx = 16.0f;
Op InfoOp(const DeviceFacts& facts);
// Draws one figure.
void Execute(QPainter& g, const Op& op);
// The measured height of the "30" and "25" threshold labels: closer lines than this move their labels apart.
int ThresholdLabelHeight();
// The figures of one board, appended in drawing order.
void AppendBoardOps(std::vector<Op>& ops, const CPCB& board);
// The figures of the whole chart: its border, the information line, then every board; with visible
// given, only the boards that can leave ink inside it (logical pixels), so that a scan of hundreds of
// boards laid out far below the picture costs no more than the boards it shows.
std::vector<Op> FrameOps(const CSignalFrame& frame, const VRect* visible = nullptr);
// Every logical pixel a board's figures can touch: its cell, its bars' slots (bars beyond the announced
// count run on to the right), and room around them for the labels, the channel numbers and a caption
// that wraps in a narrow cell.
VRect BoardReach(const CPCB& board);
// The logical pixels of the painter's device, as its transform maps them back; nullopt when that cannot be
// told (a device of another kind, a transform without an inverse): then everything is drawn.
std::optional<VRect> VisibleArea(const QPainter& g);

// The chart's own drawing state, as a fresh graphics object would have it, restored on the way out.
class ChartScope {
  public:
    explicit ChartScope(QPainter& g) : m_g(g) {
        g.save();
        g.setRenderHints(g.renderHints(), false);
        g.setRenderHint(QPainter::Antialiasing, true);
        g.setRenderHint(QPainter::TextAntialiasing, true);
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
        g.setBackgroundMode(Qt::TransparentMode);
        g.setLayoutDirection(Qt::LayoutDirectionAuto);
        g.setBrushOrigin(0, 0);
    }
    ~ChartScope() { m_g.restore(); }
    ChartScope(const ChartScope&) = delete;
    ChartScope& operator=(const ChartScope&) = delete;

  private:
    QPainter& m_g;
};

struct BarColours {
    QRgb outline, fill;
};

// A bar's colours from its level against the maximum signal level: weak, marginal or strong.
inline BarColours ColoursOf(const CAD& bar, int32_t maxSignal) {
    // By side (X, Y) and class, looked up rather than branched on.
    static constexpr BarColours kColours[2][3] = {{{kRed, kRed}, {kGreen, kBlack}, {kGreen, kGreen}},
                                                  {{kRed, kRed}, {kGreen, kBlack}, {kBlue, kBlue}}};
    return kColours[bar.m_nSide != 0][int(ClassifyLevel(bar.m_nLevel, maxSignal))];
}
// The same against the frame's maximum signal level as DeviceInfo holds it.
BarColours ColoursOf(const CAD& bar);

// The slots narrower than this (right - left) are a dense board's: two sides of the outline there would
// leave at most one column to show the level, and a normal bar looks full height. Such a bar fills every
// column of its slot, at least one, and its outline keeps only the top and bottom rows (the full scale).
constexpr int kMinSidedSlotWidth = 3;

// The pixels a bar paints, in logical pixels: its columns [left, right), the outline's rows top and
// bottom, and the fill's rows [fillTop, bottom) over the columns [left, fillRight). A wide slot has both
// sides and its fill stops before the right one.
struct BarShape {
    int left = 0, right = 0, top = 0, bottom = 0;
    int fillTop = 0, fillRight = 0;
    bool sides = true;
    bool empty = true;  // a slot of negative height: nothing is painted
};
// The columns and rows of a slot (the fill left at the slot's bottom: no level).
inline BarShape SlotShape(const VRect& s) {
    BarShape shape;
    shape.left = s.left;
    shape.top = s.top;
    shape.bottom = s.bottom;
    shape.fillTop = s.bottom;
    shape.sides = s.Width() >= kMinSidedSlotWidth;
    shape.right = shape.sides ? s.right + 1 : std::max(s.right, s.left) + 1;
    shape.fillRight = shape.sides ? s.right : shape.right;
    shape.empty = s.Height() < 0;
    return shape;
}
// The same with the bar's level (a bar within its slot).
inline BarShape ShapeOf(const CAD& bar) {
    BarShape shape = SlotShape(bar.m_rcSlot);
    shape.fillTop = bar.m_rcBar.top;
    return shape;
}

}  // namespace chart_detail
