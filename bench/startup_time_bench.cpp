// Start-up as a user meets it, measured as processes: from starting the tool to the first complete heavy
// chart on the window (9 + 9 boards of 128 channels at 8,000 reports a second; the frame itself takes
// 13.6 ms to send one scan), against a white window of the same size from starting to its first paint.
// Both are this program started again (offscreen, 1920 x 1080 screen), alternating, so that both see the
// same machine; each child prints the steady clock (one clock for every process) at the moment measured,
// and the parent takes it against the moment it started the child. Medians of the rounds.
//
//   startup_time_bench [ROUNDS]   default 15 of each
//
// The chart's child also tells where its time went: the moments it passed, from the process's start
// (exec, dynamic linking, static initialisation: up to main) through the application object, the dialog,
// the start sequence's requests and their waits, the window shown, the reader's first report, the frame's
// first complete scan, its hand-over to the window's thread, the compose and the paint. Each moment is the
// median of the rounds, counted from starting the child, with the median of its step from the moment
// before it.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/VireskanDlg.h"
#include "bench/BenchFrames.h"
#include "bench/SiteScreen.h"
#include "model/DeviceInfo.h"
#include "protocol/Commands.h"
#include "protocol/SignalReports.h"
#include "simulator/FrameEngine.h"
#include "simulator/SimulatedFrame.h"

namespace {

constexpr double kTarget = 1.5;  // the chart's start-up at most this many times the white window's
constexpr int kW = 1440, kH = 720;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long NsOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The child's moments on the steady clock, noted on the window's thread (the few noted elsewhere have
// their own atomics), printed when the child ends.
struct Timeline {
    long long mainNs = 0;
    std::vector<std::pair<std::string, long long>> marks;
    void Mark(std::string name, long long ns = 0) { marks.emplace_back(std::move(name), ns ? ns : NowNs()); }
};
Timeline g_timeline;

// Printed when the child's moment has come, then the child ends at once: its teardown is not start-up.
[[noreturn]] void Done() {
    const long long at = NowNs();
    for (const auto& [name, ns] : g_timeline.marks) std::printf("#mark %lld %s\n", ns, name.c_str());
    std::printf("#main %lld\n#at %lld\n", g_timeline.mainNs, at);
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
                       true) {
        // Every feature report of the start sequence, as it goes out and as its answer comes back.
        Link().SetFeatureTrace([](bool isSet, const uint8_t* data, size_t length, bool) {
            if (isSet) {
                const auto request = protocol::ClassifyRequest(data, length);
                m_lastRequest = request ? CFrameEngine::NameOf(*request) : "request";
                g_timeline.Mark(m_lastRequest + " sent");
            } else {
                g_timeline.Mark(m_lastRequest + " answered");
            }
        });
        Link().SetReportTap([this](ReportPath, const uint8_t*, size_t) {
            if (m_applied++ == 0) {
                g_timeline.Mark("reader: first report read", NsOf(Link().ArrivalOfTappedReport()));
                g_timeline.Mark("window: first report applied");
            }
        });
    }
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
    int SetDeviceMode(int mode) override {
        g_timeline.Mark("mode " + std::to_string(mode) + " command begins");
        const int r = CVireskanDlg::SetDeviceMode(mode);
        g_timeline.Mark("mode " + std::to_string(mode) + " command done");
        return r;
    }
    void Redraw() override {
        const bool first = m_redraws++ == 0;
        if (first) g_timeline.Mark("first redraw (no chart) begins");
        CVireskanDlg::Redraw();
        if (first) g_timeline.Mark("first redraw (no chart) done");
    }
    void RequestRedraw() override {
        const bool first = Link().CompleteScans() == 1;
        if (first) {
            g_timeline.Mark("reader: first complete scan's last report read",
                            NsOf(Link().ArrivalOfTappedReport()));
            g_timeline.Mark("window: first complete scan applied (" + std::to_string(m_applied) +
                            " reports)");
            const long long posted = m_firstPostNs.load();
            if (posted) g_timeline.Mark("reader: first hand-over posted", posted);
        }
        CVireskanDlg::RequestRedraw();
        if (first) g_timeline.Mark("window: first chart composed and presented");
    }
    void PostToUiThread(std::function<void()> fn) override {
        long long none = 0;
        m_firstPostNs.compare_exchange_strong(none, NowNs());
        CVireskanDlg::PostToUiThread(std::move(fn));
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        const bool first = m_paints++ == 0;
        if (first) g_timeline.Mark("first paint begins");
        CVireskanDlg::paintEvent(event);
        if (first) g_timeline.Mark("first paint done");
        // The first paint after a complete scan was applied shows a complete chart: the window never
        // shows half a scan.
        if (Link().CompleteScans() > 0) {
            g_timeline.Mark("complete chart painted");
            Done();
        }
    }

  private:
    static inline std::string m_lastRequest;
    int m_paints = 0, m_redraws = 0;
    uint64_t m_applied = 0;
    std::atomic<long long> m_firstPostNs{0};
};

int RunChild(int argc, char** argv, bool chart) {
    g_timeline.mainNs = NowNs();
    CSiteScreen site;
    QApplication app(argc, argv);
    g_timeline.Mark("application object made");
    if (!chart) {
        WhiteWindow w;
        w.resize(kW, kH);
        w.show();
        return app.exec();
    }
    ResetDeviceInfo();
    ChartDlg dlg;
    g_timeline.Mark("dialog made");
    const bool ok = dlg.OnInitDialog();
    g_timeline.Mark("OnInitDialog done");
    if (!ok) return 1;
    dlg.show();
    g_timeline.Mark("dialog shown");
    return app.exec();
}

struct Child {
    bool ok = false;
    double ms = 0;                           // from starting it to its moment
    std::map<std::string, double> momentMs;  // from starting it, each moment it passed
};

Child Start(const QString& kind) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = NowNs();
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), kind});
    Child c;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return c;
    }
    auto ms = [started](const QByteArray& ns) { return double(ns.toLongLong() - started) / 1e6; };
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("#mark ")) {
            const int space = line.indexOf(' ', 6);
            c.momentMs[line.mid(space + 1).toStdString()] = ms(line.mid(6, space - 6));
        } else if (line.startsWith("#main ")) {
            c.momentMs["main"] = ms(line.mid(6));
        } else if (line.startsWith("#at ")) {
            c.ok = true;
            c.ms = ms(line.mid(4));
        }
    }
    return c;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The chart child's moments in the order of their medians, each with the median of its step from the one
