// record on the simulated frame at 8,000 reports a second: the frame's reports against those written,
// with the writer stalled for 100 ms every second (as a slow disk would) and, as the baseline in the same
// run, without stalls. The same parts as `vireskan record`: the device link, the start-up and close
// sequences, the report tap and the log writer. Usage: record_bench [SECONDS] (default 10).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/CommandSupport.h"
#include "cli/Recorder.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "formats/ReportLog.h"
#include "simulator/SimulatedFrame.h"

namespace {

struct Counts {
    uint64_t sent = 0, dropped = 0, received = 0, written = 0, unbuffered = 0, stalls = 0;
};

Counts Run(int seconds, bool stall, const QString& path) {
    // One X board of 180 channels every millisecond: 1 header, 6 bar reports and the end of scan.
    SimFrameConfig config;
    config.xBoards = 1;
    config.yBoards = 0;
    config.channelsPerBoard = 180;
    config.scanIntervalMs = 1;
    CSimulatedTransport transport({config});
    CCommandLineHost host;
    CDeviceLink link(transport, host);
    CFrameSequences sequences(link);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    CLogWriter writer(
        [&file](const char* data, size_t size) { return file.write(data, qint64(size)) == qint64(size); });
    Counts counts;
    auto lastStall = std::chrono::steady_clock::now();
    if (stall)
        writer.SetBeforeWrite([&] {
            if (std::chrono::steady_clock::now() - lastStall < std::chrono::seconds(1)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lastStall = std::chrono::steady_clock::now();
            ++counts.stalls;
        });
    const auto start = std::chrono::steady_clock::now();
    link.SetReportTap([&](ReportPath p, const uint8_t* data, size_t length) {
        writer.Push(std::chrono::duration<double, std::milli>(link.ArrivalOfTappedReport() - start).count(),
                    p, data, length);
    });
    if (sequences.Start() != kModeDone) return counts;
    writer.Start(std::string(ReportLogHeader()) + "\n");
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    QCoreApplication::processEvents();
    sequences.Close();
    writer.Finish("# end: seconds elapsed\n");
    counts.sent = transport.ReportsDelivered(0);
    counts.dropped = link.DroppedReports();
    counts.received = writer.Received();
    counts.written = writer.Written();
    counts.unbuffered = writer.Unbuffered();
    return counts;
}

void Print(const char* name, int seconds, const Counts& c) {
    std::printf(
        "%-28s %9llu sent (%.0f/s)  %9llu received  %9llu written  %llu unbuffered  %llu dropped  %llu "
        "stalls\n",
        name, (unsigned long long)c.sent, double(c.sent) / seconds, (unsigned long long)c.received,
        (unsigned long long)c.written, (unsigned long long)c.unbuffered, (unsigned long long)c.dropped,
        (unsigned long long)c.stalls);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const Counts baseline = Run(seconds, false, dir.filePath("baseline.log"));
    const Counts stalled = Run(seconds, true, dir.filePath("stalled.log"));
    Print("baseline (no stalls)", seconds, baseline);
    Print("writer stalled 100 ms/s", seconds, stalled);
    const bool ok = stalled.received == stalled.written && stalled.unbuffered == 0 && stalled.dropped == 0;
    std::printf("stalled run: received %s written\n", ok ? "=" : "!=");
    return ok ? 0 : 1;
}
