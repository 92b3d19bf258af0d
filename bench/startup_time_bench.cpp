// Start-up as a user meets it, measured as processes: from starting the tool to the first complete heavy
// chart on the window (9 + 9 boards of 128 channels at 8,000 reports a second; the frame itself takes
// 13.6 ms to send one scan), against a white window of the same size from starting to its first paint.
// Both are this program started again (offscreen, 1920 x 1080 screen), alternating, so that both see the
// same machine; each child prints the steady clock (one clock for every process) at the moment measured,
// and the parent takes it against the moment it started the child. Medians of the rounds.
//
//   startup_time_bench [ROUNDS]   default 15 of each
//
// The chart's child also tells where its time went (application object made, dialog shown, its first
// paint whatever it showed), counted from the child's main, medians of the same rounds.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/VireskanDlg.h"
#include "bench/BenchFrames.h"
#include "bench/SiteScreen.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"

namespace {

constexpr double kTarget = 2.0;  // the chart's start-up at most this many times the white window's
constexpr int kW = 1440, kH = 720;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Printed when the child's moment has come, then the child ends at once: its teardown is not start-up.
[[noreturn]] void Done(long long appNs = 0, long long shownNs = 0, long long paintNs = 0) {
    std::printf("#at %lld %lld %lld %lld\n", NowNs(), appNs, shownNs, paintNs);
    std::fflush(stdout);
    std::_Exit(0);
}

class WhiteWindow : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        Done();
    }
};

class ChartDlg : public CVireskanDlg {
  public:
    ChartDlg()
        : CVireskanDlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{BenchFrame(true)}),
                       true) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
    long long startNs = 0, appNs = 0, shownNs = 0, paintNs = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        CVireskanDlg::paintEvent(event);
        if (paintNs == 0) paintNs = NowNs() - startNs;
        // The first paint after a complete scan was applied shows a complete chart: the window never
        // shows half a scan.
        if (Link().CompleteScans() > 0) Done(appNs, shownNs, paintNs);
    }
};

int RunChild(int argc, char** argv, bool chart) {
    const long long start = NowNs();
    CSiteScreen site;
    QApplication app(argc, argv);
    const long long appNs = NowNs() - start;
    if (!chart) {
        WhiteWindow w;
        w.resize(kW, kH);
        w.show();
        return app.exec();
    }
    ResetDeviceInfo();
    ChartDlg dlg;
    dlg.startNs = start;
    dlg.appNs = appNs;
    if (!dlg.OnInitDialog()) return 1;
    dlg.show();
    dlg.shownNs = NowNs() - start;
    return app.exec();
}

struct Moment {
    bool ok = false;
    double ms = 0, appMs = 0, shownMs = 0, paintMs = 0;
};

Moment Start(const QString& kind) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = NowNs();
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), kind});
    Moment m;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return m;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("#at ")) continue;
        const QList<QByteArray> v = line.mid(4).split(' ');
        if (v.size() != 4) continue;
        m.ok = true;
        m.ms = double(v[0].toLongLong() - started) / 1e6;
        m.appMs = double(v[1].toLongLong()) / 1e6;
        m.shownMs = double(v[2].toLongLong()) / 1e6;
        m.paintMs = double(v[3].toLongLong()) / 1e6;
    }
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv, std::strcmp(argv[2], "chart") == 0);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<double> white, chart, appMs, shownMs, paintMs;
    for (int i = 0; i < rounds; ++i) {
        const Moment w = Start(QStringLiteral("white"));
        const Moment c = Start(QStringLiteral("chart"));
        if (!w.ok || !c.ok) {
            std::printf("startup_time_bench: a child did not reach its moment (%s)\n",
                        w.ok ? "chart" : "white");
            return 1;
        }
        white.push_back(w.ms);
        chart.push_back(c.ms);
        appMs.push_back(c.appMs);
        shownMs.push_back(c.shownMs);
        paintMs.push_back(c.paintMs);
    }
    const double w = Median(white), c = Median(chart);
    std::printf(
        "start-up as processes, offscreen 1920x1080, window %dx%d, medians of %d alternating rounds:\n", kW,
        kH, rounds);
    std::printf("  to the first complete heavy chart:            %8.1f ms\n", c);
    std::printf(
        "    from the child's main: application object %.1f ms, dialog shown %.1f ms, first paint %.1f ms\n",
        Median(appMs), Median(shownMs), Median(paintMs));
    std::printf("  baseline: a white window to its first paint: %8.1f ms\n", w);
    std::printf("  ratio chart / white window: %.2f (target at most %.1f: %s)\n", c / w, kTarget,
                c / w <= kTarget ? "met" : "not met");
    return 0;
}
