#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <deque>
#include <set>

#include "app/VireskanDlg.h"
#include "chart/FindingMarks.h"
#include "device/ReportQueue.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "packaging/BuildInfo.h"
#include "picture/UiTexts.h"
#include "protocol/SignalReports.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"
#include "support/QtTestFiles.h"

namespace {

// The dialog with its device command, messages, waits and screen chosen by the test, every call recorded.
class ScriptedDlg : public CVireskanDlg {
  public:
    explicit ScriptedDlg(std::vector<SimFrameConfig> frames = {})
        : CVireskanDlg(std::make_unique<CSimulatedTransport>(std::move(frames))) {}

    int SetDeviceMode(int mode) override {
        calls.push_back(mode);
        log.push_back("mode " + std::to_string(mode));
        if (passThrough) return CVireskanDlg::SetDeviceMode(mode);
        if (results.empty()) return 1;
        const int r = results.front();
        results.pop_front();
        return r;
    }
    int ShowStartupMessage(const QString& caption, const QString& text) override {
        messages.push_back(caption + "|" + text);
        return realMessages ? CVireskanDlg::ShowStartupMessage(caption, text) : answer;
    }
    void Sleep(int ms) override { sleeps.push_back(ms); }
    QSize ScreenSize() const override { return screen; }
    void SavePictureCommand() override {
        log.push_back("save");
        if (realSave) CVireskanDlg::SavePictureCommand();
    }
    void Redraw() override {
        log.push_back("redraw");
        redrawn.push_back({Link().CompleteScans(), Link().AtCompleteScan()});
        CVireskanDlg::Redraw();
    }
    void OnButtonCommand(int id) override {
        log.push_back("command " + std::to_string(id));
        CVireskanDlg::OnButtonCommand(id);
    }
    void FireStartupTimer() { OnTimer(); }
    std::vector<int> ButtonIds() const {
        std::vector<int> ids;
        for (const auto& b : m_arrButtons) ids.push_back(b->m_nID);
        return ids;
    }
    const CVirButton* Button(int id) const {
        for (const auto& b : m_arrButtons)
            if (b->m_nID == id) return b.get();
        return nullptr;
    }
    void Clear() {
        calls.clear();
        log.clear();
        sleeps.clear();
    }

    bool passThrough = false;
    bool realSave = false;      // the real save dialog and questions instead of only noting the command
    bool realMessages = false;  // the real start-up message box instead of the scripted answer
    std::deque<int> results;
    std::vector<int> calls;
    std::vector<std::string> log;
    std::vector<QString> messages;
    std::vector<int> sleeps;
    struct Redrawn {
        uint64_t scans;  // complete scans applied when the picture was composed
        bool atCompleteScan;
    };
    std::vector<Redrawn> redrawn;
    int answer = QMessageBox::No;
    QSize screen{1920, 1080};
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetDeviceInfo(); }
    void TearDown() override { ResetDeviceInfo(); }
};

QRgb PixelAt(const QImage& picture, int x, int y) { return picture.pixel(x, y); }

// A translucent fill of the given colour and alpha over white, as the picture should show it.
::testing::AssertionResult FillOverWhite(const QImage& picture, int x, int y, QRgb colour, int alpha) {
    const QRgb got = picture.pixel(x, y);
    auto expect = [&](int c) { return (c * alpha + 255 * (255 - alpha) + 127) / 255; };
    const int want[3] = {expect(qRed(colour)), expect(qGreen(colour)), expect(qBlue(colour))};
    const int have[3] = {qRed(got), qGreen(got), qBlue(got)};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(want[i] - have[i]) > 1)
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", expected about "
                   << want[0] << "," << want[1] << "," << want[2];
    }
    return ::testing::AssertionSuccess();
}

// Plays the engineer at the modal windows a command opens: each step acts on the next modal window that
// shows, in order. Steps left over, or a modal window with no step left, are faults of the test's script.
class ModalScript {
  public:
    using Step = std::function<void(QWidget* modal)>;
    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    size_t StepsRun() const { return m_next; }
    size_t Steps() const { return m_steps.size(); }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_current) return;
        m_current = modal;
        if (m_next >= m_steps.size()) {
            ADD_FAILURE() << "an unexpected modal window: " << modal->metaObject()->className() << " "
                          << modal->windowTitle().toStdString();
            modal->close();
            return;
        }
        m_steps[m_next++](modal);
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    QPointer<QWidget> m_current;  // a window destroyed meanwhile counts as new even at the same address
    QTimer m_timer;
};

}  // namespace

TEST_F(DialogTest, PlacedFromTheScreenAndSizeStored) {
    struct Case {
        QSize screen;
        QRect geometry;
    };
    const Case cases[] = {{{1920, 1080}, {320, 180, 1440, 720}}, {{1366, 768}, {227, 128, 1025, 512}}};
    for (const Case& c : cases) {
        ResetDeviceInfo();
        ScriptedDlg dlg;
        dlg.screen = c.screen;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.geometry(), c.geometry);
        EXPECT_EQ(DeviceInfo.nWindowWidth, c.geometry.width());
        EXPECT_EQ(DeviceInfo.nWindowHeight, c.geometry.height());
        EXPECT_EQ(dlg.Picture().size(), c.geometry.size() * dlg.devicePixelRatioF());
        EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << "the window cannot be resized";
    }
}

TEST_F(DialogTest, TheWindowKeepsItsSize) {
    struct Case {
        const char* name;
        std::function<void(ScriptedDlg&)> request;
    };
    const Case cases[] = {
        {"the program resizes", [](ScriptedDlg& d) { d.resize(1900, 1000); }},
        // What a window manager that ignores the size hints does: the native window takes the new size.
        {"the window manager resizes", [](ScriptedDlg& d) { d.windowHandle()->resize(1900, 1000); }},
        {"the window manager shrinks", [](ScriptedDlg& d) { d.windowHandle()->resize(700, 300); }},
        {"maximize", [](ScriptedDlg& d) { d.showMaximized(); }},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        ScriptedDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg)) << c.name;
        c.request(dlg);
        // The size comes back through the event loop; a loaded machine takes longer than an idle one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.size() == QSize(1440, 720); }, 5000)) << c.name;
        EXPECT_EQ(dlg.size(), QSize(1440, 720)) << c.name;
        dlg.Redraw();
        EXPECT_EQ(dlg.Picture().size(), QSize(1440, 720) * dlg.devicePixelRatioF()) << c.name;
        EXPECT_EQ(DeviceInfo.nWindowWidth, 1440) << c.name;
    }
}

