#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <array>
#include <functional>
#include <vector>

#include "device/HidTransport.h"

// The frame's own pace, for the start-up overlay's "waiting" message: a frame that scans every 2.5 s is
// not waited for after 1 s. Overdue when no complete scan came for more than max(1 s, three times the
// longest of the last kIntervals intervals between complete scans): a live frame of uneven pace (gaps of
// 300 ms and 1.5 s in turn) is judged by its long gaps, so the message does not come and go with each
// scan. Times are milliseconds of one steady clock.
class CScanPace {
  public:
    static constexpr qint64 kMinQuietMs = 1000;
    static constexpr int kIntervals = 8;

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
    // The last intervals between complete scans, oldest overwritten first; 0 where none was measured.
    std::array<qint64, kIntervals> m_intervalsMs{};
    int m_nextInterval = 0;
};

// Finds the frame again by itself. While the frame is lost (the reader met its disconnection, or the
// start-up found none) it looks about once a second, by enumeration alone: nothing is opened and no
// request is sent while it looks. When the vendor collection of an accepted frame is listed, the owner
// takes the frame up (the start-up sequence). A frame that does not answer yet is tried at the next
// looks too, a few times, then left alone until it goes and comes again.
class CFrameWatch : public QObject {
  public:
    static constexpr int kLookEveryMs = 1000;
    static constexpr int kTriesPerAppearance = 3;

    // unplugged: the link's word that the reader met the disconnection, or that the frame on the
    // raw-input path is no longer listed (asked once a look). takeUp: runs the start-up
    // sequence (or the engineering mode's command) on the frame that appeared; true when it answered.
    CFrameWatch(IHidTransport& transport, std::function<bool()> unplugged, std::function<bool()> takeUp);

    void Start();
    void Stop();
    bool Running() const { return m_timer.isActive(); }
    // The start-up sequence found no frame.
    void SetMissing();
    // A command answered by the frame, whoever sent it (the engineering toggle finds it too): found.
    void FrameAnswered();
    // Lost and not found again yet.
    bool Missing() const { return m_missing; }
    // One look, as the timer runs it.
    void Look();

    // Whether the enumeration lists the vendor collection of an accepted frame.
    static bool ListsAcceptedFrame(const std::vector<HidCollection>& collections);

  private:
    IHidTransport& m_transport;
    std::function<bool()> m_unplugged;
    std::function<bool()> m_takeUp;
    QTimer m_timer;
    bool m_missing = false;
    bool m_listed = false;  // listed at the last look
    int m_tries = 0;        // take-ups since it was listed
};
