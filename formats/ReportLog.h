#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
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

// Reads a log a report at a time, so a log of any length costs the memory of one line: the header and
// everything before the first report (the facts line) are read by Start, then Next gives the reports in
// order. Errors carry the same one-line messages, naming the line, as ParseReportLog gives. The recorder
// writes the facts line before the first report; one found later is read (Facts) and its line kept, for
// a reader that needed the facts before the first report to refuse the log.
class CReportLogReader {
  public:
    enum class Step { Report, End, Broken };

    explicit CReportLogReader(std::istream& in) : m_in(in) {}
    // The header and the lines up to the first report; false with the message when the log is broken there.
    bool Start(std::string& error);
    const std::optional<DeviceFacts>& Facts() const { return m_facts; }
    // The line of a facts line that came after a report; 0 when none did.
    size_t LateFactsLine() const { return m_lateFactsLine; }
    // The next report into report (its buffer reused); End after the last; Broken with the message.
    Step Next(LoggedReport& report, std::string& error);

  private:
    enum class Line { Got, End, Broken };
    Line ReadLine(std::string& error);
    // A line that is not a report: false with the message when it is the header, a facts line or a comment
    // that breaks the log; sets isReport for a report line.
    bool TakeOtherLine(std::string_view line, bool& isReport, std::string& error);

    std::istream& m_in;
    std::string m_raw;        // a line longer than one chunk, gathered
    std::string_view m_line;  // the line read last, in m_chunk or m_raw
    std::vector<char> m_chunk;
    size_t m_lineNumber = 0;
    std::optional<DeviceFacts> m_facts;
    bool m_sawReport = false;
    size_t m_lateFactsLine = 0;
    bool m_pending = false;  // Start read the first report's line; Next parses it first
    bool m_done = false;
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