TEST_F(DialogTest, StartupCheck) {
    const QString noFrame = "Warning|Device not connected, Please connect device first!";
    const QString unsupported =
        "Warning|This device is not J4 series whiteboard. The software dose not support!";
    struct Case {
        std::deque<int> results;
        std::vector<int> calls;
        QString message;  // empty: none
    };
    const Case cases[] = {
        {{1}, {6}, {}},
        {{2}, {6}, unsupported},
        {{0, 1}, {6, 1}, {}},
        {{0, 0}, {6, 1}, noFrame},
        {{0, 2}, {6, 1}, unsupported},
    };
    for (const Case& c : cases) {
        ScriptedDlg dlg;
        dlg.results = c.results;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.calls, c.calls);
        EXPECT_EQ(dlg.ButtonIds(), std::vector<int>{9});
        EXPECT_EQ(dlg.m_bStartupDone, 0);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(dlg.messages.empty());
            EXPECT_TRUE(dlg.StartupTimerActive());
            EXPECT_EQ(dlg.StartupTimerInterval(), 4000);
            dlg.FireStartupTimer();
            EXPECT_EQ(dlg.m_bStartupDone, 1);
            EXPECT_FALSE(dlg.StartupTimerActive()) << "timer 1 fires once";
        } else {
            ASSERT_EQ(dlg.messages.size(), 1u);
            EXPECT_EQ(dlg.messages[0], c.message);
            EXPECT_FALSE(dlg.StartupTimerActive()) << "no timer after a failed check";
            EXPECT_FALSE(dlg.IsDestroyed()) << "No keeps the window open";
        }
    }
}

// The search found only a frame it was not allowed to open: the message names the node and the cure.
TEST_F(DialogTest, StartupCheckTellsAFrameThatMayNotBeOpened) {
    SimFrameConfig denied;
    denied.openDenied = true;
    ScriptedDlg dlg({denied});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.calls, (std::vector<int>{6, 1}));
    ASSERT_EQ(dlg.messages.size(), 1u);
    const bool chinese = UsesChineseTexts(QLocale::system());
    const QString node = QString::fromStdString(CSimulatedTransport::PathOf(0));
    EXPECT_EQ(dlg.messages[0], TextsFor(chinese).warningCaption + "|" + NoAccessMessage(chinese, node));
    EXPECT_TRUE(dlg.messages[0].contains(node));
    EXPECT_TRUE(dlg.messages[0].contains(QString::fromLatin1(buildinfo::kUdevRulePath)));
    EXPECT_TRUE(dlg.messages[0].contains("sudo udevadm control --reload"));
    EXPECT_FALSE(dlg.messages[0].contains(TextsFor(chinese).noFrame));
    EXPECT_FALSE(dlg.StartupTimerActive());
}

TEST_F(DialogTest, YesInTheStartupMessageRunsTheCloseSequence) {
    ScriptedDlg dlg;
    dlg.results = {0, 0, 0, 1};  // no frame twice; then mode 4 fails once and is retried
    dlg.answer = QMessageBox::Yes;
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.calls, (std::vector<int>{6, 1, 4, 4}));
    EXPECT_TRUE(dlg.IsDestroyed());
    EXPECT_EQ(dlg.sleeps, std::vector<int>{200});
}

TEST_F(DialogTest, TheStartupMessageTakesOnlyYesOrNo) {
    // What the engineer does at the message; the dialog must end exactly when the answer is Yes.
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool ends;
    };
    const Case cases[] = {
        {"Enter", [](QMessageBox& b) { QTest::keyClick(b.focusWidget(), Qt::Key_Return); }, true},
        {"Yes", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
        {"No", [](QMessageBox& b) { b.button(QMessageBox::No)->click(); }, false},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        ScriptedDlg dlg;
        dlg.results = {0, 0, 0, 1};  // no frame; then the close sequence's mode 4
        dlg.realMessages = true;
        bool checked = false;
        ModalScript script({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            box->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(box));
            ASSERT_NE(box->focusWidget(), nullptr);
            QTest::keyClick(box->focusWidget(), Qt::Key_Escape);
            EXPECT_TRUE(box->isVisible()) << c.name << ": Esc is no answer";
            EXPECT_FALSE(box->close()) << c.name;
            box->windowHandle()->close();  // the close box, through the window system
            EXPECT_TRUE(box->isVisible()) << c.name << ": the close box is no answer";
            checked = true;
            c.answer(*box);
        }});
        EXPECT_EQ(dlg.OnInitDialog(), !c.ends) << c.name;
        EXPECT_TRUE(checked) << c.name;
        EXPECT_EQ(dlg.IsDestroyed(), c.ends) << c.name;
        EXPECT_EQ(script.StepsRun(), 1u) << c.name;
    }
}

TEST_F(DialogTest, ButtonsReactToTheMouse) {
    ScriptedDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    const CVirButton* save = dlg.Button(9);
    ASSERT_NE(save, nullptr);

    // The right and bottom edges are outside the button: a press there is a press on the background.
    dlg.Clear();
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(80, 30));
    EXPECT_EQ(save->m_nState, VBS_NORMAL);
    EXPECT_TRUE(dlg.log.empty()) << "a press on the background redraws nothing";
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(80, 30));

    // Left and top edges are inside.
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(10, 2));
    EXPECT_EQ(save->m_nState, VBS_PRESSED);
    EXPECT_EQ(dlg.log, std::vector<std::string>{"redraw"});
    EXPECT_TRUE(FillOverWhite(dlg.Picture(), 12, 4, qRgb(125, 125, 125), 150));

    // Released elsewhere: the button keeps its look and its pressed flag; no command.
    dlg.Clear();
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_EQ(save->m_nState, VBS_PRESSED);
    EXPECT_TRUE(save->m_bPressed);
    EXPECT_TRUE(dlg.log.empty());

    // A later release on it completes the click: the selected look is on screen before the command runs.
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(79, 29));
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"redraw", "command 9", "save"}));
    EXPECT_EQ(save->m_nState, VBS_SELECTED);
    EXPECT_TRUE(FillOverWhite(dlg.Picture(), 12, 4, qRgb(125, 125, 125), 200));

    // Moving over a button changes nothing and redraws nothing.
    dlg.Clear();
    QTest::mouseMove(&dlg, QPoint(40, 20));
    EXPECT_TRUE(dlg.log.empty());
}

TEST_F(DialogTest, EngineeringModeToggles) {
    ScriptedDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    struct Step {
        std::deque<int> results;
        std::vector<int> calls;
        std::vector<int> buttons;
    };
    const Step steps[] = {
        {{1, 1}, {4, 1}, {9, 1, 7, 2, 3, 8, 10}},
        {{0, 1, 0, 1}, {4, 4, 6, 6}, {9}},  // each failed command is repeated once
        {{0, 0, 1}, {4, 4, 1}, {9, 1, 7, 2, 3, 8, 10}},
    };
    bool on = false;
    for (const Step& s : steps) {
        dlg.Clear();
        dlg.results = s.results;
        QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
        on = !on;
        EXPECT_EQ(dlg.m_bEngineeringMode, on);
        EXPECT_EQ(dlg.calls, s.calls);
        EXPECT_EQ(dlg.ButtonIds(), s.buttons);
    }
    EXPECT_EQ(dlg.Button(1)->m_strText, QStringLiteral("开灯信号测试"));
    EXPECT_EQ(dlg.Button(8)->m_rect, (VRect{360, 0, 460, 30}));

    // The first test button covers the save button and takes the press; it sends mode 1.
    dlg.Clear();
    dlg.results = {1};
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(dlg.Button(1)->m_nState, VBS_SELECTED);
    EXPECT_EQ(dlg.Button(9)->m_nState, VBS_NORMAL);
    EXPECT_EQ(dlg.calls, std::vector<int>{1});

    // The other test buttons only change their look.
    for (int id : {7, 2, 3, 8}) {
        dlg.Clear();
        const CVirButton* b = dlg.Button(id);
        QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(b->m_rect.left + 5, 10));
        EXPECT_EQ(b->m_nState, VBS_SELECTED);
        EXPECT_TRUE(dlg.calls.empty()) << id;
    }
}

