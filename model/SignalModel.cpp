#include "model/SignalModel.h"

#include <algorithm>
#include <cstdint>

#include "model/DeviceInfo.h"

CAD::CAD(int level, int side, VRect slot) : m_nLevel(level), m_rcSlot(slot), m_rcBar(slot), m_nSide(side) {
    const int maxSignal = DeviceInfo.nMaxSignal;
    if (maxSignal > 0) {
        // 64-bit so that no level the caller passes can overflow; equal to the 32-bit result in range.
        const int64_t filled = int64_t(slot.bottom - slot.top) * level / maxSignal;
        m_rcBar.top = int32_t(slot.bottom - filled);
    } else {
        m_rcBar.top = slot.bottom;  // no full scale: an empty bar
    }
}

CPCB::CPCB(int index, int side, int barCount) : m_nIndex(index), m_nSide(side), m_nBarCount(barCount) {
    m_arrBars.reserve(size_t(std::clamp(barCount, 0, kMaxBarsPerBoard)));
}

void CPCB::AddBar(int level) {
    if (m_arrBars.size() >= size_t(kMaxBarsPerBoard)) return;
    m_arrBars.emplace_back(level, m_nSide, SlotOf(int(m_arrBars.size())));
}

VRect CPCB::SlotOf(int n) const {
    // Single precision on purpose: the bar positions follow float rounding exactly.
    const float pitch = m_nBarCount > 0 ? float(m_rect.right - m_rect.left) / float(m_nBarCount) : 0.0f;
    const int x1 = m_rect.left + 1 + int(float(n) * pitch);
    const int x2 = int(float(x1) + pitch - 2.0f);
    return VRect{x1, m_rect.top + 20, x2, m_rect.bottom - 20};
}

CSignalFrame::CSignalFrame(int xBoards, int yBoards) : m_nXBoards(xBoards), m_nYBoards(yBoards) {
    const int w = DeviceInfo.nWindowWidth;
    const int h = DeviceInfo.nWindowHeight;
    m_rcArea = VRect{w / 80, 45, w - w / 40, h - h / 20};
}

CPCB* CSignalFrame::AddBoard(std::unique_ptr<CPCB>& board, int side) {
    if (!board || (side != 0 && side != 1)) return nullptr;
    auto& boards = side == 0 ? m_arrXBoards : m_arrYBoards;
    if (boards.size() >= size_t(kMaxBoardsPerSide)) {
        m_bBoardsRefused = true;
        return nullptr;
    }

    board->m_rect = CellOf(side, board->m_nIndex);
    boards.push_back(std::move(board));
    return boards.back().get();
}

VRect CSignalFrame::CellOf(int side, int index) const {
    const int x = m_nXBoards;
    const int y = m_nYBoards;
    int cols = (x >= 3 || y >= 3) ? 3 : std::max(x, y);
    int rows = (x > 0) + (x > 3) + (x > 6) + (y > 0) + (y > 3) + (y > 6);
    // A frame that announces no boards still places the ones that come: one cell over the whole area.
    if (cols <= 0) cols = 1;
    if (rows <= 0) rows = 1;
    const VRect& a = m_rcArea;
    const int cw = (a.right - a.left - 20) / cols - 20;
    const int ch = (a.bottom - a.top - 20) / rows - 20;

    const int c = index % cols;
    int r = index / cols;
    if (side == 1) r += x / cols + (x % cols > 0 ? 1 : 0);

    const int left = a.left + 20 + c * (cw + 20);
    const int top = a.top + 20 + r * (ch + 20);
    return VRect{left, top, left + cw, top + ch};
}

bool CSignalFrame::IsComplete() const {
    return !m_bBoardsRefused && int(m_arrXBoards.size()) == m_nXBoards &&
           int(m_arrYBoards.size()) == m_nYBoards;
}
