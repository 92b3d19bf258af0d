#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QResizeEvent>
#include <QScreen>
#include <QTest>
#include <memory>

#include "app/VireskanDlg.h"
#include "chart/BaselineOutline.h"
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
    bool holdSize = false;  // keeps a size given, as a window manager may

  protected:
    void resizeEvent(QResizeEvent* event) override {
        if (holdSize)
            QWidget::resizeEvent(event);
        else
            CVireskanDlg::resizeEvent(event);
    }
};

// A frame that sends one scan, then nothing for an hour: the chart holds still.
SimFrameConfig StillFrame() {
    SimFrameConfig frame;
    frame.scanIntervalMs = 3600000;
    return frame;
}

// The window shown with the still frame's scan composed, and the idle base made.
void ShowTheStillScan(PresentedDlg& dlg) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() == 1; }, 20000));
    QTest::qWait(50);  // the scan's compose and the idle base are through
}

// The window's pixels as the screen shows them, against the picture it composed (a window larger than
// its picture: at its top left).
::testing::AssertionResult ShowsItsPicture(PresentedDlg& dlg) {
    const QImage picture = dlg.Picture().convertToFormat(QImage::Format_RGB32);
    QImage shown = QGuiApplication::primaryScreen()
                       ->grabWindow(dlg.winId())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32);
    if (dlg.size() != picture.size() / dlg.devicePixelRatioF()) shown = shown.copy(picture.rect());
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

// Scans and the toolbar's changes, the window compared with its picture after each.
void ShowsEveryStep(PresentedDlg& dlg) {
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
}

// An opaque window keeps its picture in its backing store and only flushes it; a translucent one (whose
// store has alpha) keeps it apart and copies it there. Either shows the whole picture.
TEST(PresentTest, TheWindowShowsTheWholePictureAfterPaintingOnlyChanges) {
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        ResetDeviceInfo();
        SimFrameConfig frame;  // the heavy frame at full speed, as the soak runs it
        frame.xBoards = 9;
        frame.yBoards = 9;
        frame.channelsPerBoard = 128;
        frame.scanIntervalMs = 1;
        frame.reportsPerSecond = 8000;
        PresentedDlg dlg(frame);
        dlg.setAttribute(Qt::WA_TranslucentBackground, translucent);
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        ShowsEveryStep(dlg);
        EXPECT_EQ(dlg.KeepsPictureInStore(), !translucent);
        dlg.DestroyWindow();
    }
}