// before it in the same round. A moment not passed in every round is left out, and said so.
void PrintBreakdown(const char* what, const std::vector<Child>& children) {
    std::map<std::string, std::vector<double>> all;
    for (const Child& c : children)
        for (const auto& [name, ms] : c.momentMs) all[name].push_back(ms);
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [name, v] : all) {
        if (v.size() == children.size())
            order.emplace_back(Median(v), name);
        else
            std::printf("    (\"%s\" only in %zu of %zu rounds: left out)\n", name.c_str(), v.size(),
                        children.size());
    }
    std::sort(order.begin(), order.end());
    std::printf("  where %s goes (ms from starting the child; step: from the line above):\n", what);
    std::printf("    %8s %8s  %s\n", "at", "step", "moment");
    std::string previous;
    for (const auto& [at, name] : order) {
        std::vector<double> steps;
        for (const Child& c : children)
            steps.push_back(c.momentMs.at(name) - (previous.empty() ? 0.0 : c.momentMs.at(previous)));
        std::printf("    %8.1f %8.1f  %s\n", at, Median(steps), name.c_str());
        previous = name;
    }
    std::vector<double> last;
    for (const Child& c : children) last.push_back(c.ms - c.momentMs.at(previous));
    std::printf("    %8s %8.1f  the child's moment printed\n", "", Median(last));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv, std::strcmp(argv[2], "chart") == 0);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<double> white, chart;
    std::vector<Child> charts, whites;
    for (int i = 0; i < rounds; ++i) {
        const Child w = Start(QStringLiteral("white"));
        const Child c = Start(QStringLiteral("chart"));
        if (!w.ok || !c.ok) {
            std::printf("startup_time_bench: a child did not reach its moment (%s)\n",
                        w.ok ? "chart" : "white");
            return 1;
        }
        white.push_back(w.ms);
        chart.push_back(c.ms);
        charts.push_back(c);
        whites.push_back(w);
    }
    const double w = Median(white), c = Median(chart);
    std::printf(
        "start-up as processes, offscreen 1920x1080, window %dx%d, medians of %d alternating rounds:\n", kW,
        kH, rounds);
    std::printf("  to the first complete heavy chart:            %8.1f ms\n", c);
    PrintBreakdown("the chart's start-up", charts);
    std::printf("  baseline: a white window to its first paint: %8.1f ms\n", w);
    PrintBreakdown("the white window's start-up", whites);
    std::printf("  ratio chart / white window: %.2f (target at most %.1f: %s)\n", c / w, kTarget,
                c / w <= kTarget ? "met" : "not met");
    return 0;
}
