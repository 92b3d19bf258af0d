#include "model/ReportStream.h"

#include <algorithm>

#include "model/DeviceInfo.h"

using namespace protocol;

bool CReportStream::Apply(ReportPath path, const uint8_t* data, size_t length) {
    if (!data || length < 2) return false;
    if (path == ReportPath::Reader && data[0] != kSignalReportId) return false;
    CPCB*& board = path == ReportPath::Reader ? m_pReportBoard : m_pRawInputBoard;
    const uint8_t kind = data[1];

    if (kind == kHeader && length >= kHeaderLength && data[2] == kSideX && data[5] == 0) m_bReceiving = true;
    if (!m_bReceiving) return false;

    switch (kind) {
        case kHeader:
            if (length >= kHeaderLength) ApplyHeader(board, data);
            return false;
        case kEndOfScan:
            if (length < kEndOfScanLength || data[2] != kSideY) return false;
            m_bReceiving = false;
            m_bCurrentComplete = m_pSignalFrame && m_pSignalFrame->IsComplete();
            return m_bCurrentComplete;
        case kBarData:
            if (board && length >= 3) ApplyBars(path, board, data, length);
            return false;
        default:
            return false;
    }
}

void CReportStream::ApplyHeader(CPCB*& board, const uint8_t* data) {
    int side;
    if (data[2] == kSideX) {
        side = 0;
        if (data[5] == 0) {
            // The scan that nothing shows any more: the complete one kept so far when the current scan
            // ended complete, else the current one.
            if (m_bCurrentComplete) std::swap(m_pLastComplete, m_pSignalFrame);
            m_bCurrentComplete = false;
            m_pReportBoard = nullptr;
            m_pRawInputBoard = nullptr;
            Recycle(std::move(m_pSignalFrame));
            m_pSignalFrame = NewFrame(data[3], data[4]);
        }
    } else if (data[2] == kSideY) {
        side = 1;
    } else {
        return;
    }
    if (!m_pSignalFrame) return;
    std::unique_ptr<CPCB> created = NewBoard(data[5], side, data[8]);
    // Null when the model refuses the board (its bound per side): the bars that follow are then ignored
    // until the next header, and the refused board is kept for later boards.
    board = m_pSignalFrame->AddBoard(created, side);
    if (created && m_spareBoards.size() < size_t(2 * kMaxBoardsPerSide))
        m_spareBoards.push_back(std::move(created));
}

void CReportStream::Recycle(std::unique_ptr<CSignalFrame> frame) {
    if (!frame) return;
    for (auto* boards : {&frame->m_arrXBoards, &frame->m_arrYBoards})
        for (std::unique_ptr<CPCB>& b : *boards)
            if (m_spareBoards.size() < size_t(2 * kMaxBoardsPerSide)) m_spareBoards.push_back(std::move(b));
    frame->m_arrXBoards.clear();
    frame->m_arrYBoards.clear();
    m_pSpareFrame = std::move(frame);
}

std::unique_ptr<CSignalFrame> CReportStream::NewFrame(int xBoards, int yBoards) {
    if (!m_pSpareFrame) return std::make_unique<CSignalFrame>(xBoards, yBoards);
    m_pSpareFrame->Renew(xBoards, yBoards);
    return std::move(m_pSpareFrame);
}

std::unique_ptr<CPCB> CReportStream::NewBoard(int index, int side, int barCount) {
    if (m_spareBoards.empty()) return std::make_unique<CPCB>(index, side, barCount);
    std::unique_ptr<CPCB> board = std::move(m_spareBoards.back());
    m_spareBoards.pop_back();
    board->Renew(index, side, barCount);
    return board;
}

void CReportStream::ApplyBars(ReportPath path, CPCB* board, const uint8_t* data, size_t length) {
    const int n = data[2];
    const int maxSignal = DeviceInfo.nMaxSignal;
    // A report holds at most 255 levels: decoded here, laid out by the board in one pass.
    int levels[256];
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const size_t low = LevelOffset(path, i);
        if (low + 1 >= length) break;  // the level is not wholly inside the report
        const int level = int(data[low]) | (int(data[low + 1]) << 8);
        levels[count++] = std::min(level, maxSignal);
    }
    board->AddBars(levels, count);
}
