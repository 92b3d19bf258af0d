#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "model/DeviceInfo.h"
#include "protocol/SignalReports.h"

// The report log: a recorded stream of input reports, one per line, that engineers mail around.
//   # vireskan report log 1
//   <milliseconds since start> <R|W> <hex bytes separated by single spaces>
// R: read from the vendor collection by the reader thread (64 bytes; a shorter line is zero-padded).
// W: a report of the touch-screen collection (raw-input path), its own length.
// A recording also carries the frame's facts as they stood after the start-up sequence, in a comment that
// a reader skipping comments passes over:
//   # facts {"nModelCode": 75, "nSerialNumber": 12345, …}
// with the field names of DeviceFacts (the probe's names); fields left out keep their initial values.

struct LoggedReport {
    double ms = 0.0;
    ReportPath path = ReportPath::Reader;
    std::vector<uint8_t> bytes;  // R reports already padded to 64 bytes
};

// Parses a whole log. On a malformed line returns false, leaves reports untouched and sets error to a
// one-line message naming the line number. With facts given, the facts line (at most one) is read into
// it; without one it is left empty. A malformed facts line refuses the log either way.
bool ParseReportLog(std::istream& in, std::vector<LoggedReport>& reports, std::string& error,
                    std::optional<DeviceFacts>* facts = nullptr);
// Parses one report written as "R fa ff …" or "W …" (path letter, then hex bytes), as the simulated
// frame's configuration lists them.
bool ParseReportLine(const std::string& text, LoggedReport& report, std::string& error);
void WriteReportLog(std::ostream& out, const std::vector<LoggedReport>& reports);
// The first line of every log, without its line end.
const char* ReportLogHeader();
// Appends one report's line, line end included; nothing for an empty raw-input report (it has no line
// form and applies nothing).
void AppendReportLine(std::string& out, double ms, ReportPath path, const uint8_t* data, size_t length);
// The facts line, line end included.
std::string FormatFactsLine(const DeviceFacts& facts);
// Bytes as the log and the tool's other text outputs write them: "fa ff a0", lower case, single spaces.
std::string FormatHexBytes(const uint8_t* data, size_t length);