// The toggle's buttons are in the very next picture, whether or not a frame sends scans that redraw.
// The board view of a heavy frame (9 + 9 boards of 128 channels, every level at 80 % of full scale):
// the picture shown holds the chosen board over the whole chart area, every bar of it at the view's
// pitch, as the newest whole scan has them.
static void ExpectBoardAlone(ScriptedDlg& dlg, BoardChoice choice, const QImage& picture) {
    const CSignalFrame* scan = dlg.Link().LastCompleteScan();
    ASSERT_NE(scan, nullptr);
    const auto view = BoardViewFrame(*scan, choice);
    ASSERT_NE(view, nullptr);
    const CPCB& board = *(choice.side == 0 ? view->m_arrXBoards : view->m_arrYBoards).front();
    const auto [l, t, r, b] = board.m_rect;
    EXPECT_GT(board.m_rect.Width(), scan->m_rcArea.Width() - 60) << "over the whole chart area";
    ASSERT_EQ(board.m_arrBars.size(), 128u);
    const QRgb own = choice.side == 0 ? 0xFF008000 : 0xFF0000FF;
    EXPECT_EQ(picture.pixel(l, (t + b) / 2), own) << "the board's border at the view's left";
    EXPECT_EQ(picture.pixel(r, (t + b) / 2), own) << "and at its right";
    std::vector<int> lines;
    for (double f : {0.8, 0.3, 0.25}) lines.push_back(b - int(double(b - t - 40) * f) - 20);
    auto offLine = [&](int y) {
        while (std::find(lines.begin(), lines.end(), y) != lines.end()) ++y;
        return y;
    };
    for (size_t i = 0; i < board.m_arrBars.size(); ++i) {
        SCOPED_TRACE(i);
        const CAD& bar = board.m_arrBars[i];
        const VRect& s = bar.m_rcSlot;
        ASSERT_GE(s.Width(), 8) << "bars at a readable width";
        const int in = offLine((bar.m_rcBar.top + s.bottom) / 2),
                  above = offLine((s.top + bar.m_rcBar.top) / 2);
        for (int x = s.left + 1; x < s.right; ++x) {
            ASSERT_EQ(picture.pixel(x, in), own) << "the bar at x " << x;
            ASSERT_EQ(picture.pixel(x, above), 0xFFFFFFFFu) << "above the bar at x " << x;
        }
        ASSERT_EQ(picture.pixel(s.left, above), own) << "the slot's side";
    }
}

// A left double-click on a board's chart shows that board alone, live; another double-click, or a click on
// its close mark, brings all boards back; the engineering mode's gesture works as before meanwhile.
TEST_F(DialogTest, ABoardSeenAlone) {
    SimFrameConfig heavy;
    heavy.xBoards = 9;
    heavy.yBoards = 9;
    heavy.channelsPerBoard = 128;
    heavy.scanIntervalMs = 20;
    heavy.profile = "flat";
    ScriptedDlg dlg({heavy});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000));
    ASSERT_FALSE(dlg.BoardView().has_value());
    const CSignalFrame* scan = dlg.Link().LastCompleteScan();
    const VRect x4 = scan->m_arrXBoards[4]->m_rect, y7 = scan->m_arrYBoards[7]->m_rect;
    const QPoint onX4((x4.left + x4.right) / 2, (x4.top + x4.bottom) / 2);
    EXPECT_EQ(dlg.Picture().pixel(x4.left, onX4.y()), 0xFF008000u) << "all boards: X board 5's border";

    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, onX4);
    ASSERT_EQ(dlg.BoardView(), (BoardChoice{0, 4}));
    ExpectBoardAlone(dlg, {0, 4}, dlg.Picture());
    // Live: newer scans are composed into the view.
    const uint64_t shown = dlg.redrawn.back().scans;
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.redrawn.back().scans >= shown + 2; }, 10000));
    ExpectBoardAlone(dlg, {0, 4}, dlg.Picture());

    // The pointer over a channel: its level at the board's top left.
    const auto view = BoardViewFrame(*dlg.Link().LastCompleteScan(), {0, 4});
    const CPCB& board = *view->m_arrXBoards.front();
    const VRect readout{board.m_rect.left + 8, board.m_rect.top + 1, board.m_rect.left + 400,
                        board.m_rect.top + 20};
    const QImage before = dlg.Picture().copy(readout.left, readout.top, readout.Width(), readout.Height());
    const VRect& slot = board.m_arrBars[20].m_rcSlot;
    QTest::mouseMove(&dlg, QPoint(slot.left + 2, slot.bottom - 5));
    EXPECT_NE(dlg.Picture().copy(readout.left, readout.top, readout.Width(), readout.Height()), before);

    // The engineering mode's gesture: its buttons come and go, the board stays alone.
    QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
    EXPECT_TRUE(dlg.m_bEngineeringMode);
    EXPECT_EQ(dlg.ButtonIds().size(), 7u) << "the save button, the five test buttons and the findings switch";
    EXPECT_EQ(dlg.BoardView(), (BoardChoice{0, 4}));
    QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
    EXPECT_FALSE(dlg.m_bEngineeringMode);
    ExpectBoardAlone(dlg, {0, 4}, dlg.Picture());

    // A second double-click anywhere on the chart: all boards again.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(700, 400));
    EXPECT_FALSE(dlg.BoardView().has_value());
    EXPECT_EQ(dlg.Picture().pixel(x4.left, onX4.y()), 0xFF008000u);
    EXPECT_EQ(dlg.Picture().pixel(y7.left, (y7.top + y7.bottom) / 2), 0xFF0000FFu) << "Y board 8's border";

    // A Y board, left through its close mark.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint((y7.left + y7.right) / 2, (y7.top + y7.bottom) / 2));
    ASSERT_EQ(dlg.BoardView(), (BoardChoice{1, 7}));
    ExpectBoardAlone(dlg, {1, 7}, dlg.Picture());
    const VRect mark = CloseMarkOf(*BoardViewFrame(*dlg.Link().LastCompleteScan(), {1, 7}));
    const QPoint onMark((mark.left + mark.right) / 2, (mark.top + mark.bottom) / 2);
    const QPoint markEdge(mark.left, onMark.y());
    EXPECT_EQ(dlg.Picture().pixel(markEdge), 0xFFFF0000u) << "the close mark's box";
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, onMark);
    EXPECT_FALSE(dlg.BoardView().has_value());
    EXPECT_NE(dlg.Picture().pixel(markEdge), 0xFFFF0000u);
    // A double-click off every board (the toolbar's row) changes nothing.
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(700, 10));
    EXPECT_FALSE(dlg.BoardView().has_value());
}

