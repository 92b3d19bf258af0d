// What findings add to a check: a check of a heavy frame's log (9 X + 9 Y boards of 128 channels, the
// built-in profile, with a lowered run and a dead channel laid over) judged without findings, the
// baseline, and with them (the findings made, written as check's block and JSON). Both in this process,
// each the best of several rounds, so that the ratio is of the same work on the same machine.
// Usage: findings_bench [SCANS] (default 10, check's own default; also try 1000).
#include <QJsonDocument>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "device/ReportLog.h"
#include "judge/Findings.h"
#include "judge/Judge.h"
#include "simulator/ScanGenerator.h"
#include "store/FindingsJson.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double g_findingsMs = 1e300;  // the best time of the findings' own part

// Reads the log and judges it as check --log does; with findings, makes and writes them too.
size_t CheckOnce(const std::string& log, int32_t maxSignal, bool withFindings, size_t& found) {
    std::ifstream in(log, std::ios::binary);
    std::vector<LoggedReport> reports;
    std::string error;
    if (!ParseReportLog(in, reports, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    CJudge judge(maxSignal);
    std::string reason;
    for (const LoggedReport& r : reports) judge.Feed(r.ms, r.path, r.bytes.data(), r.bytes.size(), reason);
    const Judgement j = judge.Result();
    size_t written = size_t(j.scansJudged);
    if (withFindings) {
        const double start = NowMs();
        const std::vector<Finding> findings = Diagnose(j, !reports.empty());
        found = findings.size();
        written += FindingsBlock(findings).size();
        written += size_t(QJsonDocument(FindingsToJson(findings)).toJson().size());
        g_findingsMs = std::min(g_findingsMs, NowMs() - start);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 10;
    QTemporaryDir dir;
    const std::string log = dir.filePath("heavy.log").toStdString();
    scan::ScanShape shape;
    shape.xBoards = 9;
    shape.yBoards = 9;
    shape.channelsPerBoard = 128;
    shape.maxSignal = 2896;
    shape.faults.lowRuns = {{0, 4, 30, 45, 15}};
    shape.faults.deadChannels = {{1, 8, 127, 0}};
    {
        std::ofstream out(log, std::ios::binary);
        out << ReportLogHeader() << '\n';
        std::string lines;
        double ms = 0;
        for (int s = 0; s < scans; ++s) {
            lines.clear();
            for (const LoggedReport& r : scan::BuildScan(shape, ReportPath::Reader, s))
                AppendReportLine(lines, ms += 0.125, r.path, r.bytes.data(), r.bytes.size());
            out << lines;
        }
    }
    const int rounds = scans >= 1000 ? 5 : 50;
    double best[2] = {1e300, 1e300};
    size_t found = 0, sink = 0;
    // Alternated, so that a slow moment of the machine falls on both.
    for (int round = 0; round < rounds; ++round)
        for (int with = 0; with < 2; ++with) {
            const double start = NowMs();
            sink += CheckOnce(log, shape.maxSignal, with == 1, found);
            best[with] = std::min(best[with], NowMs() - start);
        }
    std::printf("check of a log: %d scans of 9 + 9 boards of 128 channels, best of %d rounds (%zu)\n", scans,
                rounds, sink % 10);
    std::printf("baseline, without findings: %9.3f ms\n", best[0]);
    std::printf("with findings (%zu found):  %9.3f ms  = %.3f x baseline (limit 1.05)\n", found, best[1],
                best[1] / best[0]);
    std::printf("the findings' own part:     %9.3f ms  = %.3f of the baseline\n", g_findingsMs,
                g_findingsMs / best[0]);
    return 0;
}
