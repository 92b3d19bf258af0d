#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <memory>
#include <thread>

#include "chart/ChartFigures.h"
#include "chart/ModelDrawing.h"
#include "chart/SignalChart.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"
#include "tests/support/FactsFixture.h"

// The information line made on another thread than the one that draws the chart (the window's start-up),
// through the text caches every thread shares.
namespace {

using InfoLineThreadTest = ChartFactsTest;

// A frame of x + y boards of 16 bars.
std::unique_ptr<CSignalFrame> Frame(int x, int y) {
    auto frame = std::make_unique<CSignalFrame>(x, y);
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, 16);
            CPCB* pcb = frame->AddBoard(board, side);
            for (int b = 0; b < 16; ++b) pcb->AddBar(500 + b * 150);
        }
    return frame;
}

// A window makes the information line's outline and stroke on another thread while its frame starts up;
// the chart that then blends them must be the picture this thread makes itself, pixel for pixel, also
// when it draws while the other thread is still at work (it waits for that stroke rather than making it
// twice).
TEST_F(InfoLineThreadTest, TheInformationLineMadeOnAnotherThreadIsThePictureMadeHere) {
    const auto frame = Frame(3, 2);
    auto draw = [&] {
        QImage img = NewPicture(DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight);
        img.fill(Qt::white);
        QPainter g(&img);
        chart_detail::DrawFrameDirect(g, *frame);
        g.end();
        return img;
    };
    auto prepareElsewhere = [] {
        return std::thread([facts = DeviceInfo] {
            PrepareInfoLineFont();
            PrepareInfoLine(facts);
        });
    };
    DeviceInfo.nSerialNumber = 987654;  // a line no other test draws
    // Made here: the kept line is another one first, so the outline is made afresh too.
    draw_detail::ClearTextCaches();
    DeviceInfo.nSerialNumber = 1;
    const QImage otherLine = draw();
    DeviceInfo.nSerialNumber = 987654;
    draw_detail::ClearTextCaches();
    const QImage here = draw();
    ASSERT_NE(here, otherLine);

    // Made on another thread before the draw.
    draw_detail::ClearTextCaches();
    DeviceInfo.nSerialNumber = 1;
    draw();
    DeviceInfo.nSerialNumber = 987654;
    draw_detail::ClearTextCaches();
    std::thread before = prepareElsewhere();
    before.join();
    EXPECT_EQ(draw(), here);

    // Drawn while the other thread makes it.
    for (int round = 0; round < 5; ++round) {
        DeviceInfo.nSerialNumber = 1;
        draw();
        DeviceInfo.nSerialNumber = 987654;
        draw_detail::ClearTextCaches();
        std::thread meanwhile = prepareElsewhere();
        EXPECT_EQ(draw(), here);
        meanwhile.join();
    }
}

}  // namespace
