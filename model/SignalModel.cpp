#include "model/SignalModel.h"

#include <algorithm>
#include <cstdint>

#include "model/DeviceInfo.h"

namespace {
// The filled part's top: the slot's bottom less its height x level / full scale, rounded toward zero.
// 64-bit so that no level the caller passes can overflow. A division a bar costs more than the rest of
// laying the bar out (a frame sends 128,000 bars a second): for products below 2^31 the quotient comes
// from the full scale's reciprocal, corrected where it falls one short, so a board's bars share one.
class CFullScale {
  public:
    explicit CFullScale(int maxSignal)
        : m_nMax(maxSignal), m_inverse(maxSignal > 0 ? 1.0 / double(maxSignal) : 0.0) {}

    int32_t BarTop(const VRect& slot, int level) const {
        if (m_nMax <= 0) return slot.bottom;  // no full scale: an empty bar
        return int32_t(slot.bottom - Filled(int64_t(slot.bottom - slot.top) * level));
    }

  private:
    int64_t Filled(int64_t product) const {
        if (product < 0 || product > INT32_MAX) return product / m_nMax;
        // Never above the quotient (the estimate's error is far below 1 / full scale here), at most one
        // below it where the quotient is a whole number (49 x (1 / 49) < 1).
        const int64_t q = int64_t(double(product) * m_inverse);
        return (q + 1) * m_nMax <= product ? q + 1 : q;
    }

    int64_t m_nMax;
    double m_inverse;
};
}  // namespace

CAD::CAD(int level, int side, VRect slot)
    : CAD(level, side, slot, CFullScale(DeviceInfo.nMaxSignal).BarTop(slot, level)) {}

CPCB::CPCB(int index, int side, int barCount) { Renew(index, side, barCount); }

void CPCB::Renew(int index, int side, int barCount) {
    m_rect = VRect{};
    m_nIndex = index;
    m_nSide = side;
    m_nBarCount = barCount;
    m_arrBars.clear();
    m_arrBars.reserve(size_t(std::clamp(barCount, 0, kMaxBarsPerBoard)));
}

void CPCB::AddBar(int level) {
    if (m_arrBars.size() >= size_t(kMaxBarsPerBoard)) return;
    m_arrBars.emplace_back(level, m_nSide, SlotOf(int(m_arrBars.size())));
}

void CPCB::AddBars(const int* levels, int count) {
    const int first = int(m_arrBars.size());
    const int n = std::min(count, kMaxBarsPerBoard - first);
    if (n <= 0) return;
    // Grown as push_back grows, so that a board sending more bars than it announced stays linear.
    if (m_arrBars.capacity() < size_t(first + n))
        m_arrBars.reserve(std::max(size_t(first + n), 2 * m_arrBars.capacity()));
    const float pitch = Pitch();
    const CFullScale scale(DeviceInfo.nMaxSignal);
    for (int i = 0; i < n; ++i) {
        const VRect slot = SlotAt(first + i, pitch);
        m_arrBars.emplace_back(levels[i], m_nSide, slot, scale.BarTop(slot, levels[i]));
    }
}

float CPCB::Pitch() const {
    // Single precision on purpose: the bar positions follow float rounding exactly.
    return m_nBarCount > 0 ? float(m_rect.right - m_rect.left) / float(m_nBarCount) : 0.0f;
}

VRect CPCB::SlotOf(int n) const { return SlotAt(n, Pitch()); }

VRect CPCB::SlotAt(int n, float pitch) const {
    const int x1 = m_rect.left + 1 + int(float(n) * pitch);
    const int x2 = int(float(x1) + pitch - 2.0f);
    return VRect{x1, m_rect.top + 20, x2, m_rect.bottom - 20};
}

CSignalFrame::CSignalFrame(int xBoards, int yBoards) { Renew(xBoards, yBoards); }

void CSignalFrame::Renew(int xBoards, int yBoards) {
    m_arrXBoards.clear();
    m_arrYBoards.clear();
    m_nXBoards = xBoards;
    m_nYBoards = yBoards;
    const int w = DeviceInfo.nWindowWidth;
    const int h = DeviceInfo.nWindowHeight;
    m_rcArea = VRect{w / 80, 45, w - w / 40, h - h / 20};
    m_bBoardsRefused = false;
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
