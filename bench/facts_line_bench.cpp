// Reading a report log whose facts line holds many names (a later version's, or a hostile one) against
// its baseline: a log of report lines of the same size, read in the same run. Both are read in one pass,
// so the ratio stays near one however many names the line holds.
// Usage: facts_line_bench [NAMES] (default 64000).
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ReportLog.h"

namespace {

double MedianMs(const std::string& text, int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        std::istringstream in(text);
        std::vector<LoggedReport> reports;
        std::optional<DeviceFacts> facts;
        std::string error;
        QElapsedTimer timer;
        timer.start();
        if (!ParseReportLog(in, reports, error, &facts)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(ms.begin(), ms.begin() + long(ms.size() / 2), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int names = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64000;
    std::string facts = std::string(ReportLogHeader()) + "\n# facts {";
    for (int i = 0; i < names; ++i) facts += "\"n" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    facts += "\"nMaxSignal\": 2896}\n";
    // The baseline: report lines up to the same size.
    std::string lines = std::string(ReportLogHeader()) + "\n";
    const std::string line = "12.5 R fa bb 08 00 a8 05 10 02 33 01 99 07 01 00 00 0b 00 0a\n";
    while (lines.size() < facts.size()) lines += line;

    const double base = MedianMs(lines, 9);
    const double read = MedianMs(facts, 9);
    std::printf(
        "facts line of %d names (%zu bytes): %.2f ms; report lines of the same size: %.2f ms (%.2fx)\n",
        names, facts.size(), read, base, read / base);
    return 0;
}
