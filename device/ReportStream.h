#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chart/SignalModel.h"
#include "device/ReportLog.h"

// Applies input reports of either path to the signal model: a new signal frame at the header of X board 0,
// a board per header, a bar per level, and the end of scan. Runs on the user-interface thread only (and in
// the replay command, without a device).
//
// Report layout (byte 0 the report id 0xFA, tested on the reader-thread path only):
//   header  FA FF side(A0 X / B0 Y) xBoards yBoards board 00 00 channels
//   bars    FA BB n levels…   16-bit little-endian levels; reader path from byte 4,
//                             raw-input path level 0 at 3–4, level 1 at 5–6, then from byte 8 as the reader
//   end     FA DD B0
// Nothing is read past the end of a report: a header shorter than 9 bytes or an end of scan shorter than
// 3 bytes is ignored, and of bar data only the levels lying wholly inside the report are applied.
class CReportStream {
  public:
    static constexpr uint8_t kReportId = 0xFA;
    static constexpr uint8_t kHeader = 0xFF;
    static constexpr uint8_t kBarData = 0xBB;
    static constexpr uint8_t kEndOfScan = 0xDD;
    static constexpr uint8_t kSideX = 0xA0;
    static constexpr uint8_t kSideY = 0xB0;

    // Returns true when an end of scan closed a complete scan: the caller redraws.
    bool Apply(ReportPath path, const uint8_t* data, size_t length);

    // Byte offset of level i of a bar-data report on the given path.
    static size_t LevelOffset(ReportPath path, int i);

    bool m_bReceiving = false;
    std::unique_ptr<CSignalFrame> m_pSignalFrame;
    CPCB* m_pReportBoard = nullptr;    // receives the bars of the reader-thread path; owns nothing
    CPCB* m_pRawInputBoard = nullptr;  // receives the bars of the raw-input path; owns nothing

  private:
    void ApplyHeader(CPCB*& board, const uint8_t* data);
    void ApplyBars(ReportPath path, CPCB* board, const uint8_t* data, size_t length);
};