TEST_F(DialogTest, EngineeringModeShowsItsButtonsAtOnce) {
    // A point of each test button that no other button covers (the first one covers the save button).
    const QPoint testButtons[] = {{85, 4}, {95, 4}, {185, 4}, {275, 4}, {365, 4}};
    struct Case {
        const char* name;
        bool frame;
    };
    for (const Case& c : {Case{"without a frame", false}, Case{"with a frame", true}}) {
        ResetDeviceInfo();
        std::vector<SimFrameConfig> frames;
        if (c.frame) frames.push_back(SimFrameConfig{});
        ScriptedDlg dlg(frames);
        dlg.passThrough = true;  // no frame: the start-up message is answered No
        ASSERT_TRUE(dlg.OnInitDialog()) << c.name;
        ASSERT_EQ(dlg.messages.size(), c.frame ? 0u : 1u) << c.name;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg)) << c.name;

        QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
        ASSERT_TRUE(dlg.m_bEngineeringMode) << c.name;
        for (const QPoint& p : testButtons)
            EXPECT_TRUE(FillOverWhite(dlg.Picture(), p.x(), p.y(), qRgb(10, 225, 225), 120))
                << c.name << ": the test button at x " << p.x();

        QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
        ASSERT_FALSE(dlg.m_bEngineeringMode) << c.name;
        EXPECT_TRUE(FillOverWhite(dlg.Picture(), 12, 4, qRgb(10, 225, 225), 120))
            << c.name << ": save is back";
        for (const QPoint& p : {QPoint(85, 4), QPoint(185, 4), QPoint(365, 4)})
            EXPECT_EQ(dlg.Picture().pixel(p), qRgb(255, 255, 255))
                << c.name << ": the test buttons went, x " << p.x();
    }
}

TEST_F(DialogTest, PictureIsWhiteWithABlueFrame) {
    ScriptedDlg dlg;
    dlg.OnInitDialog();
    const QImage& p = dlg.Picture();
    ASSERT_FALSE(p.isNull());
    const int w = p.width(), h = p.height();
    EXPECT_EQ(PixelAt(p, 0, h / 2), qRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(p, w - 1, h / 2), qRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(p, w / 2, h - 1), qRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(p, w - 2, h / 2), qRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(p, w / 2, h - 2), qRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(p, w / 2, 0), qRgb(0, 0, 255));
    EXPECT_EQ(PixelAt(p, 1, h / 2), qRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(p, w / 2, h / 2), qRgb(255, 255, 255));
    EXPECT_TRUE(FillOverWhite(p, 12, 4, qRgb(10, 225, 225), 120)) << "the save button in its normal look";
}

namespace {
// Each way of ending the window, run inside the real modal run.
struct Ending {
    const char* name;
    std::function<void(ScriptedDlg&)> act;
    int sequences;  // close sequences that run: the close box's own, then the one at the end of the run
};
}  // namespace

TEST_F(DialogTest, EveryWayOfClosingRunsTheCloseSequence) {
    auto key = [](int k) { return [k](ScriptedDlg& d) { QTest::keyClick(&d, static_cast<Qt::Key>(k)); }; };
    const Ending endings[] = {
        {"close box", [](ScriptedDlg& d) { d.close(); }, 2},
        {"Escape", key(Qt::Key_Escape), 1},
        {"Return", key(Qt::Key_Return), 1},
        {"Enter", key(Qt::Key_Enter), 1},
    };
    for (const Ending& e : endings) {
        ResetDeviceInfo();
        ScriptedDlg dlg({SimFrameConfig{}});
        dlg.passThrough = true;
        QTimer::singleShot(50, &dlg, [&] {
            ASSERT_EQ(dlg.Link().Mode(), 6) << "the simulated frame is in its signal mode";
            EXPECT_TRUE(dlg.Link().ReaderStarted());
            dlg.Clear();
            e.act(dlg);
        });
        dlg.DoModal();
        EXPECT_TRUE(dlg.IsDestroyed()) << e.name;
        std::vector<int> expected;
        for (int i = 0; i < e.sequences; ++i) expected.push_back(4);
        EXPECT_EQ(dlg.calls, expected) << e.name;
        EXPECT_EQ(dlg.Link().Mode(), 4) << e.name;
        EXPECT_EQ(dlg.Link().Device().m_bOpen.load(), 0) << e.name << ": the device is closed";
        EXPECT_FALSE(dlg.Link().ReaderRunning()) << e.name << ": the reader thread has ended";
        const size_t waits = e.sequences == 2 ? 3u : 1u;
        EXPECT_EQ(dlg.sleeps, std::vector<int>(waits, 200)) << e.name;
    }
}

TEST_F(DialogTest, OverlaySaysWhatTheFrameIsDoing) {
    LoggedReport header;
    std::string error;
    ASSERT_TRUE(ParseReportLine("R fa ff a0 01 00 00 00 00 08", header, error)) << error;
    SimFrameConfig silent;  // announces a scan that never ends
    silent.reports = {header};
    SimFrameConfig unplugging;
    unplugging.unplugAfterReports = 200;

    struct Case {
        const char* name;
        SimFrameConfig frame;
        QString expected;
    };
    const Case cases[] = {
        {"scans flow", SimFrameConfig{}, QString()},
        {"no complete scan", silent, QStringLiteral("Waiting for data")},
        {"unplugged", unplugging, QStringLiteral("Frame unplugged")},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        ScriptedDlg dlg({c.frame});
        dlg.passThrough = true;
        dlg.OnInitDialog();
        dlg.show();
        EXPECT_TRUE(dlg.OverlayText().isEmpty()) << c.name << ": nothing during the start-up period";
        dlg.FireStartupTimer();
        if (c.expected.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000)) << c.name;
            EXPECT_TRUE(dlg.OverlayText().isEmpty()) << c.name;
            EXPECT_TRUE(dlg.ShownOverlay().isEmpty()) << c.name;
            continue;
        }
        // The window notices the change by itself and shows it, without any other event.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ShownOverlay() == c.expected; }, 10000)) << c.name;
        if (c.frame.unplugAfterReports > 0) {
            EXPECT_NE(dlg.Link().SignalFrame(), nullptr) << "the last chart stays under the message";
        }
    }
}

// A frame that scans back to back is nearly always in the middle of a scan: unplugged there, the picture
// under the message must still hold every board of the last whole scan, not the few boards of the one
// that was arriving.
TEST_F(DialogTest, UnpluggedMidScanTheLastWholeChartStays) {
    SimFrameConfig heavy;
    heavy.scanIntervalMs = 1;
    const scan::ScanShape shape = scan::ShapeOf(heavy);
    const int perScan = int(scan::ReportsPerScan(shape));
    heavy.unplugAfterReports = 40 * perScan + perScan / 3;  // within the first X boards of a scan
    ScriptedDlg dlg({heavy});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    dlg.FireStartupTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ShownOverlay() == "Frame unplugged"; }, 10000));
    // The window may still have been applying what the reader read before the unplug: once it has applied
    // the rest, the half scan is all the model holds, and an expose composes the picture afresh.
    QTest::qWait(300);
    dlg.repaint();
    ASSERT_GE(dlg.Link().CompleteScans(), 1u);
    ASSERT_NE(dlg.Link().SignalFrame(), nullptr);
    ASSERT_FALSE(dlg.Link().SignalFrame()->IsComplete()) << "the test must unplug the frame mid-scan";

    // Where each board's bars lie, from a whole scan of the same shape laid out in the same window.
    CReportStream reference;
    bool whole = false;
    for (const LoggedReport& r : scan::BuildScan(shape, ReportPath::Reader, 0))
        whole = reference.Apply(r.path, r.bytes.data(), r.bytes.size());
    ASSERT_TRUE(whole);
    const QImage& picture = dlg.Picture();
    auto boardShown = [&](const CPCB& board) {
        // The board's tallest bar, in the middle of its fill.
        const CAD& bar =
            *std::max_element(board.m_arrBars.begin(), board.m_arrBars.end(),
                              [](const CAD& a, const CAD& b) { return a.m_nLevel < b.m_nLevel; });
        const VRect& r = bar.m_rcBar;
        return picture.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) != qRgb(255, 255, 255);
    };
    for (const auto* side :
         {&reference.m_pSignalFrame->m_arrXBoards, &reference.m_pSignalFrame->m_arrYBoards})
        for (const auto& board : *side)
            EXPECT_TRUE(boardShown(*board)) << (board->m_nSide == 0 ? "X" : "Y") << board->m_nIndex
                                            << " is missing under \"Frame unplugged\"";
}

