#include "formats/ReportLog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "formats/JsonText.h"

namespace {

constexpr std::string_view kHeader = "# vireskan report log 1";
// A reader-thread report is the 64-byte buffer the reader fills.
constexpr size_t kReaderReportBytes = 64;
// Raw-input reports have their own length; no touch-screen report comes near this, and the bound keeps a
// corrupt line from asking for an arbitrary amount of memory.
constexpr size_t kMaxRawInputBytes = 4096;
// Far more digits than any recording needs; a longer time is a corrupt line.
constexpr size_t kMaxTimeDigits = 32;
// The latest time a log may hold, as the writer bounds it: about 31 years, far beyond any recording, and
// small enough that no clock that plays the log back can overflow.
constexpr double kMaxTimeMs = 1e12;
// The longest line a log may hold, comments and the facts line included. A report line is at most some
// 12 KB; the room beyond is for a facts line of a later version with many more names. A longer line is
// refused as soon as the bound is passed, so a corrupt file never costs more memory than this.
constexpr size_t kMaxLineBytes = size_t(4) * 1024 * 1024;

// A table, not comparisons: a long log is mostly hex digits, and this is the reader's inner loop.
constexpr std::array<int8_t, 256> kHexDigits = [] {
    std::array<int8_t, 256> t{};
    for (int8_t& d : t) d = -1;
    for (int i = 0; i < 10; ++i) t[size_t('0' + i)] = int8_t(i);
    for (int i = 0; i < 6; ++i) t[size_t('a' + i)] = t[size_t('A' + i)] = int8_t(10 + i);
    return t;
}();

int HexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// Mailers add carriage returns and trailing blanks; neither changes what a line says.
std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

std::string Printable(std::string_view text) {
    constexpr size_t kMaxShown = 16;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    if (text.size() > kMaxShown) out += "...";
    return out;
}

// "<R|W> <hex bytes>", shared by log lines (after the time) and the simulated frame's report strings.
// Writes into report's bytes even when the text is refused.
bool ParsePathAndBytes(std::string_view text, LoggedReport& report, std::string& error) {
    if (text.empty()) {
        error = "missing path letter (R or W)";
        return false;
    }
    ReportPath path;
    if (text[0] == 'R') {
        path = ReportPath::Reader;
    } else if (text[0] == 'W') {
        path = ReportPath::RawInput;
    } else {
        error = "path must be R or W, not '" + Printable(text.substr(0, text.find(' '))) + "'";
        return false;
    }
    if (text.size() == 1) {
        error = "no report bytes after the path letter";
        return false;
    }
    if (text[1] != ' ') {
        error = "path must be R or W, not '" + Printable(text.substr(0, text.find(' '))) + "'";
        return false;
    }
    const size_t limit = path == ReportPath::Reader ? kReaderReportBytes : kMaxRawInputBytes;
    // Filled in place: a reader going through a long log reuses one report's buffer.
    std::vector<uint8_t>& bytes = report.bytes;
    bytes.resize(limit);
    size_t n = 0;
    size_t pos = 2;
    // The usual case first, "hh " after "hh ", in a tight loop; anything else (the last byte, a fault)
    // is left to the careful loop below, which starts where this one stopped.
    while (pos + 2 < text.size() && n < limit) {
        const int hi = HexDigit(text[pos]);
        const int lo = HexDigit(text[pos + 1]);
        if ((hi | lo) < 0 || text[pos + 2] != ' ') break;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 3;
    }
    while (true) {
        if (pos >= text.size()) {
            error = n == 0 ? "no report bytes after the path letter" : "line ends after a space";
            return false;
        }
        if (text[pos] == ' ') {
            error = "byte " + std::to_string(n + 1) + ": bytes must be separated by single spaces";
            return false;
        }
        const int hi = HexDigit(text[pos]);
        const int lo = pos + 1 < text.size() ? HexDigit(text[pos + 1]) : -1;
        const bool endsThere = pos + 2 >= text.size() || text[pos + 2] == ' ';
        if (hi < 0 || lo < 0 || !endsThere) {
            const size_t end = text.find(' ', pos);
            error = "byte " + std::to_string(n + 1) + ": '" +
                    Printable(text.substr(pos, end == std::string_view::npos ? end : end - pos)) +
                    "' is not two hex digits";
            return false;
        }
        if (n == limit) {
            error = std::string(path == ReportPath::Reader ? "R" : "W") + " report longer than " +
                    std::to_string(limit) + " bytes";
            return false;
        }
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 2;
        if (pos == text.size()) break;
        ++pos;  // the single space
    }
    if (path == ReportPath::Reader)
        std::fill(bytes.begin() + std::ptrdiff_t(n), bytes.end(), uint8_t(0));
    else
        bytes.resize(n);
    report.path = path;
    return true;
}

bool ParseTime(std::string_view text, double& ms, std::string& error) {
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && dot == std::string_view::npos && i > 0) {
            dot = i;
        } else if (c < '0' || c > '9') {
            error = "time '" + Printable(text) + "' is not a non-negative decimal number of milliseconds";
            return false;
        }
    }
    if (text.empty() || dot + 1 == text.size() || text.size() > kMaxTimeDigits) {
        error = "time '" + Printable(text) + "' is not a non-negative decimal number of milliseconds";
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(ms) ||
        ms > kMaxTimeMs) {
        error = "time '" + Printable(text) + "' is out of range (0 to 1000000000000 ms)";
        return false;
    }
    return true;
}

