#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/ReportLog.h"

// Everything that shapes one simulated frame. The defaults are a healthy supported frame with a few weak
// and marginal channels that streams on the reader-thread path.

enum class SimCollectionKind { Vendor, Touch, Mouse };

// A report log the frame plays from its file. What playing needs of the whole log was counted by whoever
// checked the log, in one pass; the file is read again as the frame plays it.
struct StreamedReportLog {
    std::string file;  // the name's bytes
    size_t reports = 0;
    double lastMs = 0;  // the last report's time: a loop lasts that long plus the scan interval
    bool onReader = false, onRawInput = false;  // whether any report comes on the path
};

// The shapes a worn or disturbed frame shows in its levels, laid over generated scans. Sides are 0 (X)
// and 1 (Y); boards and channels count from 0 as the scan sends them (the configuration file numbers
// channels from 1, as check lists them).
struct SimChannelSpot {
    int side = 0, board = 0, channel = 0;
    int percent = 0;  // flickering: the level (in % of the maximum) the channel falls to in its low scans
};
struct SimRunSpot {
    int side = 0, board = 0, first = 0, last = 0;
    int percent = 20;  // the run's levels are this share of what they would be
};
struct SimBoardSpot {
    int side = 0, board = 0;
};
struct SimSignalFaults {
    std::vector<SimChannelSpot> deadChannels;  // near zero: the noise floor of a failed LED or receiver
    std::vector<SimRunSpot> lowRuns;           // lowered together, as under dirt on the bezel
    std::vector<SimBoardSpot> deadBoards;      // every channel near zero
    std::vector<SimBoardSpot> missingBoards;   // announced, but its reports never come
    std::vector<SimChannelSpot> flickering;    // low in one scan of every two, at random
    int ambientPercent[2] = {0, 0};            // per side: up to this share of the maximum added per scan
    int lostReportsPercent = 0;                // this share of scans loses one bar-data report

    bool Any() const {
        return !deadChannels.empty() || !lowRuns.empty() || !deadBoards.empty() || !missingBoards.empty() ||
               !flickering.empty() || ambientPercent[0] > 0 || ambientPercent[1] > 0 ||
               lostReportsPercent > 0;
    }
};

struct SimFrameConfig {
    uint16_t vendorId = 0x1FF7;
    uint16_t productId = 0x0B4B;
    // Collections as enumeration lists them.
    std::vector<SimCollectionKind> collections{SimCollectionKind::Touch, SimCollectionKind::Mouse,
                                               SimCollectionKind::Vendor};

    // Identity: which form the frame answers (1, 2, or 0 for none) and what it says.
    int identityForm = 2;
    int modelCode = 0x4B;
    int hardwareVersion = 50;
    int firmwareVersion = 3;
    int serialNumber = 12345;

    // Configuration reply.
    int channel1 = 2;
    int channel2 = 5;
    int configBottomLeds = 40;
    int configRightLeds = 30;
    int configModelCode = 0x4B;
    int maxSignal = 3072;

    // LED-count reply.
    int ledBottom = 40;
    int ledRight = 30;

    bool acceptsStreaming = true;
    // false: the touch-screen collection declares no report ids (it is an interface of its own), so its
    // reports reach raw input with 0 in place of the id byte.
    bool touchReportIds = true;

    // Raw replies per request kind (identity1, identity2, configuration, streaming, ledCounts, mode1,
    // mode6), overriding what the fields above produce.
    std::map<std::string, std::vector<uint8_t>> replies;

    // Scan source: generated, or an explicit list looped one scan per interval, or a log at its pace.
    int xBoards = 3;
    int yBoards = 2;
    int channelsPerBoard = 64;
    int scanIntervalMs = 100;
    // The frame's pace within a generated scan on the steady clock: 8,000 reports a second at full speed;
    // 0: a whole scan at once.
    int reportsPerSecond = 8000;
    uint32_t seed = 1;
    std::string profile = "healthy";  // healthy: mostly strong, a few weak and marginal channels
    std::vector<LoggedReport> reports;
    std::vector<LoggedReport> reportLog;
    // A log played from its file instead (the window's --replay): read again from its start for each
    // loop, a line at a time, so a log of any length costs the memory of a few lines.
    std::optional<StreamedReportLog> streamedLog;
    bool reportLogLoops = true;  // false: the log is played once, then the frame sends nothing more

    // Faults.
    std::set<std::string> noAnswer;  // request kinds (as in replies, plus mode4) left unanswered
    int unplugAfterReports = -1;     // -1: never
    int unplugAfterMs = -1;          // -1: never; counted from the first streamed or raw report
    int replugAfterMs = -1;          // -1: stays unplugged
    bool openDenied = false;         // every open of the frame is refused with EACCES, as a node without
                                     // the udev rule's access is
    int plugInAfterMs = -1;          // -1: plugged in from the start; else first plugged in this long after
    SimSignalFaults signal;          // shapes in the generated levels
};

// Reads a configuration file: one frame object or {"frames": [ … ]}. On failure returns nullopt and
// sets error to a one-line message.
std::optional<std::vector<SimFrameConfig>> LoadSimConfig(const std::string& path, std::string& error);
