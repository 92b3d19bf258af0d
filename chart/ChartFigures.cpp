/*
 * Turns a scan's boards into an ordered list of figures and paints that list with a QPainter.
 * FrameOps builds the list for a frame: border, information line, then the figures AppendBoardOps
 * adds for each board that BoardReach says may show. Execute paints one figure and sends bars to
 * CAD::Draw, while CPCB::Draw runs the same steps for a single board. List order is paint order,
 * so later figures cover earlier ones. Bar figures only point at the bars, so a list must not
 * outlive its frame.
 */
#include "chart/ChartFigures.h"

#include <QPaintDevice>
#include <QPainterPath>
#include <algorithm>
#include <climits>
#include <cmath>

#include "chart/InfoLine.h"
#include "chart/ModelDrawing.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"
#include "model/SignalClass.h"

namespace chart_detail {

// Touches no static data, unlike InfoPath, so PrepareInfoLine can call it without disturbing the
// kept path.
QPainterPath InfoPathOf(const QString& text, VRect rect, float em) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    AddTextToPath(path, text, rect, true, em);
    return path;
}

// Laying out some 150 glyphs as paths is the dearest step of a redraw and gives the same path for the
// same text and rectangle every time: the last one is kept.
const QPainterPath& InfoPath(const QString& text, VRect rect, float em) {
    // These statics have no lock, so calls must stay on one thread. The returned reference remains
    // valid, but a later call with other arguments replaces the path behind it.
    static QString cachedText;
    static VRect cachedRect;
    static float cachedEm = -1;
    static QPainterPath path;
    if (cachedEm != em || !(cachedRect == rect) || cachedText != text) {
        path = InfoPathOf(text, rect, em);
        cachedText = text;
        cachedRect = rect;
        cachedEm = em;
    }
    return path;
}

// The rectangle's meaning depends on the kind: a Rect is passed on as corner and size, a Line as
// its two end points.
void Execute(QPainter& g, const Op& op) {
    const VRect& r = op.r;
    switch (op.kind) {
        case OpKind::Rect:
            StrokeRect(g, op.colour, r.left, r.top, r.Width(), r.Height());
            break;
        case OpKind::Line:
            StrokeLine(g, op.colour, r.left, r.top, r.right, r.bottom);
            break;
        case OpKind::Text:
            DrawTextInRect(g, op.colour, op.text, r, op.centred, op.size);
            break;
        case OpKind::Info:
            StrokePath(g, op.colour, InfoPath(op.text, r, op.size), 1.0);
            break;
        case OpKind::Bar:
            // The bar's level and colours are read now, not when the list was built.
            op.bar->Draw(g);
            break;
    }
}

namespace {

Op TextOp(const QString& text, VRect r, bool centred, float size) {
    Op op;
    op.kind = OpKind::Text;
    op.colour = kRed;
    op.text = text;
    op.r = r;
    op.centred = centred;
    op.size = size;
    return op;
}

}  // namespace

int ThresholdLabelHeight() {
    // The same for every board and scan: measured once.
    static const int height = [] {
        const QFont font = CreateTextFont(7.0f);
        return std::max(MeasureText(QStringLiteral("30"), {0, 0, 20, 20}, &font).height(),
                        MeasureText(QStringLiteral("25"), {0, 0, 20, 20}, &font).height());
    }();
    return height;
}

