/*
 * Feeds the log reader whole logs held in strings and compares the reports, facts and error
 * messages it gives back with tables of expected values, then does the reverse for the writer by
 * reading its output again. ParseReportLog reads a complete log, ParseReportLine takes one line
 * without its time, and FormatFactsLine and WriteReportLog produce text that the reader must
 * accept. The error texts are compared word for word, line number included, so rewording a message
 * in the reader means changing its table here. One Linux test measures memory in a forked child,
 * with a stream that makes its line up as it is read.
 */
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "formats/ReportLog.h"

namespace {

const char* const kHeader = "# vireskan report log 1\n";

// The parser fills an R report with zeros up to 64 bytes, while a W report keeps the length it was
// logged with. Expected R reports therefore go through here and W reports are written out as they
// are.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
    bytes.resize(64, 0);
    return bytes;
}

// The expected reports stand in the order of their lines, not of their times: the case with 5 ms
// before 3.25 ms must come back in that order.
struct GoodLog {
    const char* name;
    std::string text;
    std::vector<LoggedReport> expected;
};

// A line in a log may end in blanks: "7 W AB Cd" followed by a space and a tab gives just the two
// bytes. ParseReportLine refuses a trailing space when it is handed the line directly, as its own
// test below shows.
TEST(ReportLogParse, GoodLogs) {
    const std::vector<GoodLog> cases = {
        {"header only", kHeader, {}},
        {"reader report zero-padded",
         std::string(kHeader) + "12.5 R fa ff a0 02 02 00 00 00 64\n",
         {{12.5, ReportPath::Reader, Padded({0xfa, 0xff, 0xa0, 0x02, 0x02, 0x00, 0x00, 0x00, 0x64})}}},
        {"raw-input report keeps its length",
         std::string(kHeader) + "0 W 01 bb 03\n",
         {{0.0, ReportPath::RawInput, {0x01, 0xbb, 0x03}}}},
        {"comments, blank lines, CRLF, capitals, trailing blanks",
         std::string("# vireskan report log 1\r\n# recorded on site\r\n\r\n   \r\n7 W AB Cd \t\r\n#x\n"),
         {{7.0, ReportPath::RawInput, {0xab, 0xcd}}}},
        {"byte-order mark before the header",
         std::string("\xEF\xBB\xBF") + kHeader + "1 W 00\n",
         {{1.0, ReportPath::RawInput, {0x00}}}},
        {"no newline at the end, time not increasing",
         std::string(kHeader) + "5 W 01\n3.25 W 02",
         {{5.0, ReportPath::RawInput, {0x01}}, {3.25, ReportPath::RawInput, {0x02}}}},
        {"full 64-byte reader report",
         std::string(kHeader) + "1 R" +
             [] {
                 // Each byte brings its own leading space, so the text joins straight on to "1 R"
                 // with the single spaces the format demands.
                 std::string s;
                 for (int i = 0; i < 64; ++i) s += " 11";
                 return s;
             }() +
             "\n",
         {{1.0, ReportPath::Reader, std::vector<uint8_t>(64, 0x11)}}},
    };
    for (const GoodLog& c : cases) {
        std::istringstream in(c.text);
        std::vector<LoggedReport> reports;
        std::string error;
        ASSERT_TRUE(ParseReportLog(in, reports, error)) << c.name << ": " << error;
        // Must stop the test on a mismatch, since the loop below uses the index of a parsed report
        // to reach into the expected ones.
        ASSERT_EQ(reports.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_DOUBLE_EQ(reports[i].ms, c.expected[i].ms) << c.name << " #" << i;
            EXPECT_EQ(reports[i].path, c.expected[i].path) << c.name << " #" << i;
            EXPECT_EQ(reports[i].bytes, c.expected[i].bytes) << c.name << " #" << i;
        }
    }
}

// Also used by the malformed facts lines further down. The message is the complete text, not a
// part to search for.
struct BadLog {
    std::string text;
    std::string error;  // expected message, line number included
};

