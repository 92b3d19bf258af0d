// The tool against what an engineer would script instead: the heavy frame's chart (9 + 9 boards of 128
// channels) redrawn by the window (compose and present, 1440 x 720 on an offscreen 1920 x 1080 screen,
// new levels every time) against matplotlib drawing the same chart (bench/matplotlib_peer.py, started by
// this program in the same run): its full redraw and its fastest bar update (blitting over a kept
// background); then pyqtgraph drawing it (bench/pyqtgraph_peer.py, the same way): its fastest update. The
// tool is measured before and after the peers, so that both halves of the run count. Then, layout by
// layout from the tiny chart (one board of 8 channels) to 9 + 9 boards of 145, every level new each scan:
// the window's redraw of its kept picture against pyqtgraph's fastest update of the same layout, and
// matplotlib's fastest (the faster of its two ways of blitting) beside it.
//
//   peer_bench [PEER_SCRIPT] [ROUNDS]   default: matplotlib_peer.py in the source tree's bench/, 20 rounds
//
// Exits 1, saying so, when the matplotlib peer could not be run (python3 or matplotlib missing): nothing was
// compared. A pyqtgraph peer that could not run is said so in its line.
#include <time.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "app/VireskanDlg.h"
#include "app/WidgetSurface.h"
#include "bench/BenchFrames.h"
#include "bench/BenchScans.h"
#include "bench/SiteScreen.h"
#include "model/DeviceInfo.h"
#include "picture/WindowComposer.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"

namespace {

constexpr double kTarget = 100;       // the tool at least this many times faster than the fastest update
constexpr double kLayoutTarget = 10;  // and than pyqtgraph's fastest update on every layout

class PeerDlg : public CVireskanDlg {
  public:
    PeerDlg()
        : CVireskanDlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{BenchFrame(true)}),
                       true) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
};

// CPU time of this thread: the machine is shared, and waiting for a core is not drawing (the peer counts
// its process's CPU time likewise).
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Redraws of the heavy chart, each after a new complete scan was applied; the redraw alone is timed.
std::vector<double> ToolRedrawsMs(PeerDlg& dlg, int rounds, int* scanNumber) {
    const scan::ScanShape shape = scan::ShapeOf(BenchFrame(true));
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        for (const LoggedReport& r : scan::BuildScan(shape, ReportPath::Reader, (*scanNumber)++))
            dlg.OnDeviceReport(r.bytes.data(), r.bytes.size());
        const double t0 = ThreadCpuMs();
        dlg.Redraw();
        ms.push_back(ThreadCpuMs() - t0);
    }
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A window of the dialog's size that shows a kept picture as the dialog's does (composed in its backing
// store, only what changed flushed).
class LayoutWindow : public QWidget {
  public:
    explicit LayoutWindow(QSize size) : surface(*this) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedSize(size);
    }
    CWidgetSurface surface;

  protected:
    void paintEvent(QPaintEvent* event) override { surface.Paint(event->region()); }
};

// The window's redraw of a layout with every level new (the kept picture composed and presented), median
// of rounds in CPU ms of this thread.
double LayoutRedrawMs(LayoutWindow& window, const ChartLayout& layout, int rounds, bool* inStore) {
    CVirToolBar bar;
    bar.m_rcHost = VRect{0, 0, window.width(), window.height()};
    bar.AddButton(&bar, QStringLiteral("Save Picture"), 9, VRect{10, 2, 80, 30});
    constexpr int kScans = 8;
    std::vector<std::unique_ptr<CSignalFrame>> scans;
    for (int i = 0; i < kScans; ++i) scans.push_back(MakeScan(layout.x, layout.y, layout.channels, i));
    CWindowComposer composer;
    WindowPictureContent content;
    auto redraw = [&](const CSignalFrame& scan) {
        content.chart = &scan;
        // As the window does: composed in its backing store, only flushed.
        std::vector<VRect> changed;
        {
            const CWidgetSurface::Writing store(window.surface);
            changed = composer.Compose(bar, content, 1.0, store.Image());
        }
        window.surface.Present(composer, changed);
    };
    redraw(*scans[0]);
    composer.Prepare(bar, scans[0].get());  // the base, as the idle window makes it
    redraw(*scans[1]);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const double t0 = ThreadCpuMs();
        redraw(*scans[size_t(i % kScans)]);
        ms.push_back(ThreadCpuMs() - t0);
    }
    *inStore = composer.KeptIn(window.surface.Store());
    return Median(ms);
}