constexpr std::string_view kFactsPrefix = "# facts";

bool IsFactsLine(std::string_view line) {
    return line.substr(0, kFactsPrefix.size()) == kFactsPrefix &&
           (line.size() == kFactsPrefix.size() || line[kFactsPrefix.size()] == ' ');
}

// The facts object: a flat JSON object. The facts' own names take whole numbers within each field's
// range; other names, of any JSON type, are passed over so that a later version may add some. Read in
// one pass, names looked up in a hash set, so a line of many names costs time linear in its length.
bool ParseFactsObject(std::string_view text, DeviceFacts& facts, std::string& error) {
    using jsontext::SkipBlanks;
    size_t pos = 0;
    auto expect = [&](char c) {
        SkipBlanks(text, pos);
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    const std::string kWhat = "facts: ";
    if (!expect('{')) {
        error = kWhat + "expected a JSON object after '# facts'";
        return false;
    }
    DeviceFacts parsed;
    std::unordered_set<std::string> seen;
    std::string name, what;
    if (!expect('}')) {
        while (true) {
            SkipBlanks(text, pos);
            if (pos >= text.size() || text[pos] != '"') {
                error = kWhat + "expected a quoted field name";
                return false;
            }
            if (!jsontext::ReadString(text, pos, name, what)) {
                error = kWhat + "field name: " + what;
                return false;
            }
            // Appended piece by piece: GCC's -Wrestrict misreads "'" + std::string when optimising.
            auto shown = [&name] {
                std::string quoted = "'";
                quoted += Printable(name);
                quoted += '\'';
                return quoted;
            };
            if (!seen.insert(name).second) {
                error = kWhat + shown() + " given twice";
                return false;
            }
            if (!expect(':')) {
                error = kWhat + "expected ':' after " + shown();
                return false;
            }
            SkipBlanks(text, pos);
            const FactField* field = nullptr;
            for (const FactField& f : kFactFields)
                if (name == f.name) field = &f;
            if (field) {
                long long value = 0;
                if (!jsontext::ReadWholeNumber(text, pos, field->lo, field->hi, value)) {
                    error = kWhat + shown() + " is not a whole number " +
                            (field->lo == INT32_MIN && field->hi == INT32_MAX
                                 ? std::string("within 32 bits")
                                 : "from " + std::to_string(field->lo) + " to " + std::to_string(field->hi));
                    return false;
                }
                parsed.*field->member = static_cast<int32_t>(value);
            } else if (!jsontext::SkipValue(text, pos, what)) {
                error = kWhat + shown() + ": " + what;
                return false;
            }
            if (expect('}')) break;
            if (!expect(',')) {
                error = kWhat + "expected ',' or '}' after " + shown();
                return false;
            }
        }
    }
    SkipBlanks(text, pos);
    if (pos != text.size()) {
        error = kWhat + "unexpected text after the object";
        return false;
    }
    // A stored size of 0 is none; a real one makes pictures, which the window bound keeps in memory.
    if (parsed.nWindowWidth > 0 && parsed.nWindowHeight > 0 &&
        !WindowSizeAllowed(parsed.nWindowWidth, parsed.nWindowHeight)) {
        error = kWhat + "window size " + std::to_string(parsed.nWindowWidth) + "x" +
                std::to_string(parsed.nWindowHeight) + " is more than " + std::to_string(kMaxWindowPixels) +
                " pixels";
        return false;
    }
    facts = parsed;
    return true;
}

bool ParseLogLine(std::string_view line, LoggedReport& report, std::string& error) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        error = "expected '<milliseconds> <R|W> <hex bytes>'";
        return false;
    }
    return ParseTime(line.substr(0, space), report.ms, error) &&
           ParsePathAndBytes(line.substr(space + 1), report, error);
}

