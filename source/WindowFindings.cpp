#include "source/WindowFindings.h"

#include <string>

#include "judge/Findings.h"
#include "judge/Judge.h"

CWindowFindings::CWindowFindings() = default;
CWindowFindings::~CWindowFindings() = default;

void CWindowFindings::Restart() {
    m_judge.reset();
    m_ended = 0;
    m_nextLookMs = 0;
    m_looked = false;
    m_scanEnded = false;
    m_reportsSince = -1;
    m_findings.clear();
}

bool CWindowFindings::TakeScan(const CSignalFrame& scan, uint64_t dropped, int32_t maxSignal, int64_t nowMs) {
    m_scanEnded = true;
    if (!m_judge) {
        // A look begins at the end of a scan, so that its first scan is whole; the reports lost before
        // then are not its own.
        if (nowMs >= m_nextLookMs) {
            m_judge = std::make_unique<CJudge>(maxSignal);
            m_droppedBefore = dropped;
            m_ended = 0;
        }
        return false;
    }
    std::string reason;
    const uint64_t lost = dropped > m_droppedBefore ? dropped - m_droppedBefore : 0;
    if (m_judge->Take(scan, lost, reason) == CJudge::Outcome::CannotJudge) {
        // Nothing to find in scans that cannot be judged (a frame without a full scale): the look ends
        // without findings and the next one tries again.
        m_judge.reset();
        m_nextLookMs = nowMs + kPauseMs;
        return false;
    }
    ++m_ended;
    if (m_judge->Judged() < kScansPerLook && m_ended < kEndedPerLook) return false;
    EndLook(Diagnose(m_judge->Result()), nowMs);
    return true;
}

bool CWindowFindings::TakeBatch(int32_t maxSignal, int64_t nowMs) {
    if (m_scanEnded) {
        m_scanEnded = false;
        m_reportsSince = -1;
        return false;
    }
    if (m_reportsSince < 0) {
        // Counted from the first batch after the one that ended a scan: at a slow pace that one may have
        // come long before the next scan's reports.
        m_reportsSince = nowMs;
        return false;
    }
    if (nowMs - m_reportsSince < kNoScanMs || nowMs < m_nextLookMs) return false;
    m_reportsSince = -1;
    // What a check begun after the last scan ended would have seen: reports, and no scan that ended. The
    // judge names it (the board that opens every scan sending nothing); a frame without a full scale it
    // cannot judge at all, and the look ends without findings, as a scan's would.
    CJudge none(maxSignal);
    std::string reason;
    if (!none.CanJudge(reason)) {
        m_judge.reset();
        m_nextLookMs = nowMs + kPauseMs;
        return false;
    }
    EndLook(Diagnose(none.Result(), true), nowMs);
    return true;
}

void CWindowFindings::EndLook(const std::vector<Finding>& found, int64_t nowMs) {
    m_findings.clear();
    for (const Finding& f : found) {
        m_findings.push_back(ChartFinding{FindingKey(f.kind), f.side, f.firstBoard, f.firstChannel,
                                          f.lastBoard, f.lastChannel, f.Where()});
    }
    m_looked = true;
    m_judge.reset();
    m_nextLookMs = nowMs + kPauseMs;
}

bool TakeFindingsOption(QStringList& args) {
    const qsizetype before = args.size();
    for (qsizetype i = args.size() - 1; i > 0; --i)
        if (args[i] == QLatin1String("--findings")) args.removeAt(i);
    return args.size() != before;
}
