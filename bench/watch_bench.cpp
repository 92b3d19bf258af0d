// What watching a frame costs: the whole process with the window at its real size (offscreen, 1920 x 1080
// screen) on the heavy simulated frame (9 + 9 boards of 128 channels) and on the light one, both at 8,000
// reports a second. For each: CPU seconds a second of the process, of the window's thread and of the
// reader (from /proc/self/task/*/stat), and the window thread's wake-ups a second (its voluntary context
// switches). Baseline, measured in the same run: the floor, a program that only reads the same frame's
// 8,000 reports a second, one blocking read each (the tool's reader reads the same way: hidraw gives one
// report a read). Each of them runs as a process of its own, one after
// the other, so that each figure is of one whole process.
//
//   watch_bench [SECONDS] [ROUNDS]   default 10 s a run (after 2 s of warming up), 1 round of the four
//   watch_bench --findings [SECONDS] [ROUNDS]
//                                    the heavy frame's window without and with --findings, in alternating
//                                    runs (default 10 s, 3 rounds): each, and what the findings add
//
// Exits 1 when a run did not measure what it should (the window did not apply every report read, or no
// report came); the figures against their targets are printed, not failed on.
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "app/VireskanDlg.h"
#include "bench/BenchFrames.h"
#include "bench/SiteScreen.h"
#include "model/DeviceInfo.h"
#include "picture/UiTexts.h"
#include "protocol/Commands.h"
#include "simulator/SimulatedFrame.h"

