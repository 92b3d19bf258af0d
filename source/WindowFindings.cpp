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
    m_findings.clear();
}

bool CWindowFindings::TakeScan(const CSignalFrame& scan, uint64_t dropped, int32_t maxSignal, int64_t nowMs) {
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
    std::vector<ChartFinding> found;
    for (const Finding& f : Diagnose(m_judge->Result())) {
        found.push_back(ChartFinding{FindingKey(f.kind), f.side, f.firstBoard, f.firstChannel, f.lastBoard,
                                     f.lastChannel, f.Where()});
    }
    m_findings = std::move(found);
    m_looked = true;
    m_judge.reset();
    m_nextLookMs = nowMs + kPauseMs;
    return true;
}

bool TakeFindingsOption(QStringList& args) {
    const qsizetype before = args.size();
    for (qsizetype i = args.size() - 1; i > 0; --i)
        if (args[i] == QLatin1String("--findings")) args.removeAt(i);
    return args.size() != before;
}