// Stores the address of each bar, so m_arrBars must not be resized while ops is in use. Thresholds
// come after the bars so that their lines lie on top.
void AppendBoardOps(std::vector<Op>& ops, const CPCB& board) {
    const auto [l, t, r, b] = board.m_rect;
    Op border;
    border.kind = OpKind::Rect;
    border.colour = board.m_nSide == 0 ? kGreen : kBlue;
    border.r = board.m_rect;
    ops.push_back(border);
    ops.push_back(TextOp(board.m_nSide == 0 ? QStringLiteral("X PCB") : QStringLiteral("Y PCB"),
                         {l, t, r, t + 20}, true, 11.0f));

    for (size_t i = 0; i < board.m_arrBars.size(); ++i) {
        const CAD& bar = board.m_arrBars[i];
        Op op;
        op.kind = OpKind::Bar;
        op.r = bar.m_rcSlot;
        op.bar = &bar;
        ops.push_back(op);
        // Numbers count from 1 while i counts from 0, so channels 1, 8, 16, 24 and so on are
        // labelled.
        if (i == 0 || (i + 1) % 8 == 0) {
            const VRect& s = bar.m_rcSlot;
            const int cx = (s.left + s.right) / 2;
            ops.push_back(
                TextOp(QString::number(i + 1), {cx - 10, s.bottom, cx + 10, s.bottom + 20}, true, 8.0f));
        }
    }

    struct Threshold {
        double fraction;
        const char* label;
        float size;
    };
    static constexpr Threshold kThresholds[] = {{0.8, "80", 8.0f}, {0.3, "30", 7.0f}, {0.25, "25", 7.0f}};
    int ys[3];
    // The scale leaves 20 pixels free at the top and bottom of the cell. With t = 0 and b = 240 it
    // spans 200 pixels, which puts the lines at y = 60, 160 and 170.
    for (int i = 0; i < 3; ++i) ys[i] = b - int(double(b - t - 40) * kThresholds[i].fraction) - 20;
    // The "30" and "25" lines stand 5 % of the slots' height apart: on a low board their labels would
    // print over each other. Then they move apart, evenly, until their text boxes only meet.
    int labelY[3] = {ys[0], ys[1], ys[2]};
    const int overlap = ThresholdLabelHeight() - (ys[2] - ys[1]);
    if (overlap > 0) {
        labelY[1] -= (overlap + 1) / 2;
        labelY[2] += overlap / 2;
    }
    for (int i = 0; i < 3; ++i) {
        const Threshold& th = kThresholds[i];
        Op line;
        line.kind = OpKind::Line;
        line.colour = kRed;
        line.r = {l, ys[i], r, ys[i]};
        ops.push_back(line);
        const int y = labelY[i];
        ops.push_back(TextOp(QString::fromLatin1(th.label), {l - 20, y - 10, l, y + 10}, true, th.size));
    }
    // Both labels centre on the ends of the scale, t + 20 for 100 and b - 20 for 0.
    ops.push_back(TextOp(QStringLiteral("100"), {l - 22, t + 10, l + 5, t + 30}, false, 9.0f));
    ops.push_back(TextOp(QStringLiteral("0"), {l - 20, b - 30, l, b - 10}, true, 8.0f));
}

// Works in 64 bits because adding the room to coordinates near the 32-bit limits would overflow.
// Minimum and maximum also cope with rectangles whose edges are swapped.
VRect BoardReach(const CPCB& board) {
    // The farthest any label or number stands from the cell or a slot is 22 pixels ("100" on the left,
    // channel numbers 20 below); a caption wrapped to a letter a line in a cell a few pixels wide reaches
    // some 90 pixels down. 128 holds all of these with room to spare.
    constexpr int64_t kRoom = 128;
    const VRect& r = board.m_rect;
    int64_t left = std::min(r.left, r.right), right = std::max(r.left, r.right);
    int64_t top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
    for (const CAD& bar : board.m_arrBars) {
        const VRect& s = bar.m_rcSlot;
        left = std::min<int64_t>({left, s.left, s.right});
        right = std::max<int64_t>({right, s.left, s.right});
        top = std::min<int64_t>({top, s.top, s.bottom});
        bottom = std::max<int64_t>({bottom, s.top, s.bottom});
    }
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {clamp(left - kRoom), clamp(top - kRoom), clamp(right + kRoom), clamp(bottom + kRoom)};
}

