// Logs are read a report at a time: replay, check --log and compare of a long heavy recording stay
// within a fixed bound of memory, and a log broken far down gives no verdict. The real program runs
// as a child, its peak resident size taken from the kernel as it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "formats/ReportLog.h"
#include "simulator/ScanGenerator.h"
#include "source/ExitStatus.h"

namespace {

// The bound the tool keeps for a log of any length (an hour's heavy recording included).
constexpr long kBoundKiB = 64 * 1024;
// What the window's --replay of a minute's heavy log may take beyond its --replay of two seconds' (held
// whole, the minute's reports took some 60 MB more).
constexpr long kWindowBoundKiB = 16 * 1024;

// Under AddressSanitizer the resident size is mostly the sanitizer's own (shadow memory, freed blocks held
// in quarantine), not the tool's: there the commands are run and their statuses held, and the bound is
// held by the plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsTheTools = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeIsTheTools = false;
#else
constexpr bool kResidentSizeIsTheTools = true;
#endif
#else
constexpr bool kResidentSizeIsTheTools = true;
#endif

// 18 boards of 128 channels at 8,000 reports a second, as a site's heaviest frame records; with
// breakAt, that line (counted from 1) is made malformed.
void WriteHeavyLog(const std::string& path, double seconds, size_t breakAt = 0) {
    scan::GeneratedLog heavy;
    heavy.seconds = seconds;
    heavy.malformedLine = breakAt;
    ASSERT_GT(scan::WriteGeneratedLog(path, heavy), 0u) << path;
}

// The bytes a process has read so far (its rchar), -1 when the kernel does not tell.
long long ReadBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

struct ChildRun {
    int status = -1;
    long peakKiB = 0;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program run as a child of its own, so that its peak resident size is its alone. whileRunning, when
// given, is called with the child's id before it is waited for (to stop a window).
ChildRun RunMeasured(const std::vector<std::string>& args, const QTemporaryDir& dir,
                     const std::function<void(pid_t)>& whileRunning = {}) {
    ChildRun run;
    const std::string errFile = dir.filePath(QStringLiteral("stderr.txt")).toStdString();
    const std::string outFile = dir.filePath(QStringLiteral("stdout.txt")).toStdString();
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    if (child == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(120);
        dup2(out, 1);
        dup2(err, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the window's run needs no display
        std::vector<char*> argv;
        std::string program = VIRESKAN_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    if (whileRunning) whileRunning(child);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        ADD_FAILURE() << "wait4 failed";
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    run.peakKiB = usage.ru_maxrss;  // KiB on Linux
    run.out = ReadAll(outFile);
    run.err = ReadAll(errFile);
    return run;
}

// A minute of heavy recording is 480,000 reports, some 73 MB of text: held whole, it alone passed the
// bound; read a report at a time it costs one line.
TEST(LongLog, ReplayCheckAndCompareStayWithinTheBound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath(QStringLiteral("heavy.log")).toStdString();
    WriteHeavyLog(log, 60.0);
    const std::string store = dir.filePath(QStringLiteral("results.sqlite")).toStdString();
    const std::string json = dir.filePath(QStringLiteral("model.json")).toStdString();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"replay", {"replay", log, "--model-json", json}, kExitOk},
        // The generated frame has weak channels: a verdict, and a failing one.
        {"check --log", {"check", "--log", log, "--store", store}, kExitCheckFailed},
        // Every scan judged (fewer than asked for): the median's buffers fill to their bound.
        {"check --log of every scan",
         {"check", "--log", log, "--scans", "100000", "--store", store},
         kExitNoScan},
        {"compare", {"compare", log, log, "--store", store}, kExitOk},
    };
    for (const Case& c : cases) {
        const ChildRun run = RunMeasured(c.args, dir);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_GT(run.peakKiB, 0) << c.what;
        if (kResidentSizeIsTheTools) {
            EXPECT_LT(run.peakKiB, kBoundKiB) << c.what << ": peak resident KiB";
        }
        std::printf("%s: peak %ld KiB\n", c.what, run.peakKiB);
    }

    // The window's --replay of the same log against that of a log of two seconds: the log is checked and
    // then played from its file, never held, so the long one costs no more than a few lines. The window
    // is stopped once it has read the log through and played for a while.
    const std::string shortLog = dir.filePath(QStringLiteral("short.log")).toStdString();
    WriteHeavyLog(shortLog, 2.0);
    long peak[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string& played = i == 0 ? shortLog : log;
        const long long size = static_cast<long long>(std::filesystem::file_size(played));
        const ChildRun run = RunMeasured({"--replay", played}, dir, [size](pid_t child) {
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            for (long long read = ReadBytes(child);
                 read >= 0 && read < size && std::chrono::steady_clock::now() < guard;
                 read = ReadBytes(child))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            kill(child, SIGTERM);
        });
        EXPECT_EQ(run.status, kExitWindowSignalled) << played << ": " << run.err;
        peak[i] = run.peakKiB;
        std::printf("window --replay of %s: peak %ld KiB\n", i == 0 ? "2 s" : "60 s", run.peakKiB);
    }
    if (kResidentSizeIsTheTools) {
        EXPECT_LT(peak[1] - peak[0], kWindowBoundKiB) << "the window's --replay of a minute's log";
    }
}

// A log broken far past the scans check asks for is refused as a log broken on its first lines is: the
// line named, the bad-log status, no verdict and nothing stored.
TEST(LongLog, BrokenFarDownGivesNoVerdict) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath(QStringLiteral("broken.log")).toStdString();
    WriteHeavyLog(log, 2.0, 15000);
    const std::string store = dir.filePath(QStringLiteral("results.sqlite")).toStdString();
    const std::string json = dir.filePath(QStringLiteral("model.json")).toStdString();
    const std::string line = ": line 15000: expected '<milliseconds> <R|W> <hex bytes>'";
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"check of 1 scan", {"check", "--log", log, "--scans", "1", "--store", store}},
        {"replay", {"replay", log, "--model-json", json}},
        {"compare", {"compare", log, log, "--store", store}},
    };
    for (const Case& c : cases) {
        const ChildRun run = RunMeasured(c.args, dir);
        EXPECT_EQ(run.status, kExitBadLog) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(log + line), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.what << ": a verdict or figures from a broken log";
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(json))) << "replay wrote from a broken log";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store))) << "check stored a result of a broken log";
}

}  // namespace