namespace {

// A save dialog step: checks the folder it opened in, types the name as the engineer would and presses
// Enter, or presses Esc when name is null.
ModalScript::Step TypeName(const QString& expectedFolder, const char* name) {
    return [expectedFolder, name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << "expected the save dialog, got " << modal->metaObject()->className();
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath().toStdString(),
                  QDir(expectedFolder).canonicalPath().toStdString());
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        if (!name) {
            QTest::keyClick(edit, Qt::Key_Escape);
            return;
        }
        edit->setText(QString::fromUtf8(name));
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// A message box step: checks its text and presses the given button.
ModalScript::Step Answer(const QString& expectedText, QMessageBox::StandardButton button) {
    return [expectedText, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << "expected a message box, got " << modal->metaObject()->className();
        EXPECT_TRUE(box->text().contains(expectedText))
            << "\"" << box->text().toStdString() << "\" does not name " << expectedText.toStdString();
        ASSERT_NE(box->button(button), nullptr);
        box->button(button)->click();
    };
}

// The save command with a home folder of its own: HOME/Pictures holds scan.jpg, and a hard link to it
// shows whether a replacement wrote into the old file or put a new one in its place.
class SaveCommandTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) m_saved.emplace_back(name, qgetenv(name));
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(".config").toUtf8());
        pictures = m_home.filePath("Pictures");
        ASSERT_TRUE(QDir().mkpath(pictures));
        scan = pictures + "/scan.jpg";
        QFile f(scan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kOld);
        f.close();
        ASSERT_EQ(::link(QFile::encodeName(scan).constData(),
                         QFile::encodeName(m_home.filePath("scan-link")).constData()),
                  0);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        DialogTest::TearDown();
    }
    // Clicks "Save Picture" and plays the script at the windows it opens.
    void Save(ScriptedDlg& dlg, std::vector<ModalScript::Step> steps) {
        ModalScript script(std::move(steps));
        QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(40, 15));
        EXPECT_EQ(script.StepsRun(), script.Steps()) << "the command ended before the script did";
    }
    QStringList PictureFiles() const { return QDir(pictures).entryList(QDir::Files | QDir::Hidden); }
    QByteArray Linked() const { return FileBytes(m_home.filePath("scan-link")); }

    static constexpr char kOld[] = "the picture saved yesterday";
    QString pictures;
    QString scan;

  private:
    QTemporaryDir m_home;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

}  // namespace

namespace {
// Whether the frame received the request of that device mode (mode 1 or 6).
bool ModeRequested(const CSimulatedTransport& sim, int mode) {
    for (const auto& e : sim.FeatureLog())
        if (e.isSet && e.bytes.size() >= 3 && e.bytes[0] == 0x10 && e.bytes[1] == mode && e.bytes[2] == 0xC0)
            return true;
    return false;
}
}  // namespace

TEST_F(DialogTest, ARepluggedFrameIsFoundAgainWithoutAGesture) {
    struct Case {
        const char* name;
        bool engineering;
        std::vector<int> calls;  // the dialog's device commands once the frame was unplugged
        int modeSent, modeNotSent;
        bool rawInput;  // a frame that refuses the streaming start: nothing reads its handle
    };
    const Case cases[] = {
        {"the start-up sequence", false, {6}, 6, 1, false},
        {"the engineering mode's command", true, {1}, 1, 6, false},
        {"the start-up sequence, raw-input path", false, {6}, 6, 1, true},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        SimFrameConfig frame;
        if (c.rawInput) {
            frame.identityForm = 1;
            frame.acceptsStreaming = false;
        }
        frame.unplugAfterMs = 300;
        frame.replugAfterMs = 1500;
        ScriptedDlg dlg({frame});
        dlg.passThrough = true;
        auto& sim = static_cast<CSimulatedTransport&>(dlg.Transport());
        dlg.OnInitDialog();
        dlg.show();
        dlg.FireStartupTimer();
        ASSERT_STREQ(dlg.Link().PathName(), c.rawInput ? "raw-input" : "streaming") << c.name;
        if (c.engineering) QTest::mouseDClick(&dlg, Qt::MiddleButton, {}, QPoint(700, 400));
        ASSERT_EQ(dlg.m_bEngineeringMode, c.engineering);

        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ShownOverlay() == "Frame unplugged"; }, 10000))
            << c.name;
        const uint64_t scans = dlg.Link().CompleteScans();
        dlg.Clear();
        sim.ClearFeatureLog();
        std::vector<QString> shown;  // the overlay, every 50 ms from here on
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] { shown.push_back(dlg.ShownOverlay()); });
        look.start(50);

        // The frame plugs itself in again; the window notices within about two seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.Enumerate().empty(); }, 5000)) << c.name;
        QElapsedTimer replugged;
        replugged.start();
        const bool back = QTest::qWaitFor(
            [&] { return dlg.Link().CompleteScans() >= scans + 2 && dlg.ShownOverlay().isEmpty(); }, 5000);
        ASSERT_TRUE(back) << c.name << ": overlay " << dlg.ShownOverlay().toStdString();
        EXPECT_LT(replugged.elapsed(), 2500) << c.name;
        look.stop();

        EXPECT_EQ(dlg.calls, c.calls) << c.name;
        EXPECT_TRUE(ModeRequested(sim, c.modeSent)) << c.name;
        EXPECT_FALSE(ModeRequested(sim, c.modeNotSent)) << c.name;
        EXPECT_TRUE(dlg.messages.empty()) << c.name << ": found quietly";
        EXPECT_EQ(dlg.m_bEngineeringMode, c.engineering) << c.name;
        // "Frame unplugged" until the chart is back, then nothing.
        const auto firstClear = std::find(shown.begin(), shown.end(), QString());
        EXPECT_NE(firstClear, shown.begin()) << c.name;
        EXPECT_TRUE(std::all_of(shown.begin(), firstClear, [](const QString& t) {
            return t == "Frame unplugged";
        })) << c.name;
        EXPECT_TRUE(std::all_of(firstClear, shown.end(), [](const QString& t) { return t.isEmpty(); }))
            << c.name;
    }
}

