// The window's findings (--findings, or the engineering mode's switch) on a simulated frame with a fault:
// the line and a mark under the channels concerned, in the whole chart and in the board seen alone, and
// the picture as it was once they are off.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <functional>

#include "app/VireskanDlg.h"
#include "chart/BoardView.h"
#include "chart/FindingMarks.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"
#include "source/WindowFindings.h"

namespace {

class WindowFindings : public ::testing::Test {
  protected:
    void SetUp() override { ResetDeviceInfo(); }
    void TearDown() override { ResetDeviceInfo(); }
};

// A sound frame (3 + 2 boards of 64 channels) that sends a whole scan every 10 ms, with the fault given.
std::unique_ptr<CSimulatedTransport> FaultyFrame(const std::function<void(SimSignalFaults&)>& fault) {
    SimFrameConfig frame;
    frame.profile = "sound";
    frame.scanIntervalMs = 10;
    frame.reportsPerSecond = 0;
    fault(frame.signal);
    return std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{frame});
}

// The violet pixels of the picture in the logical rectangle r.
int Ink(const QImage& picture, const VRect& r) {
    const qreal d = picture.devicePixelRatio();
    int n = 0;
    for (int y = std::max(0, int(r.top * d)); y < std::min(picture.height(), int(r.bottom * d)); ++y)
        for (int x = std::max(0, int(r.left * d)); x < std::min(picture.width(), int(r.right * d)); ++x)
            n += picture.pixel(x, y) == QRgb(kFindingArgb);
    return n;
}

// The pixels of the line's rectangle in the violet's hue, its text's antialiased edges among them (the
// chart's green, blue, red, black and white are not).
int LineInk(const QImage& picture) {
    const VRect r = FindingsLineRect();
    const qreal d = picture.devicePixelRatio();
    int n = 0;
    for (int y = int((r.top - 4) * d); y < int((r.bottom + 4) * d); ++y)
        for (int x = int(r.left * d); x < int(r.right * d); ++x) {
            const QRgb p = picture.pixel(x, y);
            n += qRed(p) > qGreen(p) + 40 && qBlue(p) > qGreen(p) + 40;
        }
    return n;
}

// Under a board's cell, over its channels first to last (from 1), with a few pixels of room for a mark's
// least width.
VRect Under(const CPCB& board, int first, int last) {
    const VRect& a = board.m_arrBars[size_t(first - 1)].m_rcSlot;
    const VRect& b = board.m_arrBars[size_t(last - 1)].m_rcSlot;
    return VRect{a.left - 4, board.m_rect.bottom + 1, b.right + 5, board.m_rect.bottom + 12};
}

// Every violet pixel of the chart (below the line) lies under the channels expected; some lie there.
void ExpectMarksUnder(const QImage& picture, const CSignalFrame& frame, int side, int index, int first,
                      int last) {
    const CPCB* marked = nullptr;
    for (const auto& board : side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards)
        if (board->m_nIndex == index) marked = board.get();
    ASSERT_NE(marked, nullptr);
    const VRect under = Under(*marked, first, last);
    const VRect chart{0, frame.m_rcArea.top, DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight};
    EXPECT_GT(Ink(picture, under), 10);
    EXPECT_EQ(Ink(picture, chart), Ink(picture, under));
}