// A window whose backing store Qt remakes (a resize; hidden and shown again) shows the whole picture, not
// what the old store held or nothing; what Picture() gives, and Save Picture saves, is that picture too.
TEST(PresentTest, AStoreRemadeShowsTheWholePicture) {
    ResetDeviceInfo();
    PresentedDlg dlg(StillFrame());
    ShowTheStillScan(dlg);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dlg.KeepsPictureInStore());
    QImage picture = dlg.Picture().copy();
    const QSize fixed = dlg.size();

    struct Row {
        const char* what;
        std::function<void()> act;
        bool changesPicture;
    };
    const Row rows[] = {
        {"made larger: a new store with longer rows",
         [&] {
             dlg.holdSize = true;
             dlg.setMinimumSize(0, 0);
             dlg.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
             dlg.resize(fixed + QSize(120, 40));
             ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.size() == fixed + QSize(120, 40); }, 5000));
         },
         false},
        {"a redraw there", [&] { dlg.Redraw(); }, false},
        {"its size back", [&] { dlg.resize(fixed); }, false},
        {"hidden, its picture asked for", [&] { dlg.hide(); }, false},
        {"changed while hidden",
         [&] {
             dlg.AddButton(&dlg, QStringLiteral("Extra"), 77, VRect{100, 2, 170, 30});
             dlg.Redraw();
         },
         true},
        {"shown again", [&] { dlg.show(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        QTest::qWait(50);
        if (row.changesPicture) {
            EXPECT_NE(dlg.Picture(), picture);
            picture = dlg.Picture().copy();
        }
        EXPECT_EQ(dlg.Picture(), picture);
        EXPECT_EQ(dlg.KeepsPictureInStore(), dlg.isVisible());
        if (dlg.isVisible()) {
            EXPECT_TRUE(ShowsItsPicture(dlg));
        }
    }
    dlg.DestroyWindow();
}

// A paint the system asks for shows the state of that moment. It composes only when something the picture
// is made from changed since the last compose; each row changes one such thing without a redraw, then asks
// for a paint: the window must show what a redraw now would compose, not the picture from before.
TEST(PresentTest, APaintAfterAChangeWithoutRedrawShowsTheChange) {
    ResetDeviceInfo();
    PresentedDlg dlg(StillFrame());
    ShowTheStillScan(dlg);
    if (HasFatalFailure()) return;

    struct Row {
        const char* what;
        std::function<void()> change;
    };
    const Row rows[] = {
        {"the frame's facts (the information line)",
         [] {
             DeviceFacts facts = DeviceInfo;
             facts.nSerialNumber = 54321;
             PublishDeviceFacts(facts);
         }},
        {"a baseline outline",
         [&] {
             ChartBaseline baseline;
             baseline.shares[{0, 0}] = std::vector<double>(64, 1.0);
             dlg.SetBaseline(baseline);
         }},
        {"another baseline in its place",
         [&] {
             ChartBaseline baseline;
             baseline.shares[{1, 0}] = std::vector<double>(64, 0.5);
             dlg.SetBaseline(baseline);
         }},
        {"a toolbar button",
         [&] {
             dlg.AddButton(&dlg, QStringLiteral("Extra"), 77, VRect{100, 2, 170, 30});
         }},
        {"the start-up period over and no scan for more than a second (\"Waiting for data\")",
         [&] {
             dlg.m_bStartupDone = 1;  // without the overlay's timer, which would redraw by itself
             QTest::qWait(1200);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QImage before = dlg.Picture().copy();
        row.change();
        dlg.repaint();  // as the system asks: not a presentation of the window's own
        const QImage painted = dlg.Picture().copy();
        EXPECT_TRUE(ShowsItsPicture(dlg));
        dlg.Redraw();
        EXPECT_EQ(painted, dlg.Picture());
        EXPECT_NE(painted, before);
    }
    // Nothing changed since: the paint shows the same picture.
    const QImage before = dlg.Picture().copy();
    dlg.repaint();
    EXPECT_EQ(dlg.Picture(), before);
    dlg.DestroyWindow();
}

// On a screen of two device pixels a logical one the store is left to Qt's painter: the picture is kept
// apart and copied, and the window still shows all of it. In a process of its own: the scale is the
// application's, set before it starts.
TEST(PresentTest, AScaledScreenKeepsThePictureApart) {
    if (qEnvironmentVariableIsSet("VIRESKAN_SCALED_CHILD")) {
        ResetDeviceInfo();
        PresentedDlg dlg(StillFrame());
        ShowTheStillScan(dlg);
        if (HasFatalFailure()) return;
        EXPECT_EQ(dlg.devicePixelRatioF(), 2.0);
        EXPECT_EQ(dlg.Picture().size(), dlg.size() * 2);
        EXPECT_FALSE(dlg.KeepsPictureInStore());
        // The offscreen screen's grab is of logical pixels here: the store itself, of device pixels.
        QPaintDevice* device = dlg.backingStore()->paintDevice();
        ASSERT_EQ(device->devType(), QInternal::Image);
        const QImage picture = dlg.Picture().convertToFormat(QImage::Format_RGB32);
        QImage shown =
            static_cast<QImage*>(device)->copy(picture.rect()).convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(picture.devicePixelRatio());
        EXPECT_EQ(shown, picture);
        dlg.DestroyWindow();
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("VIRESKAN_SCALED_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PresentTest.AScaledScreenKeepsThePictureApart")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

}  // namespace
