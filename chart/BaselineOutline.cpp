#include "chart/BaselineOutline.h"

#include <QImage>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "draw/DrawHelpers.h"
#include "model/BoardName.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"

namespace {

QString BoardText(int side, int index) { return QString::fromStdString(BoardName(side, index)); }

// The slot's outline at the level then, and down to the slot's bottom: a bar that is not there at all.
void AddEmptySlot(QVector<QLine>& lines, const VRect& slot, double share) {
    if (slot.Width() < 0) return;
    const int top = slot.bottom - int(std::floor(slot.Height() * std::clamp(share, 0.0, 1.0)));
    lines.append(QLine(slot.left, top, slot.right, top));
    lines.append(QLine(slot.left, top, slot.left, slot.bottom));
    lines.append(QLine(slot.right, top, slot.right, slot.bottom));
    lines.append(QLine(slot.left, slot.bottom, slot.right, slot.bottom));
}

}  // namespace

void DrawBaselineOutline(QPainter& g, const CSignalFrame& frame, const ChartBaseline& baseline) {
    if (baseline.shares.empty()) return;
    // Every line in one call: a heavy chart has thousands, and a call each would cost a third of the
    // picture's time.
    QVector<QLine> lines;
    lines.reserve(4096);
    // What the baseline had and the live frame lacks: a board's name in its cell, or a note above the
    // boards where the live frame's layout has no place for it.
    std::vector<std::pair<VRect, QString>> names;
    QStringList notes;
    QString otherFrame;
    if (baseline.serial && *baseline.serial != DeviceInfo.nSerialNumber)
        otherFrame = QStringLiteral("baseline of another frame: serial %1, this frame %2")
                         .arg(*baseline.serial)
                         .arg(DeviceInfo.nSerialNumber);
    for (const auto& entry : baseline.shares) {
        // Named, not bound: a lambda below uses the key.
        const std::pair<int, int>& key = entry.first;
        const std::vector<double>& shares = entry.second;
        const auto& boards = key.first == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        if (key.first != 0 && key.first != 1) continue;
        const auto live = std::find_if(boards.begin(), boards.end(), [&](const std::unique_ptr<CPCB>& pcb) {
            return pcb->m_nIndex == key.second;
        });
        if (live != boards.end()) {
            const CPCB& pcb = **live;
            // Channels the live board did not send: an empty slot where the board has one, else a note.
            const size_t inSlots = std::min(shares.size(), size_t(std::max(0, pcb.m_nBarCount)));
            for (size_t i = pcb.m_arrBars.size(); i < inSlots; ++i)
                AddEmptySlot(lines, pcb.SlotOf(int(i)), shares[i]);
            if (shares.size() > std::max(inSlots, pcb.m_arrBars.size()))
                notes << QStringLiteral("%1 channels %2-%3")
                             .arg(BoardText(key.first, key.second))
                             .arg(std::max(inSlots, pcb.m_arrBars.size()) + 1)
                             .arg(shares.size());
            continue;
        }
        const int announced = key.first == 0 ? frame.m_nXBoards : frame.m_nYBoards;
        if (key.second < 0 || key.second >= announced) {
            notes << BoardText(key.first, key.second);
            continue;
        }
        // Announced but not there: the cell's outline, the board's name in it.
        const VRect cell = frame.CellOf(key.first, key.second);
        lines.append(QLine(cell.left, cell.top, cell.right - 1, cell.top));
        lines.append(QLine(cell.left, cell.bottom - 1, cell.right - 1, cell.bottom - 1));
        lines.append(QLine(cell.left, cell.top, cell.left, cell.bottom - 1));
        lines.append(QLine(cell.right - 1, cell.top, cell.right - 1, cell.bottom - 1));
        names.emplace_back(cell,
                           BoardText(key.first, key.second) + QStringLiteral(": missing (baseline only)"));
    }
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
    if (!names.empty() || !notes.isEmpty() || !otherFrame.isEmpty()) {
        g.save();
        for (const auto& [cell, name] : names)
            DrawTextInRect(g, kBaselineOutlineArgb, name,
                           VRect{cell.left + 4, cell.top + 4, cell.right - 4, cell.top + 24}, false, 10.0f);
        QStringList line;
        if (!otherFrame.isEmpty()) line << otherFrame;
        if (!notes.isEmpty())
            line << QStringLiteral("baseline only, missing live: ") + notes.join(QStringLiteral(", "));
        if (!line.isEmpty()) {
            const VRect& a = frame.m_rcArea;
            DrawTextInRect(g, kBaselineOutlineArgb, line.join(QStringLiteral("; ")),
                           VRect{a.left + 20, a.top, a.right - 20, a.top + 20}, false, 10.0f);
        }
        g.restore();
    }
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