TEST_F(WindowFindings, TheFaultIsNamedAndMarkedWhereItIs) {
    struct Case {
        const char* name;
        std::function<void(SimSignalFaults&)> fault;
        const char* kind;
        const char* where;
        int side, board, first, last;  // the channels marked, from 1
    };
    const Case cases[] = {
        {"a dead channel, a board's first",
         [](SimSignalFaults& f) {
             f.deadChannels = {{0, 0, 0, 0}};
         },
         "deadChannel", "X0 1", 0, 0, 1, 1},
        {"a lowered run",
         [](SimSignalFaults& f) {
             f.lowRuns = {{1, 1, 19, 24, 15}};
         },
         "lowRun", "Y1 20-25", 1, 1, 20, 25},
        {"a dead board",
         [](SimSignalFaults& f) {
             f.deadBoards = {{0, 2}};
         },
         "deadBoard", "X2", 0, 2, 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        CVireskanDlg dlg(FaultyFrame(c.fault), true);
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.SetFindings(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.ShownFindings()->findings.empty(); }, 20000));
        const ChartFindings shown = *dlg.ShownFindings();
        ASSERT_EQ(shown.findings.size(), 1u);
        EXPECT_EQ(shown.findings[0].kind, c.kind);
        EXPECT_EQ(shown.findings[0].where, c.where);
        EXPECT_TRUE(shown.line.contains(QString::fromUtf8(c.where))) << shown.line.toStdString();

        const CSignalFrame& scan = *dlg.Link().LastCompleteScan();
        const QImage whole = dlg.Picture().copy();
        ExpectMarksUnder(whole, scan, c.side, c.board, c.first, c.last);
        EXPECT_GT(LineInk(whole), 100);

        // The board seen alone: its mark at the view's scale, under the same channels.
        const CPCB& board = *(c.side == 0 ? scan.m_arrXBoards : scan.m_arrYBoards)[size_t(c.board)];
        QTest::mouseDClick(&dlg, Qt::LeftButton, {},
                           QPoint((board.m_rect.left + board.m_rect.right) / 2,
                                  (board.m_rect.top + board.m_rect.bottom) / 2));
        ASSERT_EQ(dlg.BoardView(), (BoardChoice{c.side, c.board}));
        const QImage alone = dlg.Picture().copy();
        const std::unique_ptr<CSignalFrame> view =
            BoardViewFrame(*dlg.Link().LastCompleteScan(), BoardChoice{c.side, c.board});
        ExpectMarksUnder(alone, *view, c.side, c.board, c.first, c.last);

        // Off: nothing of them is left.
        dlg.SetFindings(false);
        EXPECT_EQ(Ink(dlg.Picture(), VRect{0, 0, DeviceInfo.nWindowWidth, DeviceInfo.nWindowHeight}), 0);
        dlg.DestroyWindow();
    }
}

// A frame that sends one scan and then nothing for an hour: every picture shows the same scan.
TEST_F(WindowFindings, OffThePictureIsExactlyAsWithoutAndTheEngineeringModeSwitchesThem) {
    SimFrameConfig frame;
    frame.scanIntervalMs = 3600000;
    CVireskanDlg dlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{frame}), true);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Link().LastCompleteScan() != nullptr; }, 20000));
    dlg.Redraw();
    const QImage without = dlg.Picture().copy();
    EXPECT_FALSE(dlg.FindingsOn());

    // In the engineering mode, its own button switches them; until a look has ended the line says so.
    dlg.OnMButtonDblClk();
    dlg.OnButtonCommand(10);
    ASSERT_TRUE(dlg.FindingsOn());
    EXPECT_TRUE(dlg.ShownFindings()->findings.empty());
    EXPECT_FALSE(dlg.ShownFindings()->line.isEmpty());
    dlg.OnButtonCommand(10);
    EXPECT_FALSE(dlg.FindingsOn());
    dlg.OnMButtonDblClk();

    dlg.SetFindings(true);
    EXPECT_EQ(LineInk(without), 0);
    EXPECT_GT(LineInk(dlg.Picture()), 100);
    dlg.SetFindings(false);
    EXPECT_EQ(dlg.Picture(), without);
    dlg.DestroyWindow();
}

TEST(FindingsOption, TakenWhereverItStands) {
    struct Case {
        QStringList args;
        bool taken;
        QStringList left;
    };
    const Case cases[] = {
        {{"vireskan"}, false, {"vireskan"}},
        {{"vireskan", "--findings"}, true, {"vireskan"}},
        {{"vireskan", "--simulate", "--findings", "--findings"}, true, {"vireskan", "--simulate"}},
        {{"--findings"}, false, {"--findings"}},  // the program's own name is never an option
    };
    for (const Case& c : cases) {
        QStringList args = c.args;
        EXPECT_EQ(TakeFindingsOption(args), c.taken) << c.args.join(' ').toStdString();
        EXPECT_EQ(args, c.left);
    }
}

}  // namespace
