// The start-up window picture: a 1440 x 720 picture with the toolbar's background and the "Save Picture"
// button, composed on every press, click and scan. Baseline: filling a picture of the same size white.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/SiteScreen.h"
#include "draw/DrawHelpers.h"
#include "toolbar/VirToolBar.h"

namespace {

constexpr int kW = 1440, kH = 720;

struct StartupBar : CVirToolBar {
    StartupBar() {
        m_rcHost = VRect{320, 180, 320 + kW, 180 + kH};
        AddButton(this, QStringLiteral("Save Picture"), 9, VRect{10, 2, 80, 30});
    }
};

QImage ComposeStartup(StartupBar& bar) {
    QImage picture = NewPicture(kW, kH);
    QPainter g(&picture);
    bar.DrawButtons(g);
    return picture;
}

void BM_FillWhite(benchmark::State& state) {
    QImage picture = NewPicture(kW, kH);
    for (auto _ : state) {
        picture.fill(0xFFFFFFFF);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_FillWhite)->Unit(benchmark::kMicrosecond);

void BM_ComposeStartupPicture(benchmark::State& state) {
    StartupBar bar;
    for (auto _ : state) {
        QImage picture = ComposeStartup(bar);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_ComposeStartupPicture)->Unit(benchmark::kMicrosecond);

// Medians of interleaved rounds, so that both figures see the same machine load.
void PrintRatio() {
    using Clock = std::chrono::steady_clock;
    StartupBar bar;
    QImage filled = NewPicture(kW, kH);
    ComposeStartup(bar);  // warm the glyph and font caches as a running tool has them
    std::vector<double> fill, compose;
    for (int round = 0; round < 201; ++round) {
        auto t0 = Clock::now();
        filled.fill(0xFFFFFFFF);
        benchmark::DoNotOptimize(filled.constBits());
        auto t1 = Clock::now();
        QImage picture = ComposeStartup(bar);
        benchmark::DoNotOptimize(picture.constBits());
        auto t2 = Clock::now();
        fill.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        compose.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double f = median(fill), c = median(compose);
    std::printf(
        "start-up picture %dx%d: median %.1f us per picture; white fill %.1f us; ratio %.2fx the fill\n", kW,
        kH, c, f, c / f);
}

}  // namespace

int main(int argc, char** argv) {
    CSiteScreen site;
    QGuiApplication app(argc, argv);
    CSiteScreen::Check("startup_picture_bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio();
    return 0;
}
