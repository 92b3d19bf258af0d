#pragma once

#include <cstdint>
#include <string>

#include "judge/Judge.h"
#include "simulator/ScanGenerator.h"

// The small frame the findings and the simulated frame's faults are tried on: 3 X and 2 Y boards of 64
// channels, so that a board has a first, a middle and a last channel and a run can cross two boards.
inline scan::ScanShape SmallFrame(int maxSignal, uint32_t seed, const std::string& profile) {
    scan::ScanShape s;
    s.xBoards = 3;
    s.yBoards = 2;
    s.channelsPerBoard = 64;
    s.maxSignal = maxSignal;
    s.seed = seed;
    s.profile = profile;
    return s;
}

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
