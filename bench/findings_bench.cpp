// What findings add to a check: a check of a heavy frame's log (9 X + 9 Y boards of 128 channels, the
// built-in profile, with a lowered run and a dead channel laid over) judged without findings, the
// baseline, and with them (the findings made and written as check's block). Both in this process, so
// that the ratio is of the same work on the same machine: both sides warmed up alike, then a round is one
// check of each, one right after the other, the order swapped every round; the figure is the median over
// the rounds of each round's ratio.
// Why so: on the shared machine the time of a check moves by tens of % with what the other processes do,
// so the best of a few rounds is one lucky moment of each side, which differ by as much, and even the two
// sides' medians may fall on different moments; the two checks of a round share their moment, and the
// median of hundreds of rounds is not moved by the odd slow one. A side that always ran second would
// always meet what the other left behind (the heap as it freed it, the caches as it filled them); in
// turn, each side meets each order equally. The same on the thread's CPU time is printed beside it, which
// leaves out the time other processes had the processor.
// Then the whole command, vireskan check --log on the same log (without the store), in this process and
// as its own process: its time, and the findings' own part of it (the part measured above).
// Usage: findings_bench [SCANS] (default 10, check's own default; also try 1000).
#include <time.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "formats/ReportLog.h"
#include "judge/Findings.h"
#include "judge/Judge.h"
#include "simulator/ScanGenerator.h"

namespace {

double CpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The median of the times; sorts them.
double Median(std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Reads the log and judges it as check --log does; with findings, makes and writes them too, and adds the
// time of that part to parts (when given).
size_t CheckOnce(const std::string& log, int32_t maxSignal, bool withFindings, size_t& found,
                 std::vector<double>* parts) {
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
        if (parts) parts->push_back(NowMs() - start);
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
    const int rounds = scans >= 1000 ? 9 : 401;
    const int warmUp = scans >= 1000 ? 1 : 20;
    size_t found = 0, sink = 0;
    for (int round = 0; round < warmUp; ++round)
        for (int with = 0; with < 2; ++with)
            sink += CheckOnce(log, shape.maxSignal, with == 1, found, nullptr);
    std::vector<double> times[2], parts, ratios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        double wall[2], cpu[2];
        for (int k = 0; k < 2; ++k) {
            const int with = round % 2 == 0 ? k : 1 - k;
            const double start = NowMs(), cpuStart = CpuMs();
            sink += CheckOnce(log, shape.maxSignal, with == 1, found, &parts);
            cpu[with] = CpuMs() - cpuStart;
            wall[with] = NowMs() - start;
            times[with].push_back(wall[with]);
        }
        ratios.push_back(wall[1] / wall[0]);
        cpuRatios.push_back(cpu[1] / cpu[0]);
    }
    const double best[2] = {*std::min_element(times[0].begin(), times[0].end()),
                            *std::min_element(times[1].begin(), times[1].end())};
    const double median[2] = {Median(times[0]), Median(times[1])};
    const double part = Median(parts);
    std::printf(
        "check of a log: %d scans of 9 + 9 boards of 128 channels; %d rounds of one check each way in turn, "
        "after %d of warming up (%zu)\n",
        scans, rounds, warmUp, sink % 10);
    std::printf("baseline, without findings: %9.3f ms median (best %.3f)\n", median[0], best[0]);
    std::printf("with findings (%zu found):  %9.3f ms median (best %.3f)\n", found, median[1], best[1]);
    std::printf(
        "with against without, round by round: median %.3f x (limit 1.05); on the thread's CPU time %.3f x; "
        "the medians' ratio %.3f x, best against best %.3f x\n",
        Median(ratios), Median(cpuRatios), median[1] / median[0], best[1] / best[0]);
    std::printf("the findings' own part:     %9.3f ms median = %.3f of the baseline\n", part,
                part / median[0]);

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
        spawned, part / spawned, spawned / (spawned - part));
    std::printf(
        "vireskan check --log (status %d), findings included: %9.3f ms; the findings' part %.3f ms = "
        "%.3f of it, so %.3f x the command without them (limit 1.05)\n",
        status, command, part, part / command, command / (command - part));
    return 0;
}
