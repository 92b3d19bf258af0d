#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/DeviceInfo.h"
#include "protocol/SignalReports.h"
#include "store/CheckRecord.h"
#include "store/StoreLocation.h"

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

// check's options for the store, taken out of args (args[0] is the program) before the rest is parsed:
// --store URL, --no-store, --station NAME. The store is checked here, before the frame is: false with a
// message and the status (kExitUsage, or kExitBadStore for a malformed store).
struct CheckStoreOptions {
    bool keep = true;
    StoreLocation location;
    QString station;  // empty: the host name
};
bool TakeCheckStoreOptions(QStringList& args, CheckStoreOptions& options, QString& error, int& status);

// Keeps check's result in the store the options name (the spool first, the spool when the store cannot
// take it) and tells on standard error in one line what was not simply stored. record holds the verdict
// and what it was judged on (facts, source as stored, pass, strict, the counts); the rest (id, time,
// station, tool version, the levels and the last scan) is filled in here. Never changes check's status:
// a store that cannot be written does not change the frame's verdict.
void KeepCheckResult(const CheckStoreOptions& options, const CCheckKeeper& keeper, CheckRecord record);
