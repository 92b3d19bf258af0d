// The window's redraw pacing on a heavy frame at full speed, with its own compose (the baseline) and with
// every compose made 20 ms slower, one after the other in the same run. However slow a compose is, the
// window must apply every report the frame sends: the queue from the reader to the window stays far below
// its bound and drops nothing. Prints both runs and the slowed run's figures against the baseline's; exits
// 1 when the slowed window dropped a report or its queue came near its bound.
//
//   pacing_bench [SECONDS]   default 10 s a run
//
// The window has its real size (1440 x 720) on a 1920 x 1080 screen (SiteScreen.h).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/VireskanDlg.h"
#include "bench/BenchFrames.h"
#include "bench/SiteScreen.h"
#include "device/ReportQueue.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"

namespace {

class PacedDlg : public CVireskanDlg {
  public:
    PacedDlg(std::unique_ptr<IHidTransport> t, int extraMs)
        : CVireskanDlg(std::move(t), true), m_extraMs(extraMs) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
    void Redraw() override {
        QElapsedTimer t;
        t.start();
        if (m_extraMs > 0) QThread::msleep(static_cast<unsigned long>(m_extraMs));
        CVireskanDlg::Redraw();
        ++redraws;
        composeNs += t.nsecsElapsed();
    }
    uint64_t redraws = 0;
    qint64 composeNs = 0;

  private:
    int m_extraMs;
};

struct Figures {
    uint64_t read = 0, applied = 0, windowDropped = 0, kernelDropped = 0, scans = 0, redraws = 0;
    size_t highWater = 0;
    double seconds = 0, composeShare = 0;
};

Figures Run(int seconds, int extraMs) {
    ResetDeviceInfo();
    const SimFrameConfig c = BenchFrame(true);
    auto owned = std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{c});
    CSimulatedTransport* frame = owned.get();
    PacedDlg dlg(std::move(owned), extraMs);
    Figures f;
    dlg.Link().SetReportTap([&](ReportPath, const uint8_t*, size_t) { ++f.applied; });
    if (!dlg.OnInitDialog()) {
        std::fprintf(stderr, "pacing_bench: the simulated frame was not found\n");
        std::exit(1);
    }
    dlg.show();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, [&] {
        dlg.Link().StopReader();
        // What the reader read last is applied before the figures are taken.
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
    });
    loop.exec();
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.read = frame->ReportsDelivered(0);
    f.kernelDropped = frame->ReportsDropped(0);
    f.windowDropped = dlg.Link().DroppedReports();
    f.highWater = dlg.Link().QueueHighWater();
    f.scans = dlg.Link().CompleteScans();
    f.redraws = dlg.redraws;
    f.composeShare = double(dlg.composeNs) / 1e9 / f.seconds;
    dlg.DestroyWindow();
    return f;
}

void Print(const char* name, const Figures& f) {
    std::printf(
        "%-26s %6.1f s  reports read %8llu applied %8llu  dropped: window %llu, kernel %llu  queue high "
        "water %5zu of %zu\n%-26s complete scans %6llu  composes %5llu (%.1f/s)  composing %.0f %% of the "
        "time\n",
        name, f.seconds, static_cast<unsigned long long>(f.read), static_cast<unsigned long long>(f.applied),
        static_cast<unsigned long long>(f.windowDropped), static_cast<unsigned long long>(f.kernelDropped),
        f.highWater, CReportQueue::kMaxReports, "", static_cast<unsigned long long>(f.scans),
        static_cast<unsigned long long>(f.redraws), double(f.redraws) / f.seconds, 100.0 * f.composeShare);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    CSiteScreen site;
    QApplication app(argc, argv);
    const bool siteScreen = CSiteScreen::Check("pacing_bench");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf(
        "pacing: heavy frame (9 + 9 boards of 128 channels) at 8,000 reports/s, %s %dx%d, refresh %.0f Hz\n",
        qPrintable(QGuiApplication::platformName()), screen.width(), screen.height(),
        QGuiApplication::primaryScreen()->refreshRate());

    const Figures base = Run(seconds, 0);
    Print("baseline", base);
    const Figures slow = Run(seconds, 20);
    Print("compose 20 ms slower", slow);
    std::printf("slowed / baseline: queue high water %.2f, composes %.2f, reports applied %.3f\n",
                base.highWater ? double(slow.highWater) / double(base.highWater) : 0.0,
                base.redraws ? double(slow.redraws) / double(base.redraws) : 0.0,
                base.applied ? double(slow.applied) / double(base.applied) : 0.0);

    bool ok = siteScreen;
    if (!ok) std::printf("FAIL: the screen is not the site's\n");
    for (const Figures* f : {&base, &slow}) {
        if (f->windowDropped != 0 || f->applied != f->read) {
            std::printf("FAIL: the window did not apply every report read\n");
            ok = false;
        }
        if (f->highWater > CReportQueue::kMaxReports / 8) {
            std::printf("FAIL: the window's queue came near its bound\n");
            ok = false;
        }
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
