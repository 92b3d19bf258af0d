#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/ReportLog.h"
#include "simulator/SimConfig.h"

// Generated scans of a simulated frame, shared by the simulated frame, the tests and the benchmarks.
namespace scan {

// What shapes a generated scan.
struct ScanShape {
    int xBoards = 3;
    int yBoards = 2;
    int channelsPerBoard = 64;
    int maxSignal = 4096;  // full scale the profile is relative to
    uint32_t seed = 1;
    std::string profile = "healthy";
    SimSignalFaults faults;  // shapes laid over the profile's levels
};

ScanShape ShapeOf(const SimFrameConfig& config);
// The maximum signal level that the tool will use for the frame: the configured level after the
// overrides that the channel code implies.
int EffectiveMaxSignal(const SimFrameConfig& config);

// Level of one channel in scan number `scan`. healthy: mostly 60–95 % of full scale with a small
// jitter from scan to scan; about one channel in 25 weak (5–20 %) and one in 25 marginal (26–29 %),
// always the same channels for a seed. flat: every channel at 80 %. sound: a frame that passes, every channel
// at 35-90 % with up to 4 % of noise from scan to scan.
int GeneratedLevel(const ScanShape& shape, int scan, int side, int board, int channel);

// One whole scan on a path as it arrives: the header and bar data of each X board, then of each Y board,
// then the end of scan, without the reports the shape's faults lose. The ms of every report is 0.
std::vector<LoggedReport> BuildScan(const ScanShape& shape, ReportPath path, int scan);
// Every report the frame sends in a scan, the lost ones included (in their place), so that a report's
// number within a scan, and its time, do not depend on what was lost.
std::vector<LoggedReport> BuildScanSlots(const ScanShape& shape, ReportPath path, int scan);
// Number of reports BuildScanSlots produces for the shape.
size_t ReportsPerScan(const ScanShape& shape);
// Whether report `index` of BuildScanSlots(shape, path, scan) is lost on its way (a missing board's
// reports, or the bar-data report a scan loses).
bool ReportLost(const ScanShape& shape, int scan, size_t index);

// The heaviest frame a site records: 9 X and 9 Y boards of 128 channels.
ScanShape HeavyShape();

// A generated recording, as record would write it of a frame of the shape sending 8,000 reports a second:
// the log's header, then the shape's scans on the reader path, one report every 0.125 ms, until the scans
// or the seconds given (whichever is not 0) are written. With malformedLine, that line (the header is line
// 1) is written as "oops" instead: a log broken there. The tests' and the benchmarks' long logs.
struct GeneratedLog {
    ScanShape shape = HeavyShape();
    int scans = 0;
    double seconds = 0;
    size_t malformedLine = 0;
};
// The reports written, or 0 when the file cannot be written.
size_t WriteGeneratedLog(const std::string& path, const GeneratedLog& log);

}  // namespace scan
