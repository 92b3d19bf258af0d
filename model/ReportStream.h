#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/SignalModel.h"
#include "protocol/SignalReports.h"

// Applies input reports of either path to the signal model: a new signal frame at the header of X board 0,
// a board per header, a bar per level, and the end of scan. Runs on the user-interface thread only (and in
// the replay command, without a device).
//
// The report id (0xFA) is tested on the reader-thread path only; the raw-input path carries the
// touch-screen collection's id. Nothing is read past the end of a report: a header shorter than 9 bytes or an
// end of scan shorter than 3 bytes is ignored, and of bar data only the levels lying wholly inside the report
// are applied.
class CReportStream {
  public:
    // Returns true when an end of scan closed a complete scan: the caller redraws.
    bool Apply(ReportPath path, const uint8_t* data, size_t length);
    // The newest scan that ended complete: the current frame while no newer scan has begun, else the one
    // kept when it did. Null before the first complete scan. What a picture between scans shows.
    const CSignalFrame* LastCompleteFrame() const {
        return m_bCurrentComplete ? m_pSignalFrame.get() : m_pLastComplete.get();
    }

    bool m_bReceiving = false;
    std::unique_ptr<CSignalFrame> m_pSignalFrame;
    CPCB* m_pReportBoard = nullptr;    // receives the bars of the reader-thread path; owns nothing
    CPCB* m_pRawInputBoard = nullptr;  // receives the bars of the raw-input path; owns nothing

  private:
    // Kept, not copied: the complete frame is moved aside when the next scan begins.
    std::unique_ptr<CSignalFrame> m_pLastComplete;
    bool m_bCurrentComplete = false;  // m_pSignalFrame ended complete and no newer scan has begun

    // A scan gone by (nothing shows it any more): its frame and boards are kept for the next scans.
    void Recycle(std::unique_ptr<CSignalFrame> frame);
    std::unique_ptr<CSignalFrame> NewFrame(int xBoards, int yBoards);
    std::unique_ptr<CPCB> NewBoard(int index, int side, int barCount);

    // At most one scan's frame and boards: what the scan gone by leaves, taken up by the next one.
    std::unique_ptr<CSignalFrame> m_pSpareFrame;
    std::vector<std::unique_ptr<CPCB>> m_spareBoards;

    void ApplyHeader(CPCB*& board, const uint8_t* data);
    void ApplyBars(ReportPath path, CPCB* board, const uint8_t* data, size_t length);
};
