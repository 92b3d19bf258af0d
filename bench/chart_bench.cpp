// The window picture with a live chart, composed after every complete scan: a 1440 x 720 picture with the
// toolbar's background and "Save Picture" button, then the chart. A heavy frame (9 X + 9 Y boards of 128
// channels) and a typical one (4 X + 3 Y of 64), each drawn through the chart's cache and figure by figure.
// Also: the window's own redraw, composing its kept picture in place and presenting what changed on a
// window of its real size (Qt's offscreen platform with a 1920 x 1080 screen at 96 dpi); saving the
// picture as JPEG, BMP and PNG; and how fast the model takes bars. Baseline: filling the same picture
// white, measured in the same rounds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPaintEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/WidgetSurface.h"
#include "bench/BenchScans.h"
#include "bench/SiteScreen.h"
#include "chart/ModelDrawing.h"
#include "chart/SignalChart.h"
#include "chart/StaticFigureCache.h"
#include "draw/DrawHelpers.h"
#include "draw/PictureExport.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"
#include "picture/WindowComposer.h"
#include "picture/WindowPicture.h"
#include "toolbar/VirToolBar.h"

namespace {

constexpr int kW = 1440, kH = 720;
constexpr int kScans = 8;  // levels differ from scan to scan, as they do live

struct Bar : CVirToolBar {
    Bar() {
        m_rcHost = VRect{240, 120, 240 + kW, 120 + kH};
        AddButton(this, QStringLiteral("Save Picture"), 9, VRect{10, 2, 80, 30});
    }
};

void SetFacts() {
    ResetDeviceInfo();
    DeviceInfo.nWindowWidth = kW;
    DeviceInfo.nWindowHeight = kH;
    DeviceInfo.nModelCode = 0x4B;
    DeviceInfo.nSerialNumber = 20240105;
    DeviceInfo.nHardwareVersion = 52;
    DeviceInfo.nFirmwareVersion = 118;
    DeviceInfo.nBottomLeds = 160;
    DeviceInfo.nRightLeds = 90;
    DeviceInfo.nChannel1 = 2;
    DeviceInfo.nChannel2 = 5;
    DeviceInfo.nMaxSignal = 2896;
}

// Levels as a frame sends them scan after scan: each channel near its own level, a few percent of noise.
std::unique_ptr<CSignalFrame> MakeSteadyScan(int x, int y, int channels, int seed) {
    auto frame = std::make_unique<CSignalFrame>(x, y);
    unsigned v = 777u + unsigned(seed) * 7919u;
    int n = 0;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, channels);
            CPCB* pcb = frame->AddBoard(board, side);
            for (int c = 0; c < channels; ++c, ++n) {
                v = v * 1103515245u + 12345u;
                pcb->AddBar(std::clamp(1400 + (n * 389) % 1300 + int((v >> 8) % 61u) - 30, 0, 2896));
            }
        }
    return frame;
}

struct Load {
    const char* name;
    int x, y, channels;
};
constexpr Load kHeavy{"heavy 9+9 x 128", 9, 9, 128};
constexpr Load kTypical{"typical 4+3 x 64", 4, 3, 64};
constexpr Load kAllBoards{"every board 255+255 x 255", 255, 255, 255};

std::vector<std::unique_ptr<CSignalFrame>> Scans(const Load& load) {
    std::vector<std::unique_ptr<CSignalFrame>> scans;
    for (int s = 0; s < kScans; ++s) scans.push_back(MakeScan(load.x, load.y, load.channels, s));
    return scans;
}

void Compose(QImage& picture, Bar& bar, const CSignalFrame& frame, bool direct) {
    picture.fill(Qt::transparent);
    QPainter g(&picture);
    bar.DrawButtons(g);
    if (direct)
        chart_detail::DrawFrameDirect(g, frame);
    else
        frame.Draw(g);
}