// Microseconds are finer than any recording's clock; the bound keeps the number within the parser's
// limit on digits.
std::string FormatTime(double ms) {
    if (!(ms > 0.0)) ms = 0.0;  // negative and NaN alike
    if (ms > kMaxTimeMs) ms = kMaxTimeMs;
    char text[48];
    const auto result = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3);
    std::string_view written(text, static_cast<size_t>(result.ptr - text));
    while (written.back() == '0') written.remove_suffix(1);
    if (written.back() == '.') written.remove_suffix(1);
    return std::string(written);
}

}  // namespace

bool ParseReportLine(const std::string& text, LoggedReport& report, std::string& error) {
    LoggedReport parsed;
    if (!ParsePathAndBytes(text, parsed, error)) return false;
    parsed.ms = 0.0;
    report = std::move(parsed);
    return true;
}

CReportLogReader::Line CReportLogReader::ReadLine(std::string& error) {
    // A line is read a chunk at a time and refused as soon as it passes the bound, so a corrupt file
    // never makes the reader hold more than the bound of it; a small log uses small buffers.
    if (m_chunk.empty()) m_chunk.resize(64 * 1024);
    m_raw.clear();
    // A line that fits in one chunk, as every report line does, is read where it lies.
    m_in.getline(m_chunk.data(), std::streamsize(m_chunk.size()));
    if (!m_in.bad() && !m_in.fail()) {
        const size_t read = size_t(m_in.gcount());
        m_line = std::string_view(m_chunk.data(), m_in.eof() ? read : read - 1);
        ++m_lineNumber;
        return Line::Got;
    }
    bool got = false;  // any of the line, its end included
    bool first = true;
    while (true) {
        if (!first) m_in.getline(m_chunk.data(), std::streamsize(m_chunk.size()));
        first = false;
        const size_t read = size_t(m_in.gcount());
        if (m_in.bad()) break;
        if (!m_in.fail()) {
            // The line end was taken (gcount counts it), or the input ended after the line's text.
            got = true;
            m_raw.append(m_chunk.data(), m_in.eof() ? read : read - 1);
            break;
        }
        if (m_in.eof()) break;  // nothing more to read
        // The chunk filled before the line ended.
        got = true;
        m_raw.append(m_chunk.data(), read);
        m_in.clear();
        // The bound is on the line's text: a CR before the LF is its end, not part of it.
        if (m_raw.size() > kMaxLineBytes + 1 || (m_raw.size() == kMaxLineBytes + 1 && m_raw.back() != '\r'))
            break;
    }
    if (m_in.bad()) {
        error = "line " + std::to_string(m_lineNumber + 1) + ": read error";
        return Line::Broken;
    }
    if (!got) {
        if (m_lineNumber == 0) {
            error = "line 1: empty file, not a report log";
            return Line::Broken;
        }
        return Line::End;
    }
    if (m_raw.size() > kMaxLineBytes && !(m_raw.size() == kMaxLineBytes + 1 && m_raw.back() == '\r')) {
        error = "line " + std::to_string(m_lineNumber + 1) + ": longer than " +
                std::to_string(kMaxLineBytes) + " bytes, not a report log line";
        return Line::Broken;
    }
    ++m_lineNumber;
    m_line = m_raw;
    return Line::Got;
}

