#pragma once

#include <QtGlobal>

// The frame's own pace, for the start-up overlay's "waiting" message: a frame that scans every 2.5 s is
// not waited for after 1 s. Overdue when no complete scan came for more than max(1 s, three times the
// interval between the last two complete scans). Times are milliseconds of one steady clock.
class CScanPace {
  public:
    static constexpr qint64 kMinQuietMs = 1000;

    // The frame was (re)started: the quiet time counts from here, and the scan before is no measure of
    // the pace (its gap would span the restart). The pace measured so far stays.
    void Restart(qint64 nowMs);
    // A complete scan arrived.
    void OnScan(qint64 nowMs);
    // Longer than the pace allows without a complete scan; never before the first Restart or scan.
    bool Overdue(qint64 nowMs) const;
    // How long the frame may stay quiet.
    qint64 QuietLimitMs() const;

  private:
    bool m_started = false;
    bool m_haveScan = false;  // a scan since the last restart, so the next one measures the pace
    qint64 m_lastMs = 0;      // the last scan, or the restart when none came since
    qint64 m_intervalMs = 0;  // between the last two complete scans; 0 until measured
};
