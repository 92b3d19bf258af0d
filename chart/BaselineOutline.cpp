#include "chart/BaselineOutline.h"

#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "model/SignalModel.h"

void DrawBaselineOutline(QPainter& g, const CSignalFrame& frame, const ChartBaseline& baseline) {
    if (baseline.shares.empty()) return;
    // Every line in one call: a heavy chart has thousands, and a call each would cost a third of the
    // picture's time.
    QVector<QLine> lines;
    lines.reserve(4096);
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& pcb : *side) {
            const auto found = baseline.shares.find({pcb->m_nSide, pcb->m_nIndex});
            if (found == baseline.shares.end()) continue;
            const std::vector<double>& shares = found->second;
            const size_t n = std::min(shares.size(), pcb->m_arrBars.size());
            for (size_t i = 0; i < n; ++i) {
                const CAD& bar = pcb->m_arrBars[i];
                const VRect& slot = bar.m_rcSlot;
                if (slot.Width() < 0) continue;  // a slot narrower than nothing, as the bars draw it
                // The bar's own rule: filled height = slot height × share, from the slot's bottom.
                const double share = std::clamp(shares[i], 0.0, 1.0);
                const int top = slot.bottom - int(std::floor(slot.Height() * share));
                // The level then as a line across the slot; where the bar is lower now, the part it lost
                // is boxed down to the bar, so a fall stands out and a steady channel shows only a line.
                lines.append(QLine(slot.left, top, slot.right, top));
                if (top < bar.m_rcBar.top) {
                    lines.append(QLine(slot.left, top, slot.left, bar.m_rcBar.top));
                    lines.append(QLine(slot.right, top, slot.right, bar.m_rcBar.top));
                }
            }
        }
    }
    // The window's own case, an opaque colour on an ARGB picture at its own density without a
    // transform, is written straight into the pixels: a heavy chart has thousands of lines, and the
    // painter's per-line work would cost a third of the picture's time. Anything else goes to the painter.
    QImage* image =
        g.device() && g.device()->devType() == QInternal::Image ? static_cast<QImage*>(g.device()) : nullptr;
    const bool direct = image && image->format() == QImage::Format_ARGB32_Premultiplied &&
                        image->devicePixelRatio() == 1.0 && g.transform().isIdentity() && !g.hasClipping() &&
                        g.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!direct) {
        g.save();
        g.setRenderHint(QPainter::Antialiasing, false);
        QPen pen{QColor::fromRgba(kBaselineOutlineArgb), 0.0};
        pen.setCosmetic(true);
        g.setPen(pen);
        g.drawLines(lines);
        g.restore();
        return;
    }
    // The painter draws into the same memory: bits are reached without detaching the image from it.
    uchar* bits = const_cast<uchar*>(image->constBits());
    const qsizetype stride = image->bytesPerLine();
    const int w = image->width(), h = image->height();
    const QRgb colour = kBaselineOutlineArgb;  // opaque: premultiplied it is the same value
    for (const QLine& l : lines) {
        const int x1 = std::max(0, std::min(l.x1(), l.x2())), x2 = std::min(w - 1, std::max(l.x1(), l.x2()));
        const int y1 = std::max(0, std::min(l.y1(), l.y2())), y2 = std::min(h - 1, std::max(l.y1(), l.y2()));
        for (int y = y1; y <= y2; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(bits + y * stride);
            for (int x = x1; x <= x2; ++x) row[x] = colour;
        }
    }
}