namespace {

constexpr double kCpuTarget = 0.20;        // CPU seconds a second of the whole process
constexpr double kFloorRatioTarget = 1.5;  // the whole process against the bare reader (the floor)
constexpr double kWakeTarget = 70;         // the window thread's wake-ups a second: about one a 60 Hz refresh
constexpr int kWarmUpMs = 2000;

pid_t Tid() { return pid_t(syscall(SYS_gettid)); }

// utime + stime of a /proc stat file, in seconds.
double StatCpu(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = f.readAll();
    // The name in parentheses may hold spaces: the fields are counted from its closing one.
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double ThreadCpu(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    return StatCpu(path.c_str());
}

long VoluntarySwitches(pid_t tid, const char* key = "voluntary_ctxt_switches:") {
    QFile f(QString::fromStdString("/proc/self/task/" + std::to_string(tid) + "/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().toLong();
    return -1;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The simulated frame behind a transport that notes which thread reads, so that the reader's own CPU can
// be told from the window's.
class ReaderNoting : public IHidTransport {
  public:
    explicit ReaderNoting(std::unique_ptr<CSimulatedTransport> inner) : m_inner(std::move(inner)) {}
    std::vector<HidCollection> Enumerate() override { return m_inner->Enumerate(); }
    std::unique_ptr<IHidHandle> Open(const HidCollection& c) override {
        std::unique_ptr<IHidHandle> h = m_inner->Open(c);
        if (!h) return nullptr;
        return std::make_unique<Handle>(std::move(h), m_readerTid);
    }
    int LastOpenError() const override { return m_inner->LastOpenError(); }
    void RegisterRawInput(RawInputSink sink) override { m_inner->RegisterRawInput(std::move(sink)); }
    void UnregisterRawInput() override { m_inner->UnregisterRawInput(); }
    pid_t ReaderTid() const { return m_readerTid.load(); }
    CSimulatedTransport& Frame() { return *m_inner; }

  private:
    class Handle : public IHidHandle {
      public:
        Handle(std::unique_ptr<IHidHandle> h, std::atomic<pid_t>& tid) : m_h(std::move(h)), m_tid(tid) {}
        bool SendFeatureReport(const uint8_t* d, size_t n) override { return m_h->SendFeatureReport(d, n); }
        int GetFeatureReport(uint8_t* d, size_t n) override { return m_h->GetFeatureReport(d, n); }
        HidReadResult ReadInput(uint8_t* d, size_t n, int timeoutMs, size_t* received) override {
            // Asked of the kernel once a thread: a system call a report would be the bench's cost, and
            // the floor makes none.
            thread_local const pid_t tid = Tid();
            m_tid.store(tid, std::memory_order_relaxed);
            return m_h->ReadInput(d, n, timeoutMs, received);
        }

      private:
        std::unique_ptr<IHidHandle> m_h;
        std::atomic<pid_t>& m_tid;
    };
    std::unique_ptr<CSimulatedTransport> m_inner;
    std::atomic<pid_t> m_readerTid{0};
};

class WatchDlg : public CVireskanDlg {
  public:
    explicit WatchDlg(std::unique_ptr<IHidTransport> t) : CVireskanDlg(std::move(t), true) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::Yes; }
    void Redraw() override {
        ++redraws;
        CVireskanDlg::Redraw();
    }
    uint64_t redraws = 0;
};

// One window run; prints its figures, the last line for the parent.
int RunWindow(int argc, char** argv, bool heavy, int seconds, bool findings = false) {
    CSiteScreen site;
    QApplication app(argc, argv);
    const bool siteScreen = CSiteScreen::Check("watch_bench");
    ResetDeviceInfo();
    const SimFrameConfig c = BenchFrame(heavy);
    auto owned = std::make_unique<ReaderNoting>(std::make_unique<CSimulatedTransport>(std::vector{c}));
    ReaderNoting* transport = owned.get();
    WatchDlg dlg(std::move(owned));
    uint64_t applied = 0;
    dlg.Link().SetReportTap([&](ReportPath, const uint8_t*, size_t) { ++applied; });
    if (!dlg.OnInitDialog()) {
        std::printf("watch_bench: the simulated frame was not found\n");
        return 1;
    }
    dlg.show();
    dlg.SetFindings(findings);
    const pid_t ui = Tid();

    struct Sample {
        double wall, process, ui, reader;
        long wakes, preempted, readerWakes;
        uint64_t read, applied, redraws, scans;
    };
    auto sample = [&] {
        const pid_t reader = transport->ReaderTid();
        return Sample{Now(),
                      StatCpu("/proc/self/stat"),
                      ThreadCpu(ui),
                      reader ? ThreadCpu(reader) : -1,
                      VoluntarySwitches(ui),
                      VoluntarySwitches(ui, "nonvoluntary_ctxt_switches:"),
                      reader ? VoluntarySwitches(reader) : -1,
                      transport->Frame().ReportsDelivered(0),
                      applied,
                      dlg.redraws,
                      dlg.Link().CompleteScans()};
    };
    Sample a{}, b{};
    QEventLoop loop;
    QTimer::singleShot(kWarmUpMs, [&] { a = sample(); });
    QTimer::singleShot(kWarmUpMs + seconds * 1000, [&] {
        b = sample();
        dlg.Link().StopReader();
        QTimer::singleShot(300, &loop, &QEventLoop::quit);  // what was read last is applied
    });
    loop.exec();
    const uint64_t read = transport->Frame().ReportsDelivered(0);
    const uint64_t dropped = transport->Frame().ReportsDropped(0);
    dlg.DestroyWindow();

    const double s = b.wall - a.wall;
    const double process = (b.process - a.process) / s, uiCpu = (b.ui - a.ui) / s;
    const double readerCpu = (a.reader < 0 || b.reader < 0) ? -1 : (b.reader - a.reader) / s;
    const double wakes = double(b.wakes - a.wakes) / s, preempted = double(b.preempted - a.preempted) / s;
    std::printf(
        "%s frame at %d reports/s, window %dx%d, %.1f s after %.0f s of warming up:\n"
        "  CPU s/s (/proc stat, in ticks of 10 ms): process %.3f, window thread %.3f, reader %.3f, the rest "
        "%.3f\n"
        "  window thread: %.0f wake-ups/s (voluntary context switches), %.0f/s preempted; reader: %.0f "
        "wake-ups/s\n"
        "  reports read %.0f/s, applied %.0f/s; complete scans %.1f/s, redraws %.1f/s; dropped by the "
        "kernel's queue %llu\n",
        heavy ? "heavy (9 + 9 boards of 128)" : "light (3 + 2 boards of 64)", c.reportsPerSecond, dlg.width(),
        dlg.height(), s, kWarmUpMs / 1000.0, process, uiCpu, readerCpu,
        std::max(0.0, process - uiCpu - std::max(0.0, readerCpu)), wakes, preempted,
        double(b.readerWakes - a.readerWakes) / s, double(b.read - a.read) / s,
        double(b.applied - a.applied) / s, double(b.scans - a.scans) / s, double(b.redraws - a.redraws) / s,
        static_cast<unsigned long long>(dropped));
    // With the findings on, a look must have ended: else they cost nothing because they did nothing.
    const bool looked = !findings || (dlg.ShownFindings() &&
                                      dlg.ShownFindings()->line != FindingsLine(dlg.IsChinese(), {}, false));
    if (findings)
        std::printf("  with --findings: %s\n",
                    dlg.ShownFindings() ? qPrintable(dlg.ShownFindings()->line) : "(off)");
    const bool valid = siteScreen && read > 0 && applied == read && readerCpu >= 0 && looked;
    if (!valid) std::printf("  NOT MEASURED: the window did not apply every report read, or none came\n");
    std::printf("#figures %d %.4f %.4f %.4f %.1f\n", valid ? 1 : 0, process, uiCpu, readerCpu, wakes);
    return valid ? 0 : 1;
}

bool Ask(IHidHandle& h, protocol::Request r) {
    const protocol::RequestBytes req = protocol::EncodeRequest(r);
    if (!h.SendFeatureReport(req.data(), req.length)) return false;
    std::array<uint8_t, protocol::kConfigurationReportLength> answer{};
    answer[0] = req.bytes[0];
    return h.GetFeatureReport(answer.data(), req.length) > 0;
}

// The floor: the same frame's reports read one blocking read each, and nothing else.
int RunFloor(bool heavy, int seconds) {
    CSimulatedTransport frame({BenchFrame(heavy)});
    std::unique_ptr<IHidHandle> vendor;
    for (const HidCollection& col : frame.Enumerate())
        if (col.usagePage == protocol::kVendorUsagePage) vendor = frame.Open(col);
    if (!vendor || !Ask(*vendor, protocol::Request::Identity2) ||
        !Ask(*vendor, protocol::Request::Streaming)) {
        std::printf("watch_bench: the simulated frame did not stream\n");
        return 1;
    }
    std::array<uint8_t, 64> buffer{};
    size_t n = 0;
    const double start = Now();
    double a = -1, wallA = 0;
    uint64_t readA = 0, read = 0;
    for (;;) {
        const double now = Now();
        if (a < 0 && now - start >= kWarmUpMs / 1000.0) {
            a = StatCpu("/proc/self/stat");
            wallA = now;
            readA = read;
        }
        if (a >= 0 && now - wallA >= seconds) break;
        if (vendor->ReadInput(buffer.data(), buffer.size(), 50, &n) == HidReadResult::Report) ++read;
    }
    const double s = Now() - wallA;
    const double process = (StatCpu("/proc/self/stat") - a) / s;
    std::printf(
        "floor (%s frame): one blocking read a report, %.0f reports/s read (dropped by the kernel's queue: "
        "%llu), %.1f s: process %.3f CPU s/s\n",
        heavy ? "heavy" : "light", double(read - readA) / s,
        static_cast<unsigned long long>(frame.ReportsDropped(0)), s, process);
    std::printf("#figures %d %.4f 0 %.4f 0\n", read > readA ? 1 : 0, process, process);
    return read > readA ? 0 : 1;
}

struct Figures {
    bool valid = false;
    double process = 0, ui = 0, reader = 0, wakes = 0;
};

Figures RunChild(const QString& kind, int seconds) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--run"), kind, QString::number(seconds)});
    Figures f;
    if (!p.waitForFinished((seconds + 60) * 1000)) {
        p.kill();
        p.waitForFinished();
        std::printf("%s run did not end\n", qPrintable(kind));
        return f;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("#figures ")) {
            const QList<QByteArray> v = line.mid(9).split(' ');
            if (v.size() == 5)
                f = {v[0] == "1", v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble()};
        } else if (!line.isEmpty()) {
            std::printf("%s\n", line.constData());
        }
    }
    return f;
}

const char* Verdict(bool valid, bool met) { return !valid ? "not measured" : met ? "met" : "not met"; }

// The heavy frame's window without and with --findings, one after the other in each round, the first of
// the two alternating, so that a load that changes over the rounds weighs on both alike.
int CompareFindings(int seconds, int rounds) {
    constexpr double kFindingsTarget = 0.01;  // CPU s/s the findings may add
    double sumWithout = 0, sumWith = 0, sumUiWithout = 0, sumUiWith = 0;
    int measured = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("== findings round %d of %d\n", round, rounds);
        Figures without, with;
        if (round % 2 == 1) {
            without = RunChild(QStringLiteral("heavy"), seconds);
            with = RunChild(QStringLiteral("heavy-findings"), seconds);
        } else {
            with = RunChild(QStringLiteral("heavy-findings"), seconds);
            without = RunChild(QStringLiteral("heavy"), seconds);
        }
        const bool valid = without.valid && with.valid;
        std::printf(
            "  round %d: without %.3f CPU s/s (window thread %.3f), with --findings %.3f (%.3f): "
            "difference %+.3f (window thread %+.3f)%s\n",
            round, without.process, without.ui, with.process, with.ui, with.process - without.process,
            with.ui - without.ui, valid ? "" : ", not measured");
        if (!valid) continue;
        ++measured;
        sumWithout += without.process;
        sumWith += with.process;
        sumUiWithout += without.ui;
        sumUiWith += with.ui;
    }
    if (measured == 0) {
        std::printf("findings at 8,000 reports/s on the heavy frame: not measured\n");
        return 1;
    }
    const double difference = (sumWith - sumWithout) / measured;
    std::printf(
        "findings at 8,000 reports/s on the heavy frame, mean of %d rounds: without %.3f CPU s/s "
        "(baseline, same run), with --findings %.3f: difference %+.4f CPU s/s, window thread %+.4f "
        "(target at most +%.2f: %s)\n",
        measured, sumWithout / measured, sumWith / measured, difference,
        (sumUiWith - sumUiWithout) / measured, kFindingsTarget, Verdict(true, difference <= kFindingsTarget));
    return measured == rounds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) {
        const int seconds = std::max(1, std::atoi(argv[3]));
        if (std::strcmp(argv[2], "floor-heavy") == 0) return RunFloor(true, seconds);
        if (std::strcmp(argv[2], "floor-light") == 0) return RunFloor(false, seconds);
        if (std::strcmp(argv[2], "heavy-findings") == 0) return RunWindow(argc, argv, true, seconds, true);
        return RunWindow(argc, argv, std::strcmp(argv[2], "heavy") == 0, seconds);
    }
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--findings") == 0)
        return CompareFindings(argc > 2 ? std::max(2, std::atoi(argv[2])) : 10,
                               argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("== round %d of %d\n", round, rounds);
        const Figures heavyFloor = RunChild(QStringLiteral("floor-heavy"), seconds);
        const Figures heavy = RunChild(QStringLiteral("heavy"), seconds);
        const Figures lightFloor = RunChild(QStringLiteral("floor-light"), seconds);
        const Figures light = RunChild(QStringLiteral("light"), seconds);
        std::printf(
            "watching at 8,000 reports/s, round %d: floors (baseline, same run) heavy %.3f, light %.3f "
            "CPU s/s\n",
            round, heavyFloor.process, lightFloor.process);
        for (const auto& [name, f, floor] :
             {std::tuple{"heavy", heavy, heavyFloor}, std::tuple{"light", light, lightFloor}}) {
            std::printf(
                "  %s: process %.3f CPU s/s = %.2f x its floor (target at most %.1f x: %s; at most %.2f: "
                "%s); window thread %.3f, reader %.3f = %.2f x the floor; window thread %.0f wake-ups/s "
                "(target at most %.0f: %s)\n",
                name, f.process, floor.process > 0 ? f.process / floor.process : 0.0, kFloorRatioTarget,
                Verdict(f.valid && floor.valid && floor.process > 0,
                        f.process <= kFloorRatioTarget * floor.process),
                kCpuTarget, Verdict(f.valid && floor.valid, f.process <= kCpuTarget), f.ui, f.reader,
                floor.process > 0 ? f.reader / floor.process : 0.0, f.wakes, kWakeTarget,
                Verdict(f.valid, f.wakes <= kWakeTarget));
            ok = ok && f.valid && floor.valid;
        }
    }
    return ok ? 0 : 1;
}
