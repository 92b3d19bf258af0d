// Reading a heavy report log (9 X + 9 Y boards of 128 channels, 8,000 reports a second) a report at a
// time with the tool's reader, against the floor: a plain streaming C++ reader of the same file that
// splits each line into its time, path and bytes with nothing checked beyond what it needs. Both read the
// file from the page cache (a first pass warms it), each in a child of its own so that its peak resident
// size is its alone. Usage: log_stream_bench [SECONDS...] (default 60 3600: a minute and an hour).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/ReportLog.h"
#include "simulator/ScanGenerator.h"

namespace {

constexpr std::array<uint8_t, 256> kHex = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 10; ++i) t[size_t('0' + i)] = uint8_t(i);
    for (int i = 0; i < 6; ++i) t[size_t('a' + i)] = t[size_t('A' + i)] = uint8_t(10 + i);
    return t;
}();

// The floor: lines into one buffer, the time by from_chars, the bytes two digits at a time through a
// table into one reused buffer; nothing is checked.
size_t PlainRead(const std::string& path, uint64_t& checksum) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> line(1 << 16);
    std::vector<uint8_t> bytes;
    size_t reports = 0;
    while (in.getline(line.data(), std::streamsize(line.size()))) {
        const size_t length = size_t(in.gcount()) - 1;
        const char* text = line.data();
        if (length == 0 || text[0] == '#') continue;
        const char* space = static_cast<const char*>(std::memchr(text, ' ', length));
        double ms = 0;
        std::from_chars(text, space, ms);
        bytes.clear();
        const auto* u = reinterpret_cast<const unsigned char*>(text);
        for (size_t pos = size_t(space - text) + 3; pos + 1 < length; pos += 3)
            bytes.push_back(uint8_t(kHex[u[pos]] * 16 + kHex[u[pos + 1]]));
        bytes.resize(64, 0);
        checksum += bytes[5] + uint64_t(ms);
        ++reports;
    }
    return reports;
}

// The tool's reader, as replay, check --log and compare drive it.
size_t ToolRead(const std::string& path, uint64_t& checksum) {
    std::ifstream in(path, std::ios::binary);
    CReportLogReader reader(in);
    std::string error;
    if (!reader.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    LoggedReport report;
    size_t reports = 0;
    CReportLogReader::Step step;
    while ((step = reader.Next(report, error)) == CReportLogReader::Step::Report) {
        checksum += report.bytes[5] + uint64_t(report.ms);
        ++reports;
    }
    if (step == CReportLogReader::Step::Broken) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return reports;
}

struct Measure {
    double ms = 0;
    double cpuMs = 0;  // user and system time of the child: less at the mercy of other loads than ms
    long peakKiB = 0;
    size_t reports = 0;
    uint64_t checksum = 0;  // both readers must have read the same bytes and times
};

// One reading in a child: its time (as the child measures it) and its peak resident size.
Measure InChild(size_t (*reader)(const std::string&, uint64_t&), const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        QElapsedTimer timer;
        timer.start();
        uint64_t checksum = 0;
        Measure m;
        m.reports = reader(path, checksum);
        m.ms = double(timer.nsecsElapsed()) / 1e6;
        m.checksum = checksum;
        if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    Measure m;
    if (read(fds[0], &m, sizeof m) != ssize_t(sizeof m)) std::exit(1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    m.peakKiB = usage.ru_maxrss;
    m.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> durations;
    for (int i = 1; i < argc; ++i) durations.push_back(std::atof(argv[i]));
    if (durations.empty()) durations = {60, 3600};
    QTemporaryDir dir;
    for (const double seconds : durations) {
        const std::string log = dir.filePath(QStringLiteral("heavy.log")).toStdString();
        scan::GeneratedLog heavy;
        heavy.seconds = seconds;
        const size_t written = scan::WriteGeneratedLog(log, heavy);
        if (written == 0) {
            std::fprintf(stderr, "%s cannot be written\n", log.c_str());
            return 1;
        }
        std::ifstream size(log, std::ios::binary | std::ios::ate);
        const double mb = double(size.tellg()) / 1e6;
        uint64_t warm = 0;
        PlainRead(log, warm);  // into the page cache
        const Measure floor = InChild(PlainRead, log);
        const Measure tool = InChild(ToolRead, log);
        if (floor.reports != written || tool.reports != written || floor.checksum != tool.checksum) {
            std::fprintf(stderr, "reports read: floor %zu, tool %zu, written %zu; checksums %s\n",
                         floor.reports, tool.reports, written,
                         floor.checksum == tool.checksum ? "agree" : "differ");
            return 1;
        }
        std::printf("%.0f s of heavy recording: %zu reports, %.0f MB\n", seconds, written, mb);
        std::printf("  floor, plain streaming reader: %9.0f ms (cpu %9.0f ms)  peak %6ld KiB\n", floor.ms,
                    floor.cpuMs, floor.peakKiB);
        std::printf(
            "  vireskan's log reader:         %9.0f ms (cpu %9.0f ms)  peak %6ld KiB  = %.2f x floor, cpu "
            "%.2f x "
            "(limit 1.3)\n",
            tool.ms, tool.cpuMs, tool.peakKiB, tool.ms / floor.ms, tool.cpuMs / floor.cpuMs);
        std::fflush(stdout);
        std::remove(log.c_str());
    }
    return 0;
}