// On the raw-input path nothing reads the frame's handle. A command given before the watch's next look
// meets the frame gone; the frame must still be looked for, and found again when it comes back.
TEST_F(DialogTest, ACommandThatFindsTheRawInputFrameGoneLeavesItLookedFor) {
    struct Case {
        const char* name;
        bool engineeringBefore;
        std::function<void(ScriptedDlg&)> command;
        int modeAfterReplug;
    };
    const auto testButton1 = [](ScriptedDlg& d) {
        QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(40, 15));
    };
    const auto toggle = [](ScriptedDlg& d) {
        QTest::mouseDClick(&d, Qt::MiddleButton, {}, QPoint(700, 400));
    };
    const Case cases[] = {
        {"test button 1", true, testButton1, 1},
        {"engineering mode off", true, toggle, 6},
        {"engineering mode on", false, toggle, 1},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        SimFrameConfig frame;
        frame.identityForm = 1;
        frame.acceptsStreaming = false;
        ScriptedDlg dlg({frame});
        dlg.passThrough = true;
        auto& sim = static_cast<CSimulatedTransport&>(dlg.Transport());
        dlg.OnInitDialog();
        dlg.show();
        dlg.FireStartupTimer();
        ASSERT_STREQ(dlg.Link().PathName(), "raw-input") << c.name;
        if (c.engineeringBefore) toggle(dlg);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000)) << c.name;

        // Unplugged and the command given at once, before any look of the watch can run.
        sim.Unplug(0);
        dlg.Clear();
        c.command(dlg);
        ASSERT_FALSE(dlg.calls.empty()) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ShownOverlay() == "Frame unplugged"; }, 5000))
            << c.name << ": overlay " << dlg.ShownOverlay().toStdString();

        const uint64_t scans = dlg.Link().CompleteScans();
        sim.Plug(0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dlg.Link().CompleteScans() >= scans + 2 && dlg.ShownOverlay().isEmpty(); }, 10000))
            << c.name << ": overlay " << dlg.ShownOverlay().toStdString();
        EXPECT_EQ(dlg.Link().Mode(), c.modeAfterReplug) << c.name;
        EXPECT_TRUE(dlg.messages.empty()) << c.name;
    }
}

TEST_F(DialogTest, AFramePluggedInAfterAStartWithoutOneIsFound) {
    SimFrameConfig stranger;  // another vendor's device, with a vendor collection of that usage too
    stranger.vendorId = 0x1234;
    SimFrameConfig late;
    late.plugInAfterMs = 1500;
    ScriptedDlg dlg({stranger, late});
    dlg.passThrough = true;  // the start-up message is answered No
    auto& sim = static_cast<CSimulatedTransport&>(dlg.Transport());
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(dlg.messages.size(), 1u);
    EXPECT_EQ(dlg.calls, (std::vector<int>{6, 1}));
    EXPECT_FALSE(dlg.StartupTimerActive());
    dlg.show();

    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 6000));
    EXPECT_EQ(dlg.calls, (std::vector<int>{6, 1, 6}));
    EXPECT_EQ(dlg.Link().Mode(), 6);
    EXPECT_EQ(dlg.messages.size(), 1u) << "found quietly";
    EXPECT_TRUE(dlg.StartupTimerActive()) << "the start-up period begins when the frame is found";
    EXPECT_FALSE(dlg.LookingForTheFrame());
    for (const auto& e : sim.FeatureLog())
        EXPECT_EQ(e.frame, 1) << "a request reached another vendor's device";
}

// Reports reach the window's thread once a refresh of its screen: the window sets the hand-over interval
// from the refresh rate when it is placed.
TEST_F(DialogTest, ReportsAreHandedOverOnceADisplayRefresh) {
    ScriptedDlg dlg;
    EXPECT_EQ(dlg.Link().HandoverInterval(), CReportQueue::kBatchInterval) << "before the placement";
    dlg.OnInitDialog();
    const QScreen* screen = dlg.QWidget::screen();
    ASSERT_NE(screen, nullptr);
    const double hz = screen->refreshRate();
    ASSERT_GE(hz, 1.0);
    EXPECT_NEAR(double(dlg.Link().HandoverInterval().count()), 1e6 / hz, 1.0) << hz << " Hz";
}

TEST_F(DialogTest, ScansFasterThanTheDisplayAreComposedAtItsPaceAndWhole) {
    SimFrameConfig fast;  // hundreds of scans a second, far more than a display shows
    fast.scanIntervalMs = 1;
    fast.reportsPerSecond = 0;
    ScriptedDlg dlg({fast});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    dlg.FireStartupTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000));
    dlg.redrawn.clear();
    const uint64_t scansBefore = dlg.Link().CompleteScans();
    QElapsedTimer streaming;
    streaming.start();
    QTest::qWait(1000);
    ASSERT_EQ(dlg.Link().SetDeviceMode(4), 1);  // the stream stops
    const qint64 ms = streaming.elapsed();
    QTest::qWait(200);  // what the reader read last is applied, a waiting scan composed
    const uint64_t scans = dlg.Link().CompleteScans() - scansBefore;

    ASSERT_FALSE(dlg.redrawn.empty());
    EXPECT_GT(scans, 3 * dlg.redrawn.size()) << "the frame must outpace the display for this test";
    // At most one picture a refresh (60 Hz at the most here), with a little room for the refreshes at
    // either end of the measured time.
    EXPECT_LE(dlg.redrawn.size(), size_t(ms / 16 + 3)) << scans << " scans in " << ms << " ms";
    // Each picture is of a newer whole scan than the one before (composed at a batch's end, the model may
    // hold a newer scan half applied meanwhile: the picture is of the newest whole one).
    for (size_t i = 1; i < dlg.redrawn.size(); ++i)
        EXPECT_GT(dlg.redrawn[i].scans, dlg.redrawn[i - 1].scans) << "picture " << i;
    // The last complete scan is shown once the stream stops, though it came within a refresh.
    EXPECT_EQ(dlg.redrawn.back().scans, dlg.Link().CompleteScans());
}

