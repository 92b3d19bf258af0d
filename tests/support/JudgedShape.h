#pragma once

#include <string>

#include "judge/Judge.h"
#include "simulator/ScanGenerator.h"

// A simulated frame's generated scans as the judge takes them from a log: each report fed in order.
// Reports always come from a generated frame (an end of scan at least), so Diagnose is told so.
inline Judgement JudgeGenerated(const scan::ScanShape& shape, int scans) {
    CJudge judge(shape.maxSignal);
    std::string reason;
    for (int s = 0; s < scans; ++s)
        for (const LoggedReport& r : scan::BuildScan(shape, ReportPath::Reader, s))
            judge.Feed(0.0, r.path, r.bytes.data(), r.bytes.size(), reason);
    return judge.Result();
}
