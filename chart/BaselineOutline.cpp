#include "chart/BaselineOutline.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "draw/DrawHelpers.h"
#include "model/SignalModel.h"

void DrawBaselineOutline(QPainter& g, const CSignalFrame& frame, const ChartBaseline& baseline) {
    if (baseline.shares.empty()) return;
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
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
                StrokeLine(g, kBaselineOutlineArgb, slot.left, top, slot.right, top);
                if (top < bar.m_rcBar.top) {
                    StrokeLine(g, kBaselineOutlineArgb, slot.left, top, slot.left, bar.m_rcBar.top);
                    StrokeLine(g, kBaselineOutlineArgb, slot.right, top, slot.right, bar.m_rcBar.top);
                }
            }
        }
    }
    g.restore();
}
