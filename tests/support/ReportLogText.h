#pragma once

// Report logs made by the tests: whole scans of given levels, written as record writes them.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/ReportLog.h"
#include "protocol/SignalReports.h"

// One board of a scan: its side (0 X, 1 Y), its number and its channels' levels.
struct BoardLevels {
    int side = 0;
    int index = 0;
    std::vector<int> levels;
};

// One whole scan on the reader path appended to reports: each board's header (announcing as many X and Y
// boards as boards holds) and its levels, in the order given, then the end of the scan. Each report is
// timed at its place in reports, in milliseconds.
inline void AppendScan(std::vector<LoggedReport>& reports, const std::vector<BoardLevels>& boards) {
    auto push = [&reports](std::vector<uint8_t> bytes) {
        reports.push_back({double(reports.size()), ReportPath::Reader, std::move(bytes)});
    };
    int xBoards = 0, yBoards = 0;
    for (const BoardLevels& board : boards) ++(board.side == 0 ? xBoards : yBoards);
    for (const BoardLevels& board : boards) {
        push(protocol::BoardHeader(board.side, xBoards, yBoards, board.index, int(board.levels.size())));
        push(protocol::BarData(ReportPath::Reader, board.levels));
    }
    push(protocol::EndOfScan());
}

// The log's text: its first line, the frame's facts line when given, then the reports.
inline std::string ReportLogText(const std::vector<LoggedReport>& reports,
                                 const std::optional<DeviceFacts>& facts) {
    std::ostringstream out;
    WriteReportLog(out, reports);
    std::string text = out.str();
    if (facts) text.insert(text.find('\n') + 1, FormatFactsLine(*facts));
    return text;
}
