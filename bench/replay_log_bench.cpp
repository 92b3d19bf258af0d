// replay of a long log of heavy scans (9 X + 9 Y boards of 128 channels) against its baseline, reading
// and parsing the same file alone. Usage: replay_log_bench [SCANS] (default 10000).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/Cli.h"
#include "formats/ReportLog.h"
#include "simulator/ScanGenerator.h"

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const std::string log = dir.filePath("heavy.log").toStdString();
    const std::string json = dir.filePath("model.json").toStdString();
    scan::GeneratedLog heavy;
    heavy.scans = scans;
    if (scan::WriteGeneratedLog(log, heavy) == 0 && scans > 0) {
        std::fprintf(stderr, "%s cannot be written\n", log.c_str());
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    size_t parsed = 0;
    {
        std::ifstream in(log, std::ios::binary);
        std::vector<LoggedReport> reports;
        std::string error;
        if (!ParseReportLog(in, reports, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        parsed = reports.size();
    }
    const double baselineMs = double(timer.nsecsElapsed()) / 1e6;

    // The replay command itself, in this process: parse, apply every report, write the model JSON.
    std::string a0 = "vireskan", a1 = "replay", a3 = "--model-json";
    std::string a2 = log, a4 = json;
    char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    bool handled = false;
    timer.restart();
    const int status = RunCommandLine(5, args, handled);
    const double replayMs = double(timer.nsecsElapsed()) / 1e6;
    if (status != 0) return status;

    std::printf("log: %d scans, %zu reports\n", scans, parsed);
    std::printf("baseline, read and parse the file: %9.0f ms\n", baselineMs);
    std::printf("vireskan replay (parse, apply, JSON): %9.0f ms  = %.2f x baseline (limit 3)\n", replayMs,
                replayMs / baselineMs);
    return 0;
}