// The scans of a batch are composed once, the newest, at its end. A scan that ends before its compose is
// due waits without a timer of its own while another batch is on its way: that batch, a refresh later at
// most, composes it (or a newer scan). When nothing more is queued, the timer shows it once due; a waiting
// scan is shown whole even while a newer one is half applied.
TEST_F(DialogTest, AWaitingScanIsLeftToTheNextBatchOrToTheTimerWhenTheFrameIsQuiet) {
    ScriptedDlg dlg;  // no frame streams: the scans come from the test, as from the pump's batches
    dlg.OnInitDialog();
    const std::vector<std::vector<uint8_t>> scan = {protocol::BoardHeader(0, 1, 0, 0, 3),
                                                    protocol::BarData(ReportPath::Reader, {100, 200, 300}),
                                                    protocol::EndOfScan()};
    const auto apply = [&](size_t reports) {
        for (size_t i = 0; i < reports; ++i) dlg.OnDeviceReport(scan[i].data(), scan[i].size());
    };
    const int refreshMs = int(dlg.Link().HandoverInterval().count() / 1000) + 1;
    apply(3);
    ASSERT_EQ(dlg.Link().CompleteScans(), 1u);
    ASSERT_FALSE(dlg.redrawn.empty()) << "the first scan is composed at once";
    ASSERT_EQ(dlg.redrawn.back().scans, 1u);

    // Within a batch only the newest complete scan is composed, once, at the batch's end.
    QTest::qWait(5 * refreshMs);
    dlg.redrawn.clear();
    dlg.BatchBegins();
    apply(3);
    apply(3);
    apply(2);
    EXPECT_TRUE(dlg.redrawn.empty()) << "composed inside the batch";
    dlg.BatchApplied(true);
    ASSERT_EQ(dlg.redrawn.size(), 1u);
    EXPECT_EQ(dlg.redrawn.back().scans, 3u);
    apply(3);

    struct Case {
        const char* name;
        bool moreQueued;
        bool newerHalfApplied;
    };
    const Case cases[] = {
        {"the frame went quiet", false, false},
        {"the frame went quiet inside the next scan", false, true},
        {"another batch is on its way", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scan composed at once (the last compose is long ago), so the next one must wait for the pace.
        QTest::qWait(5 * refreshMs);
        dlg.redrawn.clear();
        apply(3);
        ASSERT_EQ(dlg.redrawn.size(), 1u);
        dlg.redrawn.clear();
        apply(3);
        ASSERT_TRUE(dlg.redrawn.empty()) << "composed before it was due";
        const uint64_t waiting = dlg.Link().CompleteScans();
        if (c.newerHalfApplied) apply(2);
        dlg.BatchApplied(c.moreQueued);
        QTest::qWait(5 * refreshMs);
        if (c.moreQueued) {
            EXPECT_TRUE(dlg.redrawn.empty()) << "the thread woke for a timer though a batch was coming";
            dlg.BatchApplied(false);  // that batch, with nothing newer: due by now, composed at once
            ASSERT_EQ(dlg.redrawn.size(), 1u);
        } else {
            ASSERT_EQ(dlg.redrawn.size(), 1u) << "the timer did not show the waiting scan";
        }
        EXPECT_EQ(dlg.redrawn.back().scans, waiting);
        EXPECT_EQ(dlg.redrawn.back().atCompleteScan, !c.newerHalfApplied);
        if (c.newerHalfApplied) apply(3);  // ends the newer scan
    }
}

// However slow a compose is, the window paces complete scans from the end of the last compose and waits
// at least as long as that compose took: the user-interface thread keeps the time to apply every report.
TEST_F(DialogTest, ASlowComposeIsPacedAndEveryReportApplied) {
    class SlowDlg : public ScriptedDlg {
      public:
        using ScriptedDlg::ScriptedDlg;
        void Redraw() override {
            QElapsedTimer t;
            t.start();
            QThread::msleep(20);  // a machine, or a chart, 20 ms slower
            ScriptedDlg::Redraw();
            composes.push_back({startedAt.nsecsElapsed() - t.nsecsElapsed(), startedAt.nsecsElapsed()});
        }
        QElapsedTimer startedAt;
        std::vector<std::pair<qint64, qint64>> composes;  // start and end, ns
    };
    SimFrameConfig heavy;  // back-to-back scans at a real frame's 8,000 reports a second
    heavy.scanIntervalMs = 1;
    SlowDlg dlg({heavy});
    dlg.startedAt.start();
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    dlg.FireStartupTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000));
    const size_t first = dlg.composes.size();
    const uint64_t scansBefore = dlg.Link().CompleteScans();
    QTest::qWait(2000);
    ASSERT_EQ(dlg.Link().SetDeviceMode(4), 1);  // the stream stops
    QTest::qWait(300);

    ASSERT_GT(dlg.composes.size(), first + 2);
    EXPECT_GT(dlg.Link().CompleteScans() - scansBefore, 2 * (dlg.composes.size() - first))
        << "the frame must outpace the composes for this test";
    for (size_t i = first + 1; i < dlg.composes.size(); ++i) {
        const auto [start, end] = dlg.composes[i - 1];
        // 1 ms for where the dialog's own clock reads within the test's.
        EXPECT_GE(dlg.composes[i].first - end, end - start - 1000000)
            << "compose " << i << " began " << (dlg.composes[i].first - end) / 1000 << " us after one of "
            << (end - start) / 1000 << " us";
    }
    EXPECT_EQ(dlg.Link().DroppedReports(), 0u);
}

TEST_F(DialogTest, WaitingFollowsTheFramesPace) {
    SimFrameConfig slow;
    slow.scanIntervalMs = 2500;
    ScriptedDlg dlg({slow});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    // The overlay starts with the end of the start-up period (4 s), 1.5 s after the second scan.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.m_bStartupDone == 1; }, 10000));
    ASSERT_EQ(dlg.Link().CompleteScans(), 2u);
    std::set<QString> shown;  // every overlay text the window showed
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { shown.insert(dlg.ShownOverlay()); });
    look.start(50);

    // Scans 2.5 s apart: the frame's pace, nothing to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 3; }, 10000));
    EXPECT_EQ(shown, std::set<QString>{QString()});

    // The frame stops scanning (mode 4 stops its stream): waited for after three of its intervals.
    ASSERT_EQ(dlg.Link().SetDeviceMode(4), 1);
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ShownOverlay() == "Waiting for data"; }, 15000));
    EXPECT_GE(stopped.elapsed(), 7000);
    EXPECT_EQ(dlg.Link().CompleteScans(), 3u);
}

// A live frame of uneven pace (gaps of 300 ms and 1.5 s in turn) is never waited for.
TEST_F(DialogTest, AnUnevenPaceIsNoWaitingForData) {
    SimFrameConfig uneven;
    const scan::ScanShape shape = scan::ShapeOf(uneven);
    double at = 0;
    for (int n = 0; n < 16; ++n) {
        for (LoggedReport r : scan::BuildScan(shape, ReportPath::Reader, n)) {
            r.ms = at;
            uneven.reportLog.push_back(std::move(r));
        }
        at += n % 2 == 0 ? 300 : 1500;
    }
    uneven.reportLogLoops = false;
    ScriptedDlg dlg({uneven});
    dlg.passThrough = true;
    dlg.OnInitDialog();
    dlg.show();
    dlg.FireStartupTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 3; }, 10000));
    std::set<QString> shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { shown.insert(dlg.ShownOverlay()); });
    look.start(50);
    // Four of the long gaps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 11; }, 15000));
    EXPECT_EQ(shown, std::set<QString>{QString()});
}

// Save Picture in the board view saves the view.
TEST_F(SaveCommandTest, TheBoardViewIsSavedAsShown) {
    SimFrameConfig heavy;
    heavy.xBoards = 9;
    heavy.yBoards = 9;
    heavy.channelsPerBoard = 128;
    heavy.scanIntervalMs = 20;
    heavy.profile = "flat";
    ScriptedDlg dlg({heavy});
    dlg.passThrough = true;
    dlg.realSave = true;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().CompleteScans() >= 2; }, 10000));
    const VRect y2 = dlg.Link().LastCompleteScan()->m_arrYBoards[2]->m_rect;
    QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint((y2.left + y2.right) / 2, (y2.top + y2.bottom) / 2));
    ASSERT_EQ(dlg.BoardView(), (BoardChoice{1, 2}));
    Save(dlg, {TypeName(pictures, "view.bmp")});
    const QImage saved(pictures + "/view.bmp");
    ASSERT_EQ(saved.size(), QSize(1440, 720));
    ExpectBoardAlone(dlg, {1, 2}, saved.convertToFormat(QImage::Format_ARGB32));
}

