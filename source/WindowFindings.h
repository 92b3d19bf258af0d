#pragma once

#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "chart/FindingMarks.h"

class CSignalFrame;
class CJudge;

// The window's findings (--findings): what the judging module finds in the frame's recent scans, as the
// chart shows it. The scans are looked at in looks: a look takes every scan that ends, one after the
// other, into a judge of its own until kScansPerLook were judged (or kEndedPerLook ended, so that a frame
// whose scans are all set aside is still told), and its findings are then the ones shown until the next
// look ends. The next look begins kPauseMs after one ended, so the judging costs the window little;
// docs/findings.md says why these figures.
class CWindowFindings {
  public:
    static constexpr int kScansPerLook = 10;  // as many as check judges by default
    static constexpr int kEndedPerLook = 100;
    static constexpr int64_t kPauseMs = 1000;

    CWindowFindings();
    ~CWindowFindings();
    CWindowFindings(const CWindowFindings&) = delete;
    CWindowFindings& operator=(const CWindowFindings&) = delete;

    // A scan that ended, complete or not, as the frame's stream holds it; dropped: the reports lost on the
    // way so far; maxSignal: the frame's full scale; nowMs: any steady clock. True when a look ended with
    // it (its findings are then Findings(), which may be the same as before).
    bool TakeScan(const CSignalFrame& scan, uint64_t dropped, int32_t maxSignal, int64_t nowMs);
    // Whether a look has ended since the start or the last Restart().
    bool Looked() const { return m_looked; }
    // The findings of the last look that ended.
    const std::vector<ChartFinding>& Findings() const { return m_findings; }
    // Forgets every look: the next scan that ends begins one.
    void Restart();

  private:
    std::unique_ptr<CJudge> m_judge;  // the look under way; null between looks
    uint64_t m_droppedBefore = 0;     // reports lost before the look began
    int m_ended = 0;
    int64_t m_nextLookMs = 0;
    bool m_looked = false;
    std::vector<ChartFinding> m_findings;
};

// The window's --findings, taken out of args (args[0], the program, is never it); true when it was given.
bool TakeFindingsOption(QStringList& args);
