// Feeds arbitrary text to the report log parser. With a compiler that has libFuzzer
// (-fsanitize=fuzzer) this is a libFuzzer target; otherwise it is a plain program that mutates a few
// seed logs for a given number of iterations:
//   report_log_fuzz [ITERATIONS [SEED]]
// Either way every input must parse or be refused without a crash, and whatever parses must survive a
// write and a second parse unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ReportLog.h"
#include "fuzz/TextMutator.h"

namespace {

void Fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "report_log_fuzz: %s\n--- input (%zu bytes) ---\n%s\n", what, input.size(),
                 input.c_str());
    std::abort();
}

void CheckOne(const std::string& input) {
    std::istringstream in(input);
    std::vector<LoggedReport> reports;
    std::string error;
    if (!ParseReportLog(in, reports, error)) {
        if (error.rfind("line ", 0) != 0) Fail("refusal does not name a line", input);
        if (!reports.empty()) Fail("refusal changed the reports", input);
        return;
    }
    for (const LoggedReport& r : reports) {
        if (r.path == ReportPath::Reader && r.bytes.size() != 64) Fail("R report not 64 bytes", input);
        if (r.path == ReportPath::RawInput && (r.bytes.empty() || r.bytes.size() > 4096))
            Fail("W report length out of bounds", input);
        if (!(r.ms >= 0.0)) Fail("negative or NaN time", input);
        if (r.ms > 1e12) Fail("time beyond what the writer writes", input);
    }
    // The facts, where the log has them, within the ranges the command line takes.
    std::istringstream withFacts(input);
    std::optional<DeviceFacts> facts;
    std::vector<LoggedReport> same;
    if (!ParseReportLog(withFacts, same, error, &facts)) Fail("refused when its facts were asked for", input);
    if (facts) {
        const DeviceFacts& f = *facts;
        if (f.nMaxSignal < 0 || f.nMaxSignal > 65535) Fail("maximum signal level out of range", input);
        if (f.nWindowWidth < 0 || f.nWindowHeight < 0 || f.nWindowWidth > 16384 || f.nWindowHeight > 16384 ||
            (f.nWindowWidth > 0 && f.nWindowHeight > 0 &&
             !WindowSizeAllowed(f.nWindowWidth, f.nWindowHeight)))
            Fail("stored window size out of range", input);
    }
    // Written once, a log is in its canonical form: writing what that parses gives the same text.
    std::ostringstream first;
    WriteReportLog(first, reports);
    std::istringstream again(first.str());
    std::vector<LoggedReport> back;
    if (!ParseReportLog(again, back, error)) Fail(("written log refused: " + error).c_str(), input);
    if (back.size() != reports.size()) Fail("written log lost reports", input);
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].bytes != reports[i].bytes || back[i].path != reports[i].path)
            Fail("written log changed a report", input);
    }
    std::ostringstream second;
    WriteReportLog(second, back);
    if (second.str() != first.str()) Fail("writing is not stable", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOne(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef VIRESKAN_LIBFUZZER
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const std::vector<std::string> seeds = {
        "# vireskan report log 1\n",
        "# vireskan report log 1\n0 R fa ff a0 02 02 00 00 00 40\n1.5 R fa bb 03 00 10 01 20 02 ee 30 03\n"
        "2 R fa dd b0\n",
        "# vireskan report log 1\r\n# comment\r\n\r\n12.25 W 01 bb 03 10 01 20 02 ee 30 03\r\n3 W 01 dd "
        "b0\r\n",
        "\xEF\xBB\xBF# vireskan report log 1\n99999999999999999999.9 W ff\n",
    };
    // Past the format line when spliced: a second one in the middle is only refused.
    CTextMutator mutator(seeds, "0123456789abcdefABCDEFRW #\n\r.\t-eg", 24, seed);
    for (long i = 0; i < iterations; ++i) CheckOne(mutator.Next());
    std::printf("report_log_fuzz: %ld inputs, seed %lu, no fault\n", iterations, seed);
    return 0;
}
#endif