bool CReportLogReader::TakeOtherLine(std::string_view line, bool& isReport, std::string& error) {
    isReport = false;
    if (m_lineNumber == 1) {
        // A byte-order mark is what some editors put before UTF-8 text; it is not part of the header.
        if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        if (line != kHeader) {
            error = "line 1: not a report log (the first line must be '" + std::string(kHeader) + "')";
            return false;
        }
        return true;
    }
    if (IsFactsLine(line)) {
        DeviceFacts lineFacts;
        std::string what;
        if (m_facts)
            what = "a second facts line";
        else
            ParseFactsObject(line.substr(kFactsPrefix.size()), lineFacts, what);
        if (!what.empty()) {
            error = "line " + std::to_string(m_lineNumber) + ": " + what;
            return false;
        }
        m_facts = lineFacts;
        if (m_sawReport) m_lateFactsLine = m_lineNumber;
        return true;
    }
    isReport = !line.empty() && line[0] != '#';
    return true;
}

bool CReportLogReader::Start(std::string& error) {
    while (true) {
        switch (ReadLine(error)) {
            case Line::Broken:
                return false;
            case Line::End:
                m_done = true;
                return true;
            case Line::Got:
                break;
        }
        bool isReport = false;
        if (!TakeOtherLine(TrimLineEnd(m_line), isReport, error)) return false;
        if (isReport) {
            m_pending = true;
            return true;
        }
    }
}

CReportLogReader::Step CReportLogReader::Next(LoggedReport& report, std::string& error) {
    while (!m_done) {
        if (!m_pending) {
            switch (ReadLine(error)) {
                case Line::Broken:
                    m_done = true;
                    return Step::Broken;
                case Line::End:
                    m_done = true;
                    return Step::End;
                case Line::Got:
                    break;
            }
        }
        m_pending = false;
        const std::string_view line = TrimLineEnd(m_line);
        bool isReport = false;
        if (!TakeOtherLine(line, isReport, error)) {
            m_done = true;
            return Step::Broken;
        }
        if (!isReport) continue;
        m_sawReport = true;
        std::string what;
        if (!ParseLogLine(line, report, what)) {
            error = "line " + std::to_string(m_lineNumber) + ": " + what;
            m_done = true;
            return Step::Broken;
        }
        return Step::Report;
    }
    return Step::End;
}

bool ParseReportLog(std::istream& in, std::vector<LoggedReport>& reports, std::string& error,
                    std::optional<DeviceFacts>* facts) {
    CReportLogReader reader(in);
    if (!reader.Start(error)) return false;
    std::vector<LoggedReport> parsed;
    LoggedReport report;
    while (true) {
        switch (reader.Next(report, error)) {
            case CReportLogReader::Step::Broken:
                return false;
            case CReportLogReader::Step::Report:
                parsed.push_back(report);
                continue;
            case CReportLogReader::Step::End:
                break;
        }
        break;
    }
    reports = std::move(parsed);
    if (facts) *facts = reader.Facts();
    return true;
}

std::string FormatHexBytes(const uint8_t* data, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i) out += ' ';
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0x0F];
    }
    return out;
}

const char* ReportLogHeader() { return kHeader.data(); }

void AppendReportLine(std::string& out, double ms, ReportPath path, const uint8_t* data, size_t length) {
    const bool reader = path == ReportPath::Reader;
    size_t count = std::min(length, reader ? kReaderReportBytes : kMaxRawInputBytes);
    if (count == 0 && !reader) return;
    // The reader's buffer is zero-padded on reading, so trailing zeros carry nothing (one byte stays).
    if (reader) {
        while (count > 0 && data[count - 1] == 0) --count;
    }
    out += FormatTime(ms);
    out += reader ? " R " : " W ";
    out += count == 0 ? std::string("00") : FormatHexBytes(data, count);
    out += '\n';
}

void WriteReportLog(std::ostream& out, const std::vector<LoggedReport>& reports) {
    out << kHeader << '\n';
    std::string line;
    for (const LoggedReport& report : reports) {
        line.clear();
        AppendReportLine(line, report.ms, report.path, report.bytes.data(), report.bytes.size());
        out << line;
    }
}

std::string FormatFactsLine(const DeviceFacts& facts) {
    std::string out(kFactsPrefix);
    out += " {";
    bool first = true;
    for (const FactField& f : kFactFields) {
        out += first ? "\"" : ", \"";
        out += f.name;
        out += "\": ";
        out += std::to_string(facts.*f.member);
        first = false;
    }
    out += "}\n";
    return out;
}
