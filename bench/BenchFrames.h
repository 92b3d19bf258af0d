#pragma once

// The simulated frames the benchmarks and the soak watch, streaming back to back at full speed.
#include "simulator/SimConfig.h"

// heavy: 9 + 9 boards of 128 channels (109 reports a scan, 13.6 ms at 8,000 reports a second); light: the
// simulated frame's own 3 + 2 boards of 64 (21 reports, 2.6 ms), more complete scans and so more redraws.
inline SimFrameConfig BenchFrame(bool heavy) {
    SimFrameConfig c;
    if (heavy) {
        c.xBoards = 9;
        c.yBoards = 9;
        c.channelsPerBoard = 128;
    }
    c.scanIntervalMs = 1;  // as fast as its reports go
    c.reportsPerSecond = 8000;
    return c;
}