void BM_FillWhite(benchmark::State& state) {
    QImage picture = NewPicture(kW, kH);
    for (auto _ : state) {
        picture.fill(0xFFFFFFFF);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_FillWhite)->Unit(benchmark::kMicrosecond);

void BM_Compose(benchmark::State& state, Load load, bool direct) {
    SetFacts();
    Bar bar;
    const auto scans = Scans(load);
    QImage picture = NewPicture(kW, kH);
    size_t i = 0;
    for (auto _ : state) {
        Compose(picture, bar, *scans[i++ % scans.size()], direct);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK_CAPTURE(BM_Compose, heavy_cached, kHeavy, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compose, heavy_direct, kHeavy, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compose, typical_cached, kTypical, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Compose, typical_direct, kTypical, true)->Unit(benchmark::kMicrosecond);

// One scan of the heavy frame into the model: frame, 18 boards, 2304 bars.
void BM_ModelHeavyScan(benchmark::State& state) {
    SetFacts();
    int seed = 0;
    for (auto _ : state) {
        auto frame = MakeScan(9, 9, 128, seed++);
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetItemsProcessed(state.iterations() * 9 * 2 * 128);
}
BENCHMARK(BM_ModelHeavyScan)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

// Microseconds from a to b.
double Us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// The window as it presents: a widget of the window's size that paints its surface's picture as the
// window does (copied, only the region asked for).
class Window : public QWidget {
  public:
    Window() : surface(*this) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedSize(kW, kH);
        move(240, 120);
    }
    // Shown, and exposed before anything is measured, as the tool's window is by its first expose.
    void ShowExposed() {
        show();
        QElapsedTimer guard;
        guard.start();
        while (!windowHandle()->isExposed() && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    CWidgetSurface surface;

  protected:
    void paintEvent(QPaintEvent* event) override { surface.Paint(event->region()); }
};

// The window's redraw of the heavy chart: composed in place and presented where it changed, against the
// white fill and against the former redraw (the picture composed afresh, then presented whole).
void PrintWindowRatios() {
    SetFacts();
    Window window;
    // Exposed and painted once before anything is measured: the first write into a window's backing store
    // faults in every page of it (on a virtual machine about 12 ms for 1440 x 720), which would otherwise
    // be charged to whichever first chart is measured first.
    window.ShowExposed();
    QImage white = NewPicture(kW, kH);
    white.fill(Qt::white);
    PresentToWindow(&window.surface, &white);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::printf("window: %s, screen %dx%d at %.0f dpi, window %dx%d\n",
                qPrintable(QGuiApplication::platformName()), screen.width(), screen.height(),
                QGuiApplication::primaryScreen()->logicalDotsPerInch(), window.width(), window.height());
    Bar bar;
    WindowPictureContent content;
    struct Kind {
        const char* name;
        std::unique_ptr<CSignalFrame> (*make)(int, int, int, int);
    };
    for (const Kind& kind :
         {Kind{"heavy, every level new (the picture rounds' scans)", &MakeScan},
          Kind{"heavy, a steady frame (levels within 1 % scan to scan)", &MakeSteadyScan}}) {
        std::vector<std::unique_ptr<CSignalFrame>> scans;
        for (int i = 0; i < kScans; ++i) scans.push_back(kind.make(9, 9, 128, i));
        CWindowComposer composer;
        QImage former = NewPicture(kW, kH);
        auto redraw = [&](const CSignalFrame& scan) {
            content.chart = &scan;
            const std::vector<VRect> changed = composer.Compose(bar, content);
            PresentChanged(&window.surface, &composer.Picture(), changed);
        };
        auto redrawFormer = [&](const CSignalFrame& scan) {
            content.chart = &scan;
            ComposeWindowPictureInto(former, bar, content);
            PresentToWindow(&window.surface, &former);
        };
        // The first chart of the layout, then the base made as the idle window makes it; fonts and glyphs
        // warmed on another layout first, as the former way finds them below.
        {
            const auto other = MakeScan(4, 3, 64, 99);
            content.chart = other.get();
            QImage warm;
            ComposeWindowPictureInto(warm, bar, content);
        }
        chart_detail::ClearCache();
        auto t0 = Clock::now();
        redraw(*scans[0]);
        auto t1 = Clock::now();
        composer.Prepare(bar, scans[0].get());
        auto t2 = Clock::now();
        redraw(*scans[1]);
        auto t3 = Clock::now();
        chart_detail::ClearCache();
        auto t4 = Clock::now();
        redrawFormer(*scans[0]);
        auto t5 = Clock::now();
        std::printf(
            "%s: first chart %.0f us, then its base %.0f us and the next redraw %.0f us; formerly the first "
            "chart %.0f us\n",
            kind.name, Us(t0, t1), Us(t1, t2), Us(t2, t3), Us(t4, t5));
        // The least a redraw that finds every bar new must do: write the rows of every board's bars once
        // and present them.
        std::vector<VRect> boardRows;
        for (const auto* side : {&scans[0]->m_arrXBoards, &scans[0]->m_arrYBoards})
            for (const auto& board : *side) {
                VRect r = board->m_arrBars.front().m_rcSlot;
                for (const CAD& b : board->m_arrBars) {
                    r.left = std::min(r.left, b.m_rcSlot.left);
                    r.right = std::max(r.right, b.m_rcSlot.right);
                }
                boardRows.push_back({r.left, r.top, r.right + 1, r.bottom + 1});
            }
        QImage rowsCopy = NewPicture(kW, kH);
        std::vector<double> fill, kept, composeOnly, formerRedraw, least;
        for (int round = 0; round < 61; ++round) {
            const CSignalFrame& scan = *scans[size_t(round % kScans)];
            auto a = Clock::now();
            former.fill(0xFFFFFFFF);
            benchmark::DoNotOptimize(former.constBits());
            auto b = Clock::now();
            redraw(scan);
            auto c = Clock::now();
            content.chart = scans[size_t((round + 1) % kScans)].get();
            composer.Compose(bar, content);
            auto d = Clock::now();
            redrawFormer(scan);  // presented whole: the composed-only picture is on the window again
            auto e = Clock::now();
            redraw(scan);  // the kept picture shown whole again, so the next round presents only changes
            auto g = Clock::now();
            for (const VRect& r : boardRows)
                for (int y = r.top; y < r.bottom; ++y)
                    std::memcpy(rowsCopy.scanLine(y) + r.left * 4,
                                composer.Picture().constScanLine(y) + r.left * 4, size_t(r.Width()) * 4);
            PresentChanged(&window.surface, &composer.Picture(), boardRows);
            auto h = Clock::now();
            least.push_back(Us(g, h));
            fill.push_back(Us(a, b));
            kept.push_back(Us(b, c));
            composeOnly.push_back(Us(c, d));
            formerRedraw.push_back(Us(d, e));
        }
        const double f = Median(fill), k = Median(kept), c = Median(composeOnly), o = Median(formerRedraw);
        std::printf(
            "%s: white fill %.1f us; redraw (compose + present) %.1f us = %.2fx the fill (compose alone "
            "%.1f us = %.2fx); the former redraw %.1f us = %.2fx\n",
            kind.name, f, k, k / f, c, c / f, o / 2, o / 2 / f);
        std::printf(
            "%s: the least a redraw with every bar new must do, every board's rows copied once and "
            "presented: "
            "%.1f us = %.2fx the fill\n",
            kind.name, Median(least), Median(least) / f);
    }
}

// The kept picture's redraw with every level new, layout by layout from one board of 8 channels to 9 + 9
// boards of 145, against filling the same picture white, in interleaved rounds: the redraw writes the rows
// of the bars that changed into the kept picture (compose), then the window shows them (present). The
// judged figure is the compose: the fill presents nothing either.
void PrintLayoutRatios(const std::vector<std::string>& only = {}, int rounds = 401) {
    constexpr double kGoal = 2.0;  // the redraw at most this many times the fill
    SetFacts();
    Window window;
    window.ShowExposed();
    Bar bar;
    for (const ChartLayout& layout : kChartLayouts) {
        if (!only.empty() && std::find(only.begin(), only.end(), layout.name) == only.end()) continue;
        const Load load{layout.name, layout.x, layout.y, layout.channels};
        const auto scans = Scans(load);
        CWindowComposer composer;
        WindowPictureContent content;
        auto compose = [&](const CSignalFrame& scan) {
            content.chart = &scan;
            return composer.Compose(bar, content);
        };
        compose(*scans[0]);
        composer.Prepare(bar, scans[0].get());
        compose(*scans[1]);
        PresentToWindow(&window.surface, &composer.Picture());
        QImage white = NewPicture(kW, kH);
        std::vector<double> fill, redraw, present;
        bool kept = true;
        for (int round = 0; round < rounds; ++round) {
            const CSignalFrame& scan = *scans[size_t(round % kScans)];
            auto a = Clock::now();
            white.fill(0xFFFFFFFF);
            benchmark::DoNotOptimize(white.constBits());
            auto b = Clock::now();
            const std::vector<VRect> changed = compose(scan);
            auto c = Clock::now();
            PresentChanged(&window.surface, &composer.Picture(), changed);
            auto d = Clock::now();
            kept = kept && !(changed.size() == 1 && changed[0] == (VRect{0, 0, kW, kH}));
            fill.push_back(Us(a, b));
            redraw.push_back(Us(b, c));
            present.push_back(Us(c, d));
        }
        const double f = Median(fill), r = Median(redraw), p = Median(present);
        std::printf(
            "layout %s, every level new, %dx%d: white fill %.1f us; redraw (compose) %.1f us = %.2fx the "
            "fill "
            "(at most %.0fx: %s); presenting it %.1f us more (compose + present %.2fx)\n",
            load.name, kW, kH, f, r, r / f, kGoal,
            !kept            ? "NOT JUDGED, the picture was composed afresh"
            : r / f <= kGoal ? "met"
                             : "not met",
            p, (r + p) / f);
    }
}

// Medians of interleaved rounds, so that every figure sees the same machine load.
void PrintRatios() {
    SetFacts();
    Bar bar;
    QImage picture = NewPicture(kW, kH);
    for (const Load& load : {kHeavy, kTypical}) {
        const auto scans = Scans(load);
        Compose(picture, bar, *scans[0], false);  // warm caches as a running tool has them
        Compose(picture, bar, *scans[0], true);
        std::vector<double> fill, cached, direct;
        for (int round = 0; round < 61; ++round) {
            const CSignalFrame& scan = *scans[size_t(round % kScans)];
            auto t0 = Clock::now();
            picture.fill(0xFFFFFFFF);
            benchmark::DoNotOptimize(picture.constBits());
            auto t1 = Clock::now();
            Compose(picture, bar, scan, false);
            benchmark::DoNotOptimize(picture.constBits());
            auto t2 = Clock::now();
            Compose(picture, bar, scan, true);
            benchmark::DoNotOptimize(picture.constBits());
            auto t3 = Clock::now();
            fill.push_back(Us(t0, t1));
            cached.push_back(Us(t1, t2));
            direct.push_back(Us(t2, t3));
        }
        const double f = Median(fill), c = Median(cached), d = Median(direct);
        std::printf(
            "%s, %dx%d: white fill %.1f us; picture %.1f us (%.1fx the fill); figure by figure %.1f us "
            "(%.1fx)\n",
            load.name, kW, kH, f, c, c / f, d, d / f);
    }

    // The most boards a log can lay out, 255 + 255 of 255 channels: all but the first rows lie below the
    // picture and are left out, so the picture costs about what the boards it shows cost.
    {
        const auto scans = Scans(kAllBoards);
        Compose(picture, bar, *scans[0], false);
        std::vector<double> fill, all;
        for (int round = 0; round < 11; ++round) {
            auto t0 = Clock::now();
            picture.fill(0xFFFFFFFF);
            benchmark::DoNotOptimize(picture.constBits());
            auto t1 = Clock::now();
            Compose(picture, bar, *scans[size_t(round % kScans)], false);
            benchmark::DoNotOptimize(picture.constBits());
            auto t2 = Clock::now();
            fill.push_back(Us(t0, t1));
            all.push_back(Us(t1, t2));
        }
        std::printf("%s, %dx%d: white fill %.1f us; picture %.1f us (%.1fx the fill)\n", kAllBoards.name, kW,
                    kH, Median(fill), Median(all), Median(all) / Median(fill));
    }

    // The first picture of a new layout renders the static figures once.
    {
        const auto scans = Scans(kHeavy);
        std::vector<double> fill, first;
        for (int round = 0; round < 7; ++round) {
            chart_detail::ClearCache();
            auto t0 = Clock::now();
            picture.fill(0xFFFFFFFF);
            auto t1 = Clock::now();
            Compose(picture, bar, *scans[0], false);
            auto t2 = Clock::now();
            fill.push_back(Us(t0, t1));
            first.push_back(Us(t1, t2));
        }
        std::printf(
            "heavy, first picture of a new layout (static figures rendered): %.1f us (%.0fx the fill)\n",
            Median(first), Median(first) / Median(fill));
    }

    // Saving the heavy picture in each format the save command writes.
    QTemporaryDir dir;
    const auto scans = Scans(kHeavy);
    Compose(picture, bar, *scans[0], false);
    for (const char* format : {"JPEG", "BMP", "PNG"}) {
        const QString name =
            dir.filePath(QStringLiteral("20240105.") + QString::fromLatin1(format).toLower());
        std::vector<double> fill, save;
        qint64 bytes = 0;
        for (int round = 0; round < 21; ++round) {
            QImage filled = NewPicture(kW, kH);
            auto t0 = Clock::now();
            filled.fill(0xFFFFFFFF);
            auto t1 = Clock::now();
            const SaveOutcome out = SaveWindowPicture(picture, name);
            auto t2 = Clock::now();
            if (!out.ok) std::printf("save failed: %s\n", qPrintable(out.error));
            fill.push_back(Us(t0, t1));
            save.push_back(Us(t1, t2));
            bytes = QFileInfo(name).size();
        }
        std::printf("%s save of the heavy picture: %.1f us (%.0fx the fill), %lld bytes\n", format,
                    Median(save), Median(save) / Median(fill), static_cast<long long>(bytes));
    }

    // The model: bars appended per second, against appending to a plain vector.
    std::vector<double> model, plain;
    for (int round = 0; round < 31; ++round) {
        auto t0 = Clock::now();
        auto frame = MakeScan(9, 9, 128, round);
        benchmark::DoNotOptimize(frame.get());
        auto t1 = Clock::now();
        std::vector<int> v;
        v.reserve(18 * 128);
        unsigned x = 1;
        for (int i = 0; i < 18 * 128; ++i) v.push_back(int((x = x * 1103515245u + 12345u) >> 8));
        benchmark::DoNotOptimize(v.data());
        auto t2 = Clock::now();
        model.push_back(Us(t0, t1));
        plain.push_back(Us(t1, t2));
    }
    const double m = Median(model);
    std::printf(
        "model: heavy scan (18 boards, 2304 bars) %.1f us = %.1f million bars/s; a plain vector %.1f us\n", m,
        2304.0 / m, Median(plain));
}

}  // namespace

int main(int argc, char** argv) {
    // The screen the window is sized from on site, also when the platform is named offscreen outright.
    CSiteScreen site;
    QApplication app(argc, argv);
    CSiteScreen::Check("chart_bench");
    // --layouts [--rounds N] [NAME...]: the redraw layout by layout alone; with names ("9+9 x 128"), only
    // those layouts, and with more rounds than the 401 a median needs: a profile of the heavy ones without
    // the light ones' samples.
    if (argc > 1 && std::strcmp(argv[1], "--layouts") == 0) {
        int first = 2, rounds = 401;
        if (argc > 3 && std::strcmp(argv[2], "--rounds") == 0) {
            rounds = std::max(std::atoi(argv[3]), 1);
            first = 4;
        }
        PrintLayoutRatios(std::vector<std::string>(argv + first, argv + argc), rounds);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintLayoutRatios();
    PrintWindowRatios();
    PrintRatios();
    return 0;
}
