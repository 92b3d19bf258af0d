#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <memory>

#include "app/VireskanDlg.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"

// The window paints only what a redraw changed; what it shows (its backing store, as the platform grabs
// it) must still be the whole picture it composed, scan after scan, through the toolbar's changes.
namespace {

class PresentedDlg : public CVireskanDlg {
  public:
    explicit PresentedDlg(SimFrameConfig frame)
        : CVireskanDlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{frame}), true) {}
    int ShowStartupMessage(const QString&, const QString&) override { return QMessageBox::No; }
    void Sleep(int) override {}
    // The site's screen: the window at its real size, where the frame's scan-to-scan noise moves bars.
    QSize ScreenSize() const override { return {1920, 1080}; }
    void Redraw() override {
        ++redraws;
        CVireskanDlg::Redraw();
    }
    int redraws = 0;
};

// The window's pixels as the screen shows them, against the picture it composed.
::testing::AssertionResult ShowsItsPicture(PresentedDlg& dlg) {
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(dlg.winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage picture = dlg.Picture().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != picture.size())
        return ::testing::AssertionFailure() << "the window shows " << shown.width() << "x" << shown.height();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (shown.pixel(x, y) != picture.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "the window shows " << std::hex << shown.pixel(x, y) << " at " << std::dec << x
                       << "," << y << ", the picture " << std::hex << picture.pixel(x, y);
    return ::testing::AssertionSuccess();
}

TEST(PresentTest, TheWindowShowsTheWholePictureAfterPaintingOnlyChanges) {
    ResetDeviceInfo();
    SimFrameConfig frame;  // the heavy frame at full speed, as the soak runs it
    frame.xBoards = 9;
    frame.yBoards = 9;
    frame.channelsPerBoard = 128;
    frame.scanIntervalMs = 1;
    frame.reportsPerSecond = 8000;
    PresentedDlg dlg(frame);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"scans", [] {}},
        {"more scans, the layout's base made", [] {}},
        {"engineering mode on", [&] { QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400)); }},
        {"a test button pressed", [&] { QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(95, 10)); }},
        {"released", [&] { QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(95, 10)); }},
        {"engineering mode off", [&] { QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400)); }},
        {"scans again", [] {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        const int before = dlg.redraws;
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.redraws >= before + 10; }, 20000));
        // Between two scans: the picture holds still while it is compared.
        ASSERT_EQ(dlg.Link().SetDeviceMode(4), 1);
        QTest::qWait(100);
        EXPECT_EQ(dlg.Picture().size(), QSize(1440, 720) * dlg.devicePixelRatioF());
        EXPECT_TRUE(ShowsItsPicture(dlg));
        ASSERT_EQ(dlg.Link().SetDeviceMode(dlg.m_bEngineeringMode ? 1 : 6), 1);
    }
    dlg.DestroyWindow();
}

}  // namespace
