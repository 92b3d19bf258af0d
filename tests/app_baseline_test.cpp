// The window with an earlier check's outline over its chart (--baseline) and without it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <map>

#include "app/VireskanDlg.h"
#include "chart/BaselineOutline.h"
#include "model/SignalModel.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"

namespace {

// A frame that sends one scan and then nothing for an hour, so every picture shows the same scan.
std::unique_ptr<CSimulatedTransport> OneScanFrame() {
    SimFrameConfig frame;
    frame.scanIntervalMs = 3600000;
    return std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{frame});
}

bool WaitForScan(CVireskanDlg& dlg) {
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const CSignalFrame* frame = dlg.Link().SignalFrame();
        if (frame && frame->IsComplete()) return true;
    }
    return false;
}

TEST(WindowBaseline, OutlineOnlyWithTheOptionAndTheSamePixelsWithout) {
    CVireskanDlg dlg(OneScanFrame(), true);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_TRUE(WaitForScan(dlg));
    dlg.Redraw();
    const QImage without = dlg.Picture().copy();

    // The baseline: every channel of X board 0 at full scale, Y board 0's first channel at 50 %.
    ChartBaseline baseline;
    const CSignalFrame& frame = *dlg.Link().SignalFrame();
    baseline.shares[{0, 0}] = std::vector<double>(frame.m_arrXBoards[0]->m_arrBars.size(), 1.0);
    baseline.shares[{1, 0}] = {0.5};
    dlg.SetBaseline(baseline);
    dlg.Redraw();
    const QImage with = dlg.Picture().copy();
    ASSERT_EQ(with.size(), without.size());

    const qreal dpr = with.devicePixelRatio();
    const VRect x0 = frame.m_arrXBoards[0]->m_rect;
    int inX0 = 0, elsewhere = 0, notOrange = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) == without.pixel(x, y)) continue;
            if (with.pixel(x, y) != QRgb(kBaselineOutlineArgb)) ++notOrange;
            const int lx = int(x / dpr), ly = int(y / dpr);
            (lx >= x0.left && lx < x0.right && ly >= x0.top && ly < x0.bottom ? inX0 : elsewhere)++;
        }
    }
    EXPECT_EQ(notOrange, 0);
    // A full-scale line over each of X0's slots (most of them boxed down to their bars), and one short
    // line on Y0.
    EXPECT_GT(inX0, int(frame.m_arrXBoards[0]->m_arrBars.size()));
    EXPECT_GT(elsewhere, 0);
    EXPECT_LT(elsewhere, inX0);

    // Without a baseline again: exactly the picture it had.
    dlg.SetBaseline(std::nullopt);
    dlg.Redraw();
    EXPECT_EQ(dlg.Picture(), without);
    dlg.DestroyWindow();
}

// A board the baseline had and the live frame does not announce, and channels past a live board's last:
// named in a note above the boards, in the outline's colour; nothing there without them.
TEST(WindowBaseline, WhatTheLiveFrameLacksIsNamed) {
    CVireskanDlg dlg(OneScanFrame(), true);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_TRUE(WaitForScan(dlg));
    const CSignalFrame& frame = *dlg.Link().SignalFrame();
    const size_t channels = frame.m_arrXBoards[0]->m_arrBars.size();
    const int xBoards = frame.m_nXBoards;
    // Orange pixels in the strip above the boards, where the note goes.
    auto noteInk = [&](const QImage& picture) {
        const qreal dpr = picture.devicePixelRatio();
        const VRect& a = frame.m_rcArea;
        int n = 0;
        for (int y = int(a.top * dpr); y < int((a.top + 20) * dpr); ++y)
            for (int x = int(a.left * dpr); x < int(a.right * dpr); ++x)
                n += picture.pixel(x, y) == QRgb(kBaselineOutlineArgb);
        return n;
    };
    struct Case {
        const char* name;
        std::map<std::pair<int, int>, std::vector<double>> shares;
        bool marked;
    };
    const Case cases[] = {
        {"the boards the frame has", {{{0, 0}, std::vector<double>(channels, 0.5)}}, false},
        {"a board past the announced ones",
         {{{0, 0}, std::vector<double>(channels, 0.5)}, {{0, xBoards}, {0.5, 0.5}}},
         true},
        {"channels past X0's last", {{{0, 0}, std::vector<double>(channels + 3, 0.5)}}, true},
    };
    for (const Case& c : cases) {
        ChartBaseline baseline;
        baseline.shares = c.shares;
        dlg.SetBaseline(baseline);
        dlg.Redraw();
        EXPECT_EQ(noteInk(dlg.Picture()) > 0, c.marked) << c.name;
    }
    dlg.DestroyWindow();
}

}  // namespace