// Whether the figure is of the window as a user has it: its picture composed in the backing store.
const char* Kept(bool inStore) {
    return inStore ? "kept in the window's backing store" : "NOT kept in the window's backing store: copied";
}

}  // namespace

int main(int argc, char** argv) {
    CSiteScreen site;
    QApplication app(argc, argv);
    const bool siteScreen = CSiteScreen::Check("peer_bench");
    const QString script = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(VIRESKAN_SOURCE_DIR "/bench/matplotlib_peer.py");
    const int rounds = argc > 2 ? std::max(4, std::atoi(argv[2])) : 20;

    ResetDeviceInfo();
    PeerDlg dlg;
    if (!dlg.OnInitDialog()) {
        std::printf("peer_bench: the simulated frame was not found\n");
        return 1;
    }
    dlg.show();
    // Only the scans given below reach the window.
    dlg.Link().StopReader();
    QApplication::processEvents();
    int scanNumber = 0;
    const uint64_t scansBefore = dlg.Link().CompleteScans();
    ToolRedrawsMs(dlg, 5, &scanNumber);  // glyphs, the static figures' cache: as a running window has them
    std::vector<double> tool = ToolRedrawsMs(dlg, rounds * 5, &scanNumber);

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's matplotlib is installed for Debian's interpreter; another python3 first on the PATH (a
    // version manager's) would not find it.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    // Both peers draw every layout the window's redraw is measured on below (from the tiny chart, one board
    // of 8 channels, on).
    QStringList layoutArgs;
    for (const ChartLayout& layout : kChartLayouts)
        layoutArgs << QStringLiteral("--layout") << QString::number(layout.x) << QString::number(layout.y)
                   << QString::number(layout.channels);
    peer.start(python, QStringList{script, QString::number(rounds)} + layoutArgs);
    const bool ran =
        peer.waitForFinished(600000) && peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
    double full = 0, blitBars = 0, blitCollections = 0;
    // By layout (X boards, Y boards, channels): matplotlib's faster way of blitting.
    std::map<std::tuple<int, int, int>, double> matplotlibOf;
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n')) {
        if (line.startsWith("#peer ")) {
            const QList<QByteArray> v = line.mid(6).split(' ');
            if (v.size() == 3) {
                full = v[0].toDouble();
                blitBars = v[1].toDouble();
                blitCollections = v[2].toDouble();
            }
        } else if (line.startsWith("#layout ")) {
            const QList<QByteArray> v = line.mid(8).trimmed().split(' ');
            if (v.size() == 5)
                matplotlibOf[{v[0].toInt(), v[1].toInt(), v[2].toInt()}] =
                    std::min(v[3].toDouble(), v[4].toDouble());
        } else if (!line.isEmpty()) {
            std::printf("%s\n", line.constData());
        }
    }
    // The second peer, pyqtgraph: its fastest update, timed the same way, of the heavy chart and of every
    // layout the window's redraw is measured on below (from the tiny chart, one board of 8 channels, on).
    const QStringList secondArgs =
        QStringList{QStringLiteral(VIRESKAN_SOURCE_DIR "/bench/pyqtgraph_peer.py"), QString::number(rounds)} +
        layoutArgs;
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(python, secondArgs);
    const bool secondRan = second.waitForFinished(600000) && second.exitStatus() == QProcess::NormalExit &&
                           second.exitCode() == 0;
    std::map<std::tuple<int, int, int>, double> pyqtgraphOf;  // by layout: X boards, Y boards, channels
    for (const QByteArray& line : second.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> v = line.mid(6).trimmed().split(' ');
        if (line.startsWith("#peer ") && v.size() == 4)
            pyqtgraphOf[{v[0].toInt(), v[1].toInt(), v[2].toInt()}] = v[3].toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    const double pyqtgraph = pyqtgraphOf.count({9, 9, 128}) ? pyqtgraphOf[{9, 9, 128}] : 0;
    const std::vector<double> after = ToolRedrawsMs(dlg, rounds * 5, &scanNumber);
    tool.insert(tool.end(), after.begin(), after.end());
    const bool applied = dlg.Link().CompleteScans() - scansBefore == uint64_t(scanNumber);
    const QSize windowSize = dlg.size();
    const bool dialogInStore = dlg.KeepsPictureInStore();
    dlg.DestroyWindow();

    // Layout by layout, every level new each scan: the window's redraw against pyqtgraph's fastest update,
    // and beside it matplotlib's (its faster way of blitting).
    {
        LayoutWindow window(windowSize);
        window.show();
        QApplication::processEvents();
        for (const ChartLayout& layout : kChartLayouts) {
            bool inStore = false;
            const double t = LayoutRedrawMs(window, layout, rounds * 10, &inStore);
            const auto peer = pyqtgraphOf.find({layout.x, layout.y, layout.channels});
            const auto other = matplotlibOf.find({layout.x, layout.y, layout.channels});
            const QString matplotlibPart =
                ran && other != matplotlibOf.end() && other->second > 0
                    ? QString::asprintf("matplotlib's fastest (blit) %.2f CPU ms = %.1f x", other->second,
                                        other->second / t)
                    : QStringLiteral("matplotlib: NOT MEASURED");
            if (!secondRan || peer == pyqtgraphOf.end() || peer->second <= 0) {
                std::printf(
                    "layout %s, every level new: the tool %.3f CPU ms (%s); pyqtgraph: NOT MEASURED; %s\n",
                    layout.name, t, Kept(inStore), qPrintable(matplotlibPart));
                continue;
            }
            std::printf(
                "layout %s, every level new: the tool's redraw (compose and present) %.3f CPU ms (%s); "
                "pyqtgraph's fastest update %.2f CPU ms = %.1f x the tool's (at least %.0f x: %s); %s\n",
                layout.name, t, Kept(inStore), peer->second, peer->second / t, kLayoutTarget,
                peer->second / t >= kLayoutTarget ? "met" : "not met", qPrintable(matplotlibPart));
        }
    }

    const double t = Median(tool);
    std::printf("the tool: heavy chart redraw (compose and present, %dx%d, %s), median of %zu: %.3f CPU ms\n",
                dlg.width(), dlg.height(), Kept(dialogInStore), tool.size(), t);
    if (!applied) {
        std::printf("NOT MEASURED: the window did not take every scan given to it\n");
        return 1;
    }
    if (!secondRan || pyqtgraph <= 0)
        std::printf("pyqtgraph: NOT MEASURED: the pyqtgraph peer did not run; python3-pyqtgraph is needed\n");
    else
        std::printf("pyqtgraph / the tool: its fastest bar update %.0f x (%.2f CPU ms against %.3f)\n",
                    pyqtgraph / t, pyqtgraph, t);
    if (!ran || full <= 0 || blitBars <= 0 || blitCollections <= 0) {
        std::printf("NOT MEASURED: the matplotlib peer did not run (%s); python3-matplotlib is needed\n",
                    qPrintable(script));
        return 1;
    }
    const double fastest = std::min(blitBars, blitCollections);
    std::printf("matplotlib / the tool: full redraw %.0f x; blit, bars %.0f x; blit, collections %.0f x\n",
                full / t, blitBars / t, blitCollections / t);
    std::printf(
        "the tool against matplotlib's fastest bar update: %.0f x faster (target at least %.0f: %s)%s\n",
        fastest / t, kTarget, fastest / t >= kTarget ? "met" : "not met",
        siteScreen ? "" : " (the window was not at its real size)");
    return 0;
}