// Save Picture writes the findings' line and marks with the chart while they are on.
TEST_F(SaveCommandTest, TheFindingsAreSavedWhenOn) {
    SimFrameConfig frame;
    frame.profile = "sound";
    frame.scanIntervalMs = 10;
    frame.reportsPerSecond = 0;
    frame.signal.deadBoards = {{1, 0}};
    ScriptedDlg dlg({frame});
    dlg.passThrough = true;
    dlg.realSave = true;
    dlg.OnInitDialog();
    dlg.show();
    dlg.SetFindings(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.ShownFindings()->findings.empty(); }, 20000));
    Save(dlg, {TypeName(pictures, "findings.bmp")});
    const QImage saved = QImage(pictures + "/findings.bmp").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(saved.isNull());
    // The mark under the dead board Y0, across its width.
    const VRect y0 = dlg.Link().LastCompleteScan()->m_arrYBoards[0]->m_rect;
    int mark = 0;
    for (int y = y0.bottom + 1; y < y0.bottom + 12; ++y)
        for (int x = y0.left; x < y0.right; ++x) mark += saved.pixel(x, y) == QRgb(kFindingArgb);
    EXPECT_GT(mark, y0.Width());
}

TEST_F(SaveCommandTest, ANameWithoutExtensionAsksAboutTheFinalFile) {
    ScriptedDlg dlg;
    dlg.realSave = true;
    dlg.OnInitDialog();
    dlg.show();

    // No: back in the dialog, then Esc; scan.jpg stays byte for byte.
    Save(dlg, {TypeName(pictures, "scan"), Answer("scan.jpg", QMessageBox::No), TypeName(pictures, nullptr)});
    EXPECT_EQ(FileBytes(scan), kOld);
    EXPECT_EQ(PictureFiles(), QStringList{"scan.jpg"});

    // Yes: a new file takes the old one's place whole; the old file itself is never written into.
    Save(dlg, {TypeName(pictures, "scan"), Answer("scan.jpg", QMessageBox::Yes)});
    EXPECT_EQ(Linked(), kOld);
    QImageReader reader(scan);
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), QSize(1440, 720));
    EXPECT_EQ(PictureFiles(), QStringList{"scan.jpg"}) << "no temporary file left";
}

// A stop signal while the save dialog or its replace question is open: the save is given up, nothing is
// written, and the window closes through the close sequence.
TEST_F(SaveCommandTest, AStopSignalGivesUpTheSaveAndCloses) {
    const auto stop = [](ScriptedDlg& d) { return [&d](QWidget*) { d.CloseOnSignal(SIGTERM); }; };
    struct Case {
        const char* name;
        std::function<std::vector<ModalScript::Step>(ScriptedDlg&)> steps;
    };
    const Case cases[] = {
        {"at the save dialog", [&](ScriptedDlg& d) { return std::vector<ModalScript::Step>{stop(d)}; }},
        {"at the replace question",
         [&](ScriptedDlg& d) {
             return std::vector<ModalScript::Step>{TypeName(pictures, "scan"), stop(d)};
         }},
    };
    for (const Case& c : cases) {
        ResetDeviceInfo();
        ScriptedDlg dlg;
        dlg.realSave = true;
        dlg.OnInitDialog();
        dlg.show();
        dlg.Clear();
        Save(dlg, c.steps(dlg));
        EXPECT_TRUE(dlg.IsDestroyed()) << c.name;
        EXPECT_EQ(dlg.StopSignal(), SIGTERM) << c.name;
        EXPECT_EQ(dlg.calls, std::vector<int>{4}) << c.name << ": the close sequence";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
        EXPECT_EQ(FileBytes(scan), kOld) << c.name;
        EXPECT_EQ(PictureFiles(), QStringList{"scan.jpg"}) << c.name;
        dlg.CloseOnSignal(SIGINT);
        EXPECT_EQ(dlg.calls, std::vector<int>{4}) << c.name << ": a second signal changes nothing";
    }
}

TEST_F(SaveCommandTest, ABareDotIsRefusedAndNothingIsWritten) {
    ScriptedDlg dlg;
    dlg.realSave = true;
    dlg.OnInitDialog();
    dlg.show();
    Save(dlg, {TypeName(pictures, "scan."), Answer("\".\"", QMessageBox::Ok)});
    EXPECT_EQ(FileBytes(scan), kOld);
    EXPECT_EQ(PictureFiles(), QStringList{"scan.jpg"});
}

TEST_F(SaveCommandTest, TheDialogOpensInTheFolderOfTheLastPictureSaved) {
    const QString elsewhere = QDir(pictures).filePath("../site-visit");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ScriptedDlg dlg;
    dlg.realSave = true;
    dlg.OnInitDialog();
    dlg.show();
    // The default name is today's date; the dialog opens in Pictures, not in the working folder.
    Save(dlg, {TypeName(pictures, "../site-visit/frame2")});
    EXPECT_TRUE(QFile::exists(elsewhere + "/frame2.jpg"));
    Save(dlg, {TypeName(elsewhere, nullptr)});
}

namespace {
bool HasHan(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.script() == QChar::Script_Han; });
}
}  // namespace

TEST_F(SaveCommandTest, QtsOwnTextsAreInTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        bool chinese;
    };
    // zh_TW has a Qt translation of its own, but the interface there is English.
    const Case cases[] = {{"zh_CN", true}, {"zh_TW", false}, {"en_US", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::unique_ptr<QTranslator> translator = InstallQtTranslations(QLocale(c.locale));
        EXPECT_EQ(translator != nullptr, c.chinese) << "qt6-translations-l10n installed?";
        // Chinese in zh_CN; elsewhere Qt's English, word for word.
        auto inLanguage = [&](const QString& text, const QString& english) {
            return c.chinese ? HasHan(text) : text == english;
        };

        ResetDeviceInfo();
        ScriptedDlg dlg;
        dlg.results = {0, 0};  // no frame: the start-up message
        dlg.realMessages = true;
        dlg.realSave = true;
        {
            ModalScript startup({[&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                EXPECT_TRUE(inLanguage(box->button(QMessageBox::Yes)->text(), "&Yes"))
                    << box->button(QMessageBox::Yes)->text().toStdString();
                EXPECT_TRUE(inLanguage(box->button(QMessageBox::No)->text(), "&No"))
                    << box->button(QMessageBox::No)->text().toStdString();
                box->button(QMessageBox::No)->click();
            }});
            ASSERT_TRUE(dlg.OnInitDialog());
        }
        dlg.show();

        Save(dlg,
             {[&](QWidget* modal) {
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                  ASSERT_NE(buttons, nullptr);
                  const QString save = buttons->button(QDialogButtonBox::Save)->text();
                  EXPECT_TRUE(inLanguage(save, "&Save")) << save.toStdString();
                  TypeName(pictures, "scan")(modal);
              },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  EXPECT_TRUE(box->text().contains("scan.jpg"));
                  EXPECT_TRUE(inLanguage(box->text(), "scan.jpg already exists.\nDo you want to replace it?"))
                      << box->text().toStdString();
                  EXPECT_TRUE(inLanguage(box->button(QMessageBox::No)->text(), "&No"));
                  box->button(QMessageBox::No)->click();
              },
              TypeName(pictures, nullptr)});
        EXPECT_EQ(FileBytes(scan), kOld);
    }
}