std::optional<VRect> VisibleArea(const QPainter& g) {
    const QPaintDevice* device = g.device();
    if (!g.isActive() || device == nullptr) return std::nullopt;
    const int type = device->devType();
    if (type != QInternal::Image && type != QInternal::Pixmap && type != QInternal::Widget)
        return std::nullopt;
    bool invertible = false;
    // The combined transform includes the window and viewport mapping as well as the world
    // transform.
    const QTransform back = g.combinedTransform().inverted(&invertible);
    if (!invertible) return std::nullopt;
    // The device's own pixels (an image's width is in device pixels; the transform holds its pixel ratio).
    const QRectF area = back.mapRect(QRectF(0, 0, device->width(), device->height()));
    auto clamp = [](double v) { return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
    // Rounds outwards and adds a pixel on each side. Under a plain scale of 2, a device 200 wide
    // maps back to 0 to 100 and gives -1 to 101.
    return VRect{clamp(std::floor(area.left())) - 1, clamp(std::floor(area.top())) - 1,
                 clamp(std::ceil(area.right())) + 1, clamp(std::ceil(area.bottom())) + 1};
}

Op InfoOp(const DeviceFacts& facts) {
    const int w = facts.nWindowWidth;
    Op info;
    info.kind = OpKind::Info;
    info.colour = kGreen;
    info.text = FormatInfoLine(facts);
    // For a window 1000 wide the line is laid out from x = 100 to 950.
    info.r = {w / 10, 0, w - w / 20, 40};
    info.centred = true;
    info.size = kInfoEmPx;
    return info;
}

std::vector<Op> FrameOps(const CSignalFrame& frame, const VRect* visible) {
    std::vector<Op> ops;
    Op border;
    border.kind = OpKind::Rect;
    border.colour = kGreen;
    border.r = frame.m_rcArea;
    ops.push_back(border);

    ops.push_back(InfoOp(DeviceInfo));

    auto seen = [&](const CPCB& board) {
        if (!visible) return true;
        const VRect reach = BoardReach(board);
        // Strict comparisons: a board whose reach only touches the edge of the visible area is
        // left out.
        return reach.left < visible->right && visible->left < reach.right && reach.top < visible->bottom &&
               visible->top < reach.bottom;
    };
    for (const auto& board : frame.m_arrXBoards)
        if (seen(*board)) AppendBoardOps(ops, *board);
    for (const auto& board : frame.m_arrYBoards)
        if (seen(*board)) AppendBoardOps(ops, *board);
    return ops;
}

BarColours ColoursOf(const CAD& bar) { return ColoursOf(bar, DeviceInfo.nMaxSignal); }

}  // namespace chart_detail

using namespace chart_detail;

void CAD::Draw(QPainter& g) const {
    const BarColours c = ColoursOf(*this);
    const BarShape shape = ShapeOf(*this);
    // The fill goes on after the outline, so it wins wherever the two overlap.
    if (shape.sides) {
        StrokeRect(g, c.outline, m_rcSlot.left, m_rcSlot.top, m_rcSlot.Width(), m_rcSlot.Height());
        FillRect(g, c.fill, m_rcBar);
        return;
    }
    if (shape.empty) return;
    // A narrow slot gets its top and bottom rows as one-pixel fills. A slot from 10 to 12 is 2
    // wide and paints columns 10, 11 and 12. The level fill comes last and stops above the bottom
    // row, so that row keeps the outline colour.
    FillRect(g, c.outline, {shape.left, shape.top, shape.right, shape.top + 1});
    FillRect(g, c.outline, {shape.left, shape.bottom, shape.right, shape.bottom + 1});
    FillRect(g, c.fill, {shape.left, shape.fillTop, shape.fillRight, shape.bottom});
}

void CPCB::Draw(QPainter& g) const {
    std::vector<Op> ops;
    AppendBoardOps(ops, *this);
    for (const Op& op : ops) Execute(g, op);
}

void PrepareInfoLineFont() { PrepareTextOutlines(chart_detail::kInfoEmPx); }

// Builds the same figure as FrameOps and passes the colour, path and width 1.0 that Execute uses
// for it. A change to one must be made in the other.
void PrepareInfoLine(const DeviceFacts& facts) {
    const chart_detail::Op info = chart_detail::InfoOp(facts);
    PrepareStroke(info.colour, chart_detail::InfoPathOf(info.text, info.r, info.size), 1.0);
}
