// The window on a heavy simulated frame at full speed for a while: every report the frame sent must reach
// the model, in order, none may be dropped by the kernel's queue or the window's, and memory must not
// grow once warmed up. Prints the figures (reports, scans, memory, CPU, the reader's gaps between
// reports) and exits 1 on a failure.
//
//   soak [SECONDS [plain]]  default 60; plain: the reader at the ordinary priority; QT_QPA_PLATFORM picks
//                           the platform (offscreen when unset)
//
// A picture is saved every five seconds meanwhile, as an engineer would, so that the encoding's time on
// the user-interface thread is part of what the reader must not notice.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/VireskanDlg.h"
#include "device/GapHistogram.h"
#include "draw/PictureExport.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"

namespace {

long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class SoakDlg : public CVireskanDlg {
  public:
    explicit SoakDlg(std::unique_ptr<IHidTransport> t) : CVireskanDlg(std::move(t), true) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
};

void Print(const char* name, const CGapHistogram& g) {
    std::printf(
        "  reader gaps %-12s %8llu gaps  median %6lld us  p99 %6lld us  p99.99 %6lld us  max %6lld us\n",
        name, static_cast<unsigned long long>(g.Count()), static_cast<long long>(g.PercentileUs(0.5)),
        static_cast<long long>(g.PercentileUs(0.99)), static_cast<long long>(g.PercentileUs(0.9999)),
        static_cast<long long>(g.MaxUs()));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    // "plain": the reader at the ordinary priority, to see what the raised one gives.
    const bool plain = argc > 2 && std::strcmp(argv[2], "plain") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SimFrameConfig c;
    c.xBoards = 9;
    c.yBoards = 9;
    c.channelsPerBoard = 128;
    c.scanIntervalMs = 1;  // as fast as its reports go: 8,000 a second
    c.reportsPerSecond = 8000;
    const scan::ScanShape shape = scan::ShapeOf(c);
    const size_t perScan = scan::ReportsPerScan(shape);
    auto owned = std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{c});
    CSimulatedTransport* frame = owned.get();
    SoakDlg dlg(std::move(owned));
    dlg.Link().SetRaiseReaderPriority(!plain);

    // Every applied report is checked against what the frame sends, in order.
    uint64_t applied = 0, outOfOrder = 0;
    int cachedScan = -1;
    std::vector<LoggedReport> expected;
    dlg.Link().SetReportTap([&](ReportPath path, const uint8_t* data, size_t length) {
        if (data[0] == 0) return;  // a read that timed out
        const int scanNumber = int(applied / perScan);
        if (scanNumber != cachedScan) {
            expected = scan::BuildScan(shape, path, scanNumber);
            cachedScan = scanNumber;
        }
        const auto& want = expected[applied % perScan].bytes;
        if (want.size() != length || std::memcmp(want.data(), data, length) != 0) ++outOfOrder;
        ++applied;
    });

    if (!dlg.OnInitDialog()) {
        std::fprintf(stderr, "soak: the simulated frame was not found\n");
        return 1;
    }
    dlg.show();

    QTemporaryDir dir;
    int saves = 0;
    long rssAt10 = -1;
    double cpuStart = CpuSeconds();
    QTimer saveTimer;
    QObject::connect(&saveTimer, &QTimer::timeout, [&] {
        if (SaveWindowPicture(dlg.Picture(), dir.filePath(QStringLiteral("soak.jpg"))).ok) ++saves;
    });
    saveTimer.start(5000);
    CGapHistogram startup;
    QTimer::singleShot(2000, [&] {
        // The first two seconds (first picture, static figures rendered) apart from the steady state.
        const CGapHistogram& g = dlg.Link().ReaderGaps();
        std::printf("start-up (first 2 s): first report %lld us after the reader's start\n",
                    static_cast<long long>(dlg.Link().FirstReportAfterUs()));
        Print("", g);
        dlg.Link().ReaderGaps().Reset();
        cpuStart = CpuSeconds();
    });
    QTimer::singleShot(10000, [&] { rssAt10 = ResidentKb(); });
    QTimer::singleShot(seconds * 1000, [&] {
        dlg.Link().StopReader();
        // What the reader read last is applied before the figures are taken.
        QTimer::singleShot(300, [&] { dlg.EndDialog(); });
    });
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!dlg.isVisible()) loop.quit();
    });
    done.start(50);
    loop.exec();

    const double cpu = CpuSeconds() - cpuStart;
    const long rssEnd = ResidentKb();
    const uint64_t sent = frame->ReportsDelivered(0);
    const uint64_t kernelDropped = frame->ReportsDropped(0);
    const uint64_t windowDropped = dlg.Link().DroppedReports();
    std::printf(
        "soak: %d s, heavy frame (9 + 9 boards of 128 channels, %zu reports a scan) at %d reports/s, %s\n",
        seconds, perScan, c.reportsPerSecond, qPrintable(QGuiApplication::platformName()));
    std::printf(
        "  reports read %llu, applied %llu (%llu out of order), dropped by the kernel's queue %llu, by "
        "the window's %llu\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(applied),
        static_cast<unsigned long long>(outOfOrder), static_cast<unsigned long long>(kernelDropped),
        static_cast<unsigned long long>(windowDropped));
    std::printf("  reader priority %s\n", dlg.Link().ReaderPriority());
    std::printf("  complete scans %llu, window queue high water %zu reports, pictures saved %d\n",
                static_cast<unsigned long long>(dlg.Link().CompleteScans()), dlg.Link().QueueHighWater(),
                saves);
    std::printf("  resident memory %ld kB at 10 s, %ld kB at the end; CPU %.2f s a second of streaming\n",
                rssAt10, rssEnd, cpu / double(seconds - 2));
    std::printf("steady state (after 2 s):\n");
    Print("", dlg.Link().ReaderGaps());
    dlg.DestroyWindow();

    bool ok = true;
    auto fail = [&](const char* what) {
        std::printf("FAIL: %s\n", what);
        ok = false;
    };
    if (applied != sent) fail("reports read and reports applied differ");
    if (outOfOrder != 0) fail("reports applied out of order or changed");
    if (kernelDropped != 0) fail("the kernel's queue dropped reports: the reader fell behind");
    if (windowDropped != 0) fail("the window's queue dropped reports");
    if (sent < uint64_t(seconds - 1) * 4000) fail("the frame sent far fewer reports than its pace");
    // A few MB of noise (allocator, fonts); a leak of a report's worth a scan would be far more.
    if (rssAt10 > 0 && rssEnd - rssAt10 > 8 * 1024) fail("resident memory grew after warming up");
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
