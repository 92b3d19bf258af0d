// What findings add to a check: a check of a heavy frame's log (9 X + 9 Y boards of 128 channels, the
// built-in profile, with a lowered run and a dead channel laid over) judged without findings, the
// baseline, and with them (the findings made and written as check's block). Both in this process,
// each the best of several rounds, so that the ratio is of the same work on the same machine.
// Then the whole command, vireskan check --log on the same log (without the store), in this process and
// as its own process: its time, and the findings' own part of it (the part measured above).
// Usage: findings_bench [SCANS] (default 10, check's own default; also try 1000).
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/Cli.h"
#include "formats/ReportLog.h"
#include "judge/Findings.h"
#include "judge/Judge.h"
#include "simulator/ScanGenerator.h"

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
        // What check adds to its table (--json writes the array instead).
        written += FindingsBlock(findings).size();
        g_findingsMs = std::min(g_findingsMs, NowMs() - start);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 10;
    QTemporaryDir dir;
    const std::string log = dir.filePath("heavy.log").toStdString();
    scan::GeneratedLog heavy;
    heavy.scans = scans;
    scan::ScanShape& shape = heavy.shape;
    shape.maxSignal = 2896;
    shape.faults.lowRuns = {{0, 4, 30, 45, 15}};
    shape.faults.deadChannels = {{1, 8, 127, 0}};
    if (scan::WriteGeneratedLog(log, heavy) == 0 && scans > 0) {
        std::fprintf(stderr, "%s cannot be written\n", log.c_str());
        return 1;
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

    // The command itself, its table sent to /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    const std::string scansText = std::to_string(scans);
    double command = 1e300;
    int status = 0;
    for (int round = 0; round < std::min(rounds, 20); ++round) {
        std::string a0 = "vireskan", a1 = "check", a2 = "--log", a3 = log, a4 = "--scans", a5 = scansText,
                    a6 = "--no-store";
        char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), a6.data(), nullptr};
        bool handled = false;
        const double start = NowMs();
        status = RunCommandLine(7, args, handled);
        command = std::min(command, NowMs() - start);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    // As a user runs it: its own process (build/vireskan beside build/bench/).
    const std::string self = argv[0];
    const std::string binary = self.substr(0, self.rfind('/') + 1) + "../vireskan";
    const std::string line =
        binary + " check --log " + log + " --scans " + scansText + " --no-store >/dev/null 2>&1";
    double spawned = 1e300;
    for (int round = 0; round < 10; ++round) {
        const double start = NowMs();
        if (std::system(line.c_str()) == -1) return 1;
        spawned = std::min(spawned, NowMs() - start);
    }
    std::printf(
        "vireskan check --log as its own process, findings included: %9.3f ms; the findings' part = %.3f "
        "of it, so %.3f x the command without them (limit 1.05)\n",
        spawned, g_findingsMs / spawned, spawned / (spawned - g_findingsMs));
    std::printf(
        "vireskan check --log (status %d), findings included: %9.3f ms; the findings' part %.3f ms = "
        "%.3f of it, so %.3f x the command without them (limit 1.05)\n",
        status, command, g_findingsMs, g_findingsMs / command, command / (command - g_findingsMs));
    return 0;
}