TEST(ReportLogParse, MalformedLogsNameTheLineAndChangeNothing) {
    // The valid report ahead of the bad line matters: a reader that stored reports as it went
    // would have added this one before failing, and the size check below would show it.
    const std::string good = std::string(kHeader) + "1 R fa\n";
    // 65 bytes, one more than an R report may have.
    const std::string longR = [] {
        std::string s = "1 R";
        for (int i = 0; i < 65; ++i) s += " 00";
        return s;
    }();
    // 4097 bytes, one more than a W report may have. The limit is on the report here, as the text
    // of about 12 KiB is far below the longest line allowed.
    const std::string longW = [] {
        std::string s = "1 W";
        for (int i = 0; i < 4097; ++i) s += " 00";
        return s;
    }();
    // A quoted time is cut after 16 characters: 1000000000000.001 is shown as 1000000000000.00 and
    // three dots, while the 14 digits of 10000000000000 appear whole. A tab inside a byte is shown
    // as a question mark. In the long comments, "# " and 4194303 letters make 4194305 bytes, one
    // too many. In the last case the text before the carriage return is exactly 4194304 bytes, but
    // an "x" follows, so the return is part of the line and the line is too long.
    const std::vector<BadLog> cases = {
        {"", "line 1: empty file, not a report log"},
        {"1 R fa\n", "line 1: not a report log (the first line must be '# vireskan report log 1')"},
        {"# vireskan report log 2\n",
         "line 1: not a report log (the first line must be '# vireskan report log 1')"},
        {good + "x R fa\n", "line 3: time 'x' is not a non-negative decimal number of milliseconds"},
        {good + "-1 R fa\n", "line 3: time '-1' is not a non-negative decimal number of milliseconds"},
        {good + "1e3 R fa\n", "line 3: time '1e3' is not a non-negative decimal number of milliseconds"},
        {good + "1. R fa\n", "line 3: time '1.' is not a non-negative decimal number of milliseconds"},
        {good + ".5 R fa\n", "line 3: time '.5' is not a non-negative decimal number of milliseconds"},
        {good + "1.2.3 R fa\n", "line 3: time '1.2.3' is not a non-negative decimal number of milliseconds"},
        {good + " 1 R fa\n", "line 3: time '' is not a non-negative decimal number of milliseconds"},
        {good + "12\n", "line 3: expected '<milliseconds> <R|W> <hex bytes>'"},
        {good + "1 X fa\n", "line 3: path must be R or W, not 'X'"},
        {good + "1 RW fa\n", "line 3: path must be R or W, not 'RW'"},
        {good + "1 R\n", "line 3: no report bytes after the path letter"},
        {good + "1 W \n", "line 3: no report bytes after the path letter"},
        {good + "1 R  fa\n", "line 3: byte 1: bytes must be separated by single spaces"},
        {good + "1 R fa  ff\n", "line 3: byte 2: bytes must be separated by single spaces"},
        {good + "1 R fa f\n", "line 3: byte 2: 'f' is not two hex digits"},
        {good + "1 R fa fff\n", "line 3: byte 2: 'fff' is not two hex digits"},
        {good + "1 R fa 0g\n", "line 3: byte 2: '0g' is not two hex digits"},
        {good + "1 R fa\tff\n", "line 3: byte 1: 'fa?ff' is not two hex digits"},
        {good + longR + "\n", "line 3: R report longer than 64 bytes"},
        {good + longW + "\n", "line 3: W report longer than 4096 bytes"},
        {good + "\n\n# c\n2 W 01\n3 Q\n", "line 7: path must be R or W, not 'Q'"},
        // Times as the writer bounds them: beyond, a clock playing the log back could overflow.
        {good + "1000000000000.001 R fa\n",
         "line 3: time '1000000000000.00...' is out of range (0 to 1000000000000 ms)"},
        {good + "10000000000000 R fa\n",
         "line 3: time '10000000000000' is out of range (0 to 1000000000000 ms)"},
        {good + "99999999999999999999999999999999 R fa\n",
         "line 3: time '9999999999999999...' is out of range (0 to 1000000000000 ms)"},
        {good + "# " + std::string(4 * 1024 * 1024 - 1, 'c') + "\n1 W 01\n",
         "line 3: longer than 4194304 bytes, not a report log line"},
        {good + "# " + std::string(4 * 1024 * 1024 - 1, 'c'),
         "line 3: longer than 4194304 bytes, not a report log line"},
        {std::string(5 * 1024 * 1024, '#'), "line 1: longer than 4194304 bytes, not a report log line"},
        // The carriage return is the line's end, not room for one more byte of text.
        {good + "# " + std::string(4 * 1024 * 1024 - 1, 'c') + "\r\n1 W 01\n",
         "line 3: longer than 4194304 bytes, not a report log line"},
        {good + "# " + std::string(4 * 1024 * 1024 - 2, 'c') + "\rx\n1 W 01\n",
         "line 3: longer than 4194304 bytes, not a report log line"},
    };
    for (const BadLog& c : cases) {
        std::istringstream in(c.text);
        // Starts with a report that no case contains, so clearing or replacing the vector on
        // failure would show as well as adding to it.
        std::vector<LoggedReport> reports{{9.0, ReportPath::RawInput, {0x42}}};
        std::string error;
        EXPECT_FALSE(ParseReportLog(in, reports, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        ASSERT_EQ(reports.size(), 1u) << "a refused log must leave the reports as they were: " << c.text;
        EXPECT_EQ(reports[0].bytes, std::vector<uint8_t>{0x42});
    }
}

// The accepting side of the limits refused above: the latest time, the longest W report and the
// longest line all lie exactly on their bounds.
TEST(ReportLogParse, MaximalLengthsAreAccepted) {
    std::string w = std::string(kHeader) + "1000000000000 W";
    for (int i = 0; i < 4096; ++i) w += " ff";
    // A comment of exactly the longest line, with either line end and without one.
    // Built in place: GCC's -Wrestrict misreads "#" + std::string under _FORTIFY_SOURCE (a false positive).
    std::string longest(4 * 1024 * 1024, 'c');
    // The mark replaces the first letter instead of going before it, which keeps the line at
    // exactly 4194304 bytes.
    longest[0] = '#';
    // The third text ends in a lone carriage return at the end of the input. It has to count as
    // part of the line end there too, or the comment would be one byte over the limit.
    for (const std::string& text : {w + "\n" + longest + "\n", w + "\r\n" + longest + "\r\n",
                                    w + "\n" + longest + "\r", w + "\n" + longest}) {
        std::istringstream in(text);
        std::vector<LoggedReport> reports;
        std::string error;
        ASSERT_TRUE(ParseReportLog(in, reports, error)) << error;
        // The long comment must be passed over without producing a report, so only the W line
        // counts.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].bytes.size(), 4096u);
        EXPECT_DOUBLE_EQ(reports[0].ms, 1e12);
    }
}

#ifdef __linux__
// The peak memory of a child process is read from /proc.
// A log that is only produced as it is read: its header, then one line of `length` bytes. Nothing of it
// is held, so the memory the reader takes is what it holds itself.
class EndlessLine : public std::streambuf {
  public:
    // The length is that of the second line alone. The header comes on top of it, and no newline
    // follows the line: it ends with the stream.
    explicit EndlessLine(size_t length) : m_left(length) {}

  protected:
    // The stream calls this when it has used up the characters it was given, so the same chunk can
    // be overwritten each time. The first call hands out the header alone, later ones up to 64 KiB
    // of the line. It must return the next character without consuming it, which is why the read
    // position stays at the start of the chunk.
    int_type underflow() override {
        if (!m_headerDone) {
            m_headerDone = true;
            std::memcpy(m_chunk, kHeader, std::strlen(kHeader));
            setg(m_chunk, m_chunk, m_chunk + std::strlen(kHeader));
            return traits_type::to_int_type(m_chunk[0]);
        }
        if (m_left == 0) return traits_type::eof();
        const size_t n = std::min(m_left, sizeof m_chunk);
        // A line made of '#' is a comment to the reader, so this also shows that the length limit
        // holds for lines whose content would be ignored.
        std::memset(m_chunk, '#', n);
        m_left -= n;
        setg(m_chunk, m_chunk, m_chunk + n);
        return traits_type::to_int_type(m_chunk[0]);
    }

  private:
    size_t m_left;
    bool m_headerDone = false;
    // The only storage for the text. The stream's read pointers point into it, so it has to live
    // as long as the buffer does.
    char m_chunk[64 * 1024];
};

// The field is passed with its colon and must stand at the very start of a line. atol skips the
// blanks after it and stops at the unit. The result is -1 if the file cannot be read or has no
// such field.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

TEST(ReportLogParse, HugeLineIsRefusedWithoutHoldingIt) {
    // In a child of its own, whose peak resident size is set back to its current one first, so the peak
    // read afterwards is what the reading took (plus what the child had already).
    int fds[2];
    // Made before the fork so that both processes hold it: a failed check in the child would not
    // reach the parent's test result, so the child sends its figures as text instead.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        // Writing 5 to this file asks the kernel to reset the peak resident size. The text may sit
        // in the stdio buffer until the file is closed, so the result of fclose counts as well.
        const bool reset = clear && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0;
        // Read after the reset and before the parse, so it is the level from which the growth is
        // measured.
        const long before = StatusKiB("VmRSS:");
        EndlessLine source(size_t(256) * 1024 * 1024);
        std::istream in(&source);
        std::vector<LoggedReport> reports;
        std::string error;
        const bool accepted = ParseReportLog(in, reports, error);
        const long peak = StatusKiB("VmHWM:");
        char message[512];
        // The error goes last because it contains spaces: the parent reads four numbers and takes
        // the rest of the line as the message.
        const int n = std::snprintf(message, sizeof message, "%d %d %ld %ld %s", reset ? 1 : 0,
                                    accepted ? 1 : 0, before, peak, error.c_str());
        if (write(fds[1], message, size_t(std::max(n, 0))) < 0) _exit(3);
        // Leaves with _exit, not exit or return, so the child neither goes on to run the remaining
        // tests nor flushes output buffers copied from the parent.
        _exit(0);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the pipe and would wait forever.
    close(fds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    // Called once the pipe has been read to its end, so the child cannot be stuck writing while
    // the parent waits for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    int reset = 0, accepted = 0;
    long before = 0, peak = 0;
    char error[400] = {};
    // Four fields are enough, as an empty error leaves the fifth unmatched; the checks below then
    // report that more clearly. The width of 399 leaves room for the terminating zero.
    ASSERT_GE(std::sscanf(got.c_str(), "%d %d %ld %ld %399[^\n]", &reset, &accepted, &before, &peak, error),
              4)
        << got;
    EXPECT_EQ(accepted, 0);
    EXPECT_STREQ(error, "line 2: longer than 4194304 bytes, not a report log line");
    // Placed after the checks on the refusal, so those still run on a system where only the memory
    // figure is unavailable.
    if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset here (/proc/self/clear_refs)";
    ASSERT_GT(peak, 0) << got;
    // Both figures are in KiB, so the bound is 64 MiB: 16 times the longest line accepted, yet a
    // quarter of what holding this line would take.
    EXPECT_LT(peak - before, 64 * 1024) << "KiB taken by reading a 256 MiB line: " << got;
}
#endif

// The text has no time, so "1 R fa" fails at the path letter, and the errors carry no line number.
TEST(ReportLogLine, PathAndBytes) {
    struct Case {
        std::string text;
        bool ok;
        ReportPath path;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"R fa ff a0", true, ReportPath::Reader, Padded({0xfa, 0xff, 0xa0}), ""},
        {"W 01 02", true, ReportPath::RawInput, {0x01, 0x02}, ""},
        {"", false, ReportPath::Reader, {}, "missing path letter (R or W)"},
        {"W", false, ReportPath::Reader, {}, "no report bytes after the path letter"},
        {"1 R fa", false, ReportPath::Reader, {}, "path must be R or W, not '1'"},
        {"R fa ", false, ReportPath::Reader, {}, "line ends after a space"},
    };
    for (const Case& c : cases) {
        LoggedReport report;
        std::string error;
        EXPECT_EQ(ParseReportLine(c.text, report, error), c.ok) << c.text;
        // The path and bytes given for a refused line are only fillers and are not compared.
        if (c.ok) {
            EXPECT_EQ(report.path, c.path) << c.text;
            EXPECT_EQ(report.bytes, c.bytes) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

// Five reports give four lines, since one without bytes is left out. Trailing zeros are dropped
// from R reports only, because reading puts them back; in the W report they are data. An R report
// of nothing but zeros keeps one 00, as a line needs at least one byte. Times are rounded to three
// decimals, 1234.0006 to 1234.001, and -3 is written as 0.
TEST(ReportLogWrite, RoundTripsAndTrimsPadding) {
    const std::vector<LoggedReport> reports = {
        {0.0, ReportPath::Reader, Padded({0xfa, 0xdd, 0xb0})},
        {12.5, ReportPath::RawInput, {0x01, 0x00, 0x00}},
        {1234.0006, ReportPath::Reader, std::vector<uint8_t>(64, 0)},
        {-3.0, ReportPath::RawInput, {0xff}},
        {7.0, ReportPath::RawInput, {}},  // has no line form
    };
    std::ostringstream out;
    WriteReportLog(out, reports);
    EXPECT_EQ(out.str(),
              "# vireskan report log 1\n"
              "0 R fa dd b0\n"
              "12.5 W 01 00 00\n"
              "1234.001 R 00\n"
              "0 W ff\n");
    std::istringstream in(out.str());
    std::vector<LoggedReport> back;
    std::string error;
    ASSERT_TRUE(ParseReportLog(in, back, error)) << error;
    ASSERT_EQ(back.size(), 4u);
    // Compared with the full 64 bytes, although the line held only three: this is what shows that
    // trimming loses nothing.
    EXPECT_EQ(back[0].bytes, reports[0].bytes);
    EXPECT_EQ(back[1].bytes, reports[1].bytes);
    EXPECT_EQ(back[2].bytes, reports[2].bytes);
    EXPECT_DOUBLE_EQ(back[1].ms, 12.5);
}

// ---- the facts line ----------------------------------------------------------------------------------

bool SameFacts(const DeviceFacts& a, const DeviceFacts& b) {
    // A field added to DeviceFacts has to be added here too, or the round trip below would pass
    // without checking it.
    return a.nModelCode == b.nModelCode && a.nSerialNumber == b.nSerialNumber &&
           a.nHardwareVersion == b.nHardwareVersion && a.nFirmwareVersion == b.nFirmwareVersion &&
           a.nBottomLeds == b.nBottomLeds && a.nRightLeds == b.nRightLeds && a.nChannel1 == b.nChannel1 &&
           a.nChannel2 == b.nChannel2 && a.nMaxSignal == b.nMaxSignal && a.nWindowWidth == b.nWindowWidth &&
           a.nWindowHeight == b.nWindowHeight;
}

TEST(ReportLogFacts, WrittenLineReadsBackEveryField) {
    // Every field different from its initial value and from the others, so a swapped field shows.
    DeviceFacts facts;
    facts.nModelCode = 75;
    facts.nSerialNumber = 54321;
    facts.nHardwareVersion = 51;
    facts.nFirmwareVersion = 7;
    facts.nBottomLeds = 41;
    facts.nRightLeds = 31;
    facts.nChannel1 = 4;
    facts.nChannel2 = 1;
    facts.nMaxSignal = 2096;
    facts.nWindowWidth = 1201;
    facts.nWindowHeight = 799;
    // No newline is added after the facts line because FormatFactsLine ends it itself. Otherwise
    // the report would run into it and the count of one at the end would fail.
    const std::string text = std::string(kHeader) + FormatFactsLine(facts) + "3 W 01\n";
    // The first 23 characters are the marker, the opening brace and the first name with its colon
    // and space.
    EXPECT_EQ(FormatFactsLine(DeviceFacts{}).substr(0, 23), "# facts {\"nModelCode\": ");
    std::istringstream in(text);
    std::vector<LoggedReport> reports;
    std::string error;
    std::optional<DeviceFacts> read;
    ASSERT_TRUE(ParseReportLog(in, reports, error, &read)) << error;
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(SameFacts(*read, facts)) << text;
    EXPECT_EQ(reports.size(), 1u);
}

TEST(ReportLogFacts, OptionalFieldsUnknownNamesAndOtherComments) {
    struct Case {
        const char* name;
        std::string lines;
        bool present;
        int32_t maxSignal;
        int32_t serial;
    };
    // Where a case does not set them, 4096 and 0 are the initial values of DeviceFacts. The
    // nMaxSignal inside "h" belongs to a nested object and must not be taken for the real one. In
    // the last case 16384 x 1024 is 16777216 pixels, exactly the most a window may have.
    const std::vector<Case> cases = {
        {"no facts line", "# recorded by hand\n", false, 4096, 0},
        {"a comment that only starts like one", "# factsheet {\"nMaxSignal\": 5}\n", false, 4096, 0},
        {"fields left out keep their initial values", "# facts {\"nMaxSignal\": 3000}\n", true, 3000, 0},
        {"empty object", "# facts {}\n", true, 4096, 0},
        {"names a later version may add are passed over",
         "# facts {\"nSerialNumber\": 9, \"nFutureField\": -4}\r\n", true, 4096, 9},
        {"compact JSON", "# facts {\"nMaxSignal\":1,\"nSerialNumber\":2}\n", true, 1, 2},
        {"unknown names of every JSON type are passed over",
         "# facts {\"a\": \"text, with } and \\\" inside\", \"b\": true, \"c\": false, \"d\": null, "
         "\"e\": 1.5e-3, \"f\": [1, [\"x\", {}], {\"g\": [] }], \"h\": {\"nMaxSignal\": 7}, "
         "\"nSerialNumber\": 3, \"i\": -0}\n",
         true, 4096, 3},
        {"escaped names are the names they spell", "# facts {\"n\\u004daxSignal\": 65535}\n", true, 65535, 0},
        {"range edges", "# facts {\"nMaxSignal\": 0, \"nWindowWidth\": 16384, \"nWindowHeight\": 1024}\n",
         true, 0, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(std::string(kHeader) + c.lines + "1 W 01\n");
        std::vector<LoggedReport> reports;
        std::string error;
        std::optional<DeviceFacts> facts;
        ASSERT_TRUE(ParseReportLog(in, reports, error, &facts)) << c.name << ": " << error;
        EXPECT_EQ(facts.has_value(), c.present) << c.name;
        // Without a facts line the initial values stand in, so the same comparisons serve every
        // case.
        const DeviceFacts got = facts.value_or(DeviceFacts{});
        EXPECT_EQ(got.nMaxSignal, c.maxSignal) << c.name;
        EXPECT_EQ(got.nSerialNumber, c.serial) << c.name;
        // No case names this field, so it must still have its initial value.
        EXPECT_EQ(got.nHardwareVersion, 1000) << c.name;
        EXPECT_EQ(reports.size(), 1u) << c.name;
    }
}

TEST(ReportLogFacts, MalformedFactsLineRefusesTheLogWithItsLineNumber) {
    const std::string head = std::string(kHeader) + "1 W 01\n";
    const std::vector<BadLog> cases = {
        {head + "# facts\n", "line 3: facts: expected a JSON object after '# facts'"},
        {head + "# facts nMaxSignal=5\n", "line 3: facts: expected a JSON object after '# facts'"},
        {head + "# facts {\"nMaxSignal\": 1.5}\n",
         "line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {head + "# facts {\"nMaxSignal\": \"5\"}\n",
         "line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {head + "# facts {\"nMaxSignal\": 65536}\n",
         "line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {head + "# facts {\"nMaxSignal\": -1}\n",
         "line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {head + "# facts {\"nMaxSignal\": 05}\n", "line 3: facts: expected ',' or '}' after 'nMaxSignal'"},
        {head + "# facts {\"nSerialNumber\": 2147483648}\n",
         "line 3: facts: 'nSerialNumber' is not a whole number within 32 bits"},
        {head + "# facts {\"nBottomLeds\": 65536}\n",
         "line 3: facts: 'nBottomLeds' is not a whole number from 0 to 65535"},
        {head + "# facts {\"nWindowWidth\": -2147483648}\n",
         "line 3: facts: 'nWindowWidth' is not a whole number from 0 to 16384"},
        {head + "# facts {\"nWindowHeight\": 16385}\n",
         "line 3: facts: 'nWindowHeight' is not a whole number from 0 to 16384"},
        {head + "# facts {\"nWindowWidth\": 16384, \"nWindowHeight\": 16384}\n",
         "line 3: facts: window size 16384x16384 is more than 16777216 pixels"},
        {head + "# facts {\"nMaxSignal\": 5, \"nMaxSignal\": 6}\n",
         "line 3: facts: 'nMaxSignal' given twice"},
        {head + "# facts {\"later\": 5, \"l\\u0061ter\": \"x\"}\n", "line 3: facts: 'later' given twice"},
        {head + "# facts {\"x\": [1, }\n", "line 3: facts: 'x': not a JSON value"},
        {head + "# facts {\"x\": \"open}\n", "line 3: facts: 'x': string without its closing quote"},
        {head + "# facts {\"x\": tru}\n", "line 3: facts: 'x': not a JSON value"},
        {head + "# facts {\"x\": " + std::string(300, '[') + "}\n",
         "line 3: facts: 'x': nested more than 256 deep"},
        {head + "# facts {\"nMaxSignal\" 5}\n", "line 3: facts: expected ':' after 'nMaxSignal'"},
        {head + "# facts {\"nMaxSignal\": 5\n", "line 3: facts: expected ',' or '}' after 'nMaxSignal'"},
        {head + "# facts {nMaxSignal: 5}\n", "line 3: facts: expected a quoted field name"},
        {head + "# facts {\"nMaxSignal\": 5} x\n", "line 3: facts: unexpected text after the object"},
        {head + "# facts {}\n2 W 02\n# facts {}\n", "line 5: a second facts line"},
    };
    for (const BadLog& c : cases) {
        // A caller that passes no place for the facts gets the same refusal and message: the line
        // is checked whether or not anyone wants its values.
        for (const bool wantFacts : {true, false}) {
            std::istringstream in(c.text);
            std::vector<LoggedReport> reports{{9.0, ReportPath::RawInput, {0x42}}};
            std::string error;
            std::optional<DeviceFacts> facts;
            EXPECT_FALSE(ParseReportLog(in, reports, error, wantFacts ? &facts : nullptr)) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
            EXPECT_EQ(reports.size(), 1u) << c.text;
            // Holds also where an earlier facts line was valid, so the facts may be handed over
            // only once the whole log has been accepted.
            EXPECT_FALSE(facts.has_value()) << c.text;
        }
    }
}

TEST(ReportLogFacts, ManyNamesAreReadInOnePass) {
    // A later version's facts line with 64,000 names: every known field still lands, and a name given
    // twice is still found at the far end.
    std::string line = "# facts {";
    // Each entry ends in a comma and a space, so the two known fields can follow directly. The
    // generated names run from n0 to n63999 and match no known field.
    for (int i = 0; i < 64000; ++i) line += "\"n" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    line += "\"nMaxSignal\": 2896, \"nSerialNumber\": 77}";
    std::vector<LoggedReport> reports;
    std::string error;
    std::optional<DeviceFacts> facts;
    std::istringstream in(std::string(kHeader) + line + "\n1 W 01\n");
    ASSERT_TRUE(ParseReportLog(in, reports, error, &facts)) << error;
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->nMaxSignal, 2896);
    EXPECT_EQ(facts->nSerialNumber, 77);
    EXPECT_EQ(reports.size(), 1u);

    // Inserted before the last character, the closing brace, so the object stays well formed and
    // the repeated name is its only error.
    line.insert(line.size() - 1, ", \"n63999\": 0");
    std::istringstream twice(std::string(kHeader) + line + "\n");
    EXPECT_FALSE(ParseReportLog(twice, reports, error, &facts));
    EXPECT_EQ(error, "line 2: facts: 'n63999' given twice");
}

}  // namespace
