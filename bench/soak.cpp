// The window on a heavy simulated frame at full speed for a while: every report the reader read must
// reach the model unchanged and in the frame's order, none may be dropped by the window's queue, and
// memory must not grow once warmed up. Prints the figures (reports, scans, memory, CPU, the reader's gaps
// between reports, what the kernel's queue dropped) and exits 1 on a failure.
//
//   soak [SECONDS] [plain] [strict]  default 60 s; plain: the reader at the ordinary priority; strict: a
//                                    report dropped by the kernel's queue fails the run too.
//                                    QT_QPA_PLATFORM picks the platform (offscreen when unset, with
//                                    the site's 1920 x 1080 screen: SiteScreen.h)
//
// Whether the kernel's queue drops a report depends on how the machine schedules the reader, not only on
// the tool: on a shared machine one long preemption loses reports. So by default such drops are
// measured and shown, not failed on (the reports that did arrive must still be exactly the frame's
// reports, with only the dropped ones missing); strict is for a quiet machine.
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
#include <map>
#include <vector>

#include "app/VireskanDlg.h"
#include "bench/BenchFrames.h"
#include "bench/SiteScreen.h"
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
    void Redraw() override {
        ++redraws;
        CVireskanDlg::Redraw();
    }
    uint64_t redraws = 0;  // pictures composed and presented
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
    int seconds = 60;
    bool plain = false, strict = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "plain") == 0)
            plain = true;  // the reader at the ordinary priority, to see what the raised one gives
        else if (std::strcmp(argv[i], "strict") == 0)
            strict = true;
        else
            seconds = std::max(5, std::atoi(argv[i]));
    }
    CSiteScreen site;
    QApplication app(argc, argv);
    CSiteScreen::Check("soak");

    const SimFrameConfig c = BenchFrame(true);
    const scan::ScanShape shape = scan::ShapeOf(c);
    const size_t perScan = scan::ReportsPerScan(shape);
    auto owned = std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{c});
    CSimulatedTransport* frame = owned.get();
    SoakDlg dlg(std::move(owned));
    dlg.Link().SetRaiseReaderPriority(!plain);

    // Every applied report is checked against what the frame sends, in order. The kernel's queue may have
    // dropped reports before it, so it is looked for from the frame's next report on; those passed over
    // are the dropped ones. One not found within a long stall's worth is changed or out of order.
    uint64_t applied = 0, notFound = 0, passedOver = 0, next = 0;
    const uint64_t lookAhead = 64 * perScan;
    std::map<uint64_t, std::vector<LoggedReport>> scans;
    auto sentAt = [&](ReportPath path, uint64_t index) -> const std::vector<uint8_t>& {
        const uint64_t scanNumber = index / perScan;
        auto it = scans.find(scanNumber);
        if (it == scans.end()) {
            while (!scans.empty() && scans.begin()->first + 2 * 64 < scanNumber) scans.erase(scans.begin());
            it = scans.emplace(scanNumber, scan::BuildScan(shape, path, int(scanNumber))).first;
        }
        return it->second[index % perScan].bytes;
    };
    dlg.Link().SetReportTap([&](ReportPath path, const uint8_t* data, size_t length) {
        ++applied;
        for (uint64_t i = next; i < next + lookAhead; ++i) {
            const auto& want = sentAt(path, i);
            if (want.size() == length && std::memcmp(want.data(), data, length) == 0) {
                passedOver += i - next;
                next = i + 1;
                return;
            }
        }
        ++notFound;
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
        "  reports read %llu, applied %llu (%llu changed or out of order, %llu of the frame's passed "
        "over), dropped by the kernel's queue %llu, by the window's %llu\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(applied),
        static_cast<unsigned long long>(notFound), static_cast<unsigned long long>(passedOver),
        static_cast<unsigned long long>(kernelDropped), static_cast<unsigned long long>(windowDropped));
    std::printf("  reader priority %s\n", dlg.Link().ReaderPriority());
    std::printf(
        "  complete scans %llu, redraws %llu, window queue high water %zu reports, pictures saved %d\n",
        static_cast<unsigned long long>(dlg.Link().CompleteScans()),
        static_cast<unsigned long long>(dlg.redraws), dlg.Link().QueueHighWater(), saves);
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
    if (notFound != 0) fail("reports applied out of order or changed");
    // Those passed over are the ones the kernel's queue dropped (a few at the end may be dropped after
    // the last one read, so never more passed over than dropped).
    if (passedOver > kernelDropped) fail("reports missing that the kernel's queue did not drop");
    if (kernelDropped != 0) {
        if (strict)
            fail("the kernel's queue dropped reports: the reader fell behind");
        else
            std::printf(
                "NOTE: the kernel's queue dropped %llu reports: the reader was not scheduled in "
                "time (see its longest gap); not a failure without strict\n",
                static_cast<unsigned long long>(kernelDropped));
    }
    if (windowDropped != 0) fail("the window's queue dropped reports");
    if (sent < uint64_t(seconds - 1) * 4000) fail("the frame sent far fewer reports than its pace");
    // A few MB of noise (allocator, fonts); a leak of a report's worth a scan would be far more.
    if (rssAt10 > 0 && rssEnd - rssAt10 > 8 * 1024) fail("resident memory grew after warming up");
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
