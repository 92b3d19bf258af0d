#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/DeviceInfo.h"
#include "protocol/SignalReports.h"
#include "store/CheckRecord.h"

class CSignalFrame;

// What check keeps of a run for the results store, beside its verdict: per board and channel the levels
// of every judged scan (for their minimum, median and maximum) and the reports of the last judged scan.
class CCheckKeeper {
  public:
    // Every report the check applies, before it is applied, with its time in milliseconds.
    void OnReport(double ms, ReportPath path, const uint8_t* data, size_t length);
    // A scan that was judged: its levels count, and the reports since the last judged scan are its own.
    void OnJudgedScan(const CSignalFrame& frame);
    // A scan that ended without being judged: its reports are not the last judged scan's.
    void OnScanSetAside();
    // Both in one: what CFindings::Take made of the scan that just ended (judged: true).
    void OnScanEnded(bool judged, const CSignalFrame& frame) {
        judged ? OnJudgedScan(frame) : OnScanSetAside();
    }

    std::vector<BoardLevels> Levels() const;
    // The last judged scan as a report log (with the facts line), as the window would replay it.
    QString LastScan(const DeviceFacts& facts) const;
    int JudgedScans() const { return m_judged; }

  private:
    struct Channel {
        int32_t min = 0, max = 0;
        std::vector<uint16_t> recent;  // for the median; bounded, see kMedianBudget
    };
    struct Board {
        int side = 0, index = 0;
        std::vector<Channel> channels;
    };
    std::vector<Board> m_boards;  // in the order of the first scan: X boards, then Y boards
    std::string m_pending;        // report lines since the last judged scan
    std::string m_last;           // the last judged scan's report lines
    size_t m_pendingReports = 0;
    int m_judged = 0;
};
