#include "chart/FindingMarks.h"

#include <QPainter>
#include <algorithm>

#include "chart/ChartFigures.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"

namespace {

// Below a board's cell: its channel numbers stand inside the cell, the next row begins 20 pixels lower.
constexpr int kMarkGap = 3;
constexpr int kMarkHeight = 5;
// A mark is at least this wide, so that one channel of a dense board (slots 2-3 pixels) is seen.
constexpr int kMarkMinWidth = 7;
constexpr float kLinePt = 10.0f;

}  // namespace

VRect FindingsLineRect() {
    // The information line is laid out in {w / 10, 0, w - w / 20, 40}, its letters about y 12-28; the
    // chart's area begins at 45.
    const int w = DeviceInfo.nWindowWidth;
    return VRect{w / 10, 28, w - w / 20, 45};
}

std::vector<VRect> FindingMarkRects(const CSignalFrame& frame, const ChartFindings& findings) {
    std::vector<VRect> out;
    for (const ChartFinding& f : findings.findings) {
        if (f.side != 0 && f.side != 1) continue;
        for (const auto& board : f.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards) {
            const int index = board->m_nIndex;
            const int bars = int(board->m_arrBars.size());
            if (f.firstBoard >= 0 && (index < f.firstBoard || index > f.lastBoard)) continue;
            if (bars == 0) continue;
            int first = 1, last = bars;  // a whole board or side
            if (f.firstBoard >= 0 && f.firstChannel > 0) {
                if (index == f.firstBoard) first = f.firstChannel;
                if (index == f.lastBoard) last = f.lastChannel;
            }
            first = std::max(first, 1);
            last = std::min(last, bars);
            if (first > last) continue;
            const VRect& a = board->m_arrBars[size_t(first - 1)].m_rcSlot;
            const VRect& b = board->m_arrBars[size_t(last - 1)].m_rcSlot;
            int left = a.left, right = std::max(b.right, b.left) + 1;
            if (right - left < kMarkMinWidth) {
                const int middle = (left + right) / 2;
                left = middle - kMarkMinWidth / 2;
                right = left + kMarkMinWidth;
            }
            const int top = board->m_rect.bottom + kMarkGap;
            out.push_back(VRect{left, top, right, top + kMarkHeight});
        }
    }
    return out;
}

std::vector<VRect> FindingsReach(const CSignalFrame* frame, const ChartFindings& findings) {
    std::vector<VRect> out;
    if (!findings.line.isEmpty()) {
        const VRect r = FindingsLineRect();
        // Text may reach a little past its layout rectangle (antialiasing, a descender).
        out.push_back(VRect{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4});
    }
    if (frame) {
        const std::vector<VRect> marks = FindingMarkRects(*frame, findings);
        out.insert(out.end(), marks.begin(), marks.end());
    }
    return out;
}

void DrawFindings(QPainter& g, const CSignalFrame* frame, const ChartFindings& findings) {
    chart_detail::ChartScope scope(g);
    if (!findings.line.isEmpty())
        DrawTextInRect(g, kFindingArgb, findings.line, FindingsLineRect(), true, kLinePt);
    if (frame)
        for (const VRect& r : FindingMarkRects(*frame, findings)) FillRect(g, kFindingArgb, r);
}
