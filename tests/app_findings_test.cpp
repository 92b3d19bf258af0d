// The window's findings (--findings, or the engineering mode's switch) on a simulated frame with a fault:
// the line and a mark under the channels concerned, in the whole chart and in the board seen alone, and
// the picture as it was once they are off.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/VireskanDlg.h"
#include "chart/BoardView.h"
#include "chart/FindingMarks.h"
#include "formats/ReportLog.h"
#include "judge/Findings.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"
#include "source/WindowFindings.h"
#include "tests/support/JudgedShape.h"
#include "tests/support/QtTestFiles.h"

namespace {

class WindowFindings : public ::testing::Test {
  protected:
    void SetUp() override { ResetDeviceInfo(); }
    void TearDown() override { ResetDeviceInfo(); }
};

// A sound frame (3 + 2 boards of 64 channels) that sends a whole scan every 10 ms, with the fault given.
SimFrameConfig FaultyConfig(const std::function<void(SimSignalFaults&)>& fault) {
    SimFrameConfig frame;
    frame.profile = "sound";
    frame.scanIntervalMs = 10;
    frame.reportsPerSecond = 0;
    fault(frame.signal);
    return frame;
}
std::unique_ptr<CSimulatedTransport> FaultyFrame(const std::function<void(SimSignalFaults&)>& fault) {
    return std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{FaultyConfig(fault)});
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

// The window in the language given, as the start-up check would take it from the system's.
class WindowIn : public CVireskanDlg {
  public:
    WindowIn(std::unique_ptr<IHidTransport> transport, bool chinese)
        : CVireskanDlg(std::move(transport), true), m_chinese(chinese) {}

  protected:
    bool InterfaceInChinese() const override { return m_chinese; }

  private:
    bool m_chinese;
};

std::vector<std::string> Named(const std::vector<ChartFinding>& findings) {
    std::vector<std::string> out;
    for (const ChartFinding& f : findings) out.push_back(f.kind + " " + f.where);
    return out;
}

// What check says of the frame: its generated scans, report by report, through the one judge, as check
// --log judges a recording of it.
std::vector<std::string> CheckSays(const SimFrameConfig& frame) {
    std::vector<std::string> out;
    for (const Finding& f : Diagnose(JudgeGenerated(scan::ShapeOf(frame), 30), true))
        out.push_back(std::string(FindingKey(f.kind)) + " " + f.Where());
    return out;
}

// A board that sends nothing: the window does not stay at "looking", it says what check says of the same
// frame, in the interface's language. Without X0, which opens every scan, no scan ever ends; without
// another board every scan ends and is set aside.
TEST_F(WindowFindings, ABoardThatSendsNothingIsNamedAsCheckNamesIt) {
    struct Case {
        const char* name;
        SimBoardSpot missing;
        bool chinese;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"X0, in English", {0, 0}, false, {"missingBoard X0"}},
        {"X0, in Chinese", {0, 0}, true, {"missingBoard X0"}},
        {"Y1, in Chinese", {1, 1}, true, {"missingBoard frame"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        const SimFrameConfig frame = FaultyConfig([&](SimSignalFaults& f) { f.missingBoards = {c.missing}; });
        ASSERT_EQ(CheckSays(frame), c.said);

        WindowIn dlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{frame}), c.chinese);
        ASSERT_TRUE(dlg.OnInitDialog());
        ASSERT_EQ(dlg.IsChinese(), c.chinese);
        dlg.SetFindings(true);
        const QString looking = FindingsLine(c.chinese, {}, false);
        EXPECT_EQ(dlg.ShownFindings()->line, looking);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ShownFindings()->line != looking; }, 20000))
            << dlg.ShownFindings()->line.toStdString();
        const ChartFindings shown = *dlg.ShownFindings();
        EXPECT_EQ(Named(shown.findings), c.said);
        EXPECT_EQ(shown.line, FindingsLine(c.chinese, shown.findings, true));
        const bool x0 = c.missing.side == 0 && c.missing.board == 0;
        EXPECT_EQ(shown.line.contains(QStringLiteral("X0")), x0) << shown.line.toStdString();

        // No whole scan came, so there is no chart and no mark: the line alone, drawn.
        EXPECT_EQ(dlg.Link().LastCompleteScan(), nullptr);
        const QImage picture = dlg.Picture().copy();
        EXPECT_GT(LineInk(picture), 100);
        EXPECT_EQ(Ink(picture, VRect{0, FindingsLineRect().bottom + 4, DeviceInfo.nWindowWidth,
                                     DeviceInfo.nWindowHeight}),
                  0);
        dlg.DestroyWindow();
    }
}

// The findings `vireskan check --simulate frame --json` gives, and its count of reports the kernel's queue
// dropped.
struct CheckRun {
    std::vector<std::string> findings;
    int kernelDropped = -1;
};
CheckRun RunCheck(const QString& frame) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VIRESKAN_BINARY), {QStringLiteral("check"), QStringLiteral("--simulate"), frame,
                                              QStringLiteral("--json"), QStringLiteral("--no-store")});
    CheckRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "check did not finish";
        return run;
    }
    const QJsonObject out = ParseObject(p.readAllStandardOutput());
    for (const QJsonValue f : out.value(QStringLiteral("findings")).toArray())
        run.findings.push_back(f[QStringLiteral("kind")].toString().toStdString() + " " +
                               f[QStringLiteral("where")].toString().toStdString());
    run.kernelDropped = out[QStringLiteral("droppedReports")][QStringLiteral("kernelQueue")].toInt(-1);
    return run;
}

// The frame's reports as the configuration's "reports" list holds them.
std::string ReportList(const std::vector<LoggedReport>& reports) {
    std::string out;
    for (const LoggedReport& r : reports)
        out += std::string(out.empty() ? "" : ", ") + "\"R " +
               FormatHexBytes(r.bytes.data(), r.bytes.size()) + "\"";
    return "[" + out + "]";
}

// Reports lost on their way: the window counts them as check counts them, so it sets aside the same
// scans and names what check names of the same frame. The frame's lost-reports fault loses a bar-data
// report within a board, which the scan itself shows (an incomplete board). A scan of more reports than
// the kernel's queue holds, sent at once, loses its tail there, its end of scan with it: that scan never
// ends, and only the kernel's count tells that the next scan to end may not be whole. Here the frame
// sends two whole scans and then such a one, again and again.
TEST_F(WindowFindings, LostReportsAreCountedAsCheckCountsThem) {
    const scan::ScanShape shape = scan::ShapeOf(FaultyConfig([](SimSignalFaults&) {}));
    const std::vector<LoggedReport> whole = scan::BuildScan(shape, ReportPath::Reader, 0);
    std::vector<LoggedReport> overflowing;
    for (int i = 0; i < 4; ++i) overflowing.insert(overflowing.end(), whole.begin(), whole.end() - 1);
    overflowing.push_back(whole.back());
    ASSERT_LE(whole.size(), CSimulatedTransport::kHidrawQueue);
    ASSERT_GT(overflowing.size(), CSimulatedTransport::kHidrawQueue);
    std::vector<LoggedReport> cycle = whole;
    cycle.insert(cycle.end(), whole.begin(), whole.end());
    cycle.insert(cycle.end(), overflowing.begin(), overflowing.end());

    struct Case {
        const char* name;
        std::string frame;  // the configuration's keys besides the sound profile's at a scan every 10 ms
        bool kernelDrops;
    };
    const Case cases[] = {
        {"the lost-reports fault", R"("reportsPerSecond": 0, "faults": {"lostReports": 60})", false},
        {"the kernel's queue overflowing", R"("reports": )" + ReportList(cycle), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        QTemporaryDir dir;
        const QString path = WriteFile(dir, QStringLiteral("frame.json"),
                                       R"({"profile": "sound", "scanIntervalMs": 10, )" + c.frame + "}");
        const CheckRun check = RunCheck(path);
        EXPECT_EQ(check.findings, std::vector<std::string>{"lostReports frame"});
        EXPECT_EQ(check.kernelDropped > 0, c.kernelDrops) << check.kernelDropped;

        std::string error;
        const std::optional<std::vector<SimFrameConfig>> frames = LoadSimConfig(path.toStdString(), error);
        ASSERT_TRUE(frames) << error;
        WindowIn dlg(std::make_unique<CSimulatedTransport>(*frames), false);
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.SetFindings(true);
        const QString looking = FindingsLine(false, {}, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ShownFindings()->line != looking; }, 20000));
        EXPECT_EQ(Named(dlg.ShownFindings()->findings), check.findings);
        EXPECT_EQ(dlg.Link().LostReports() > 0, c.kernelDrops);
        EXPECT_GT(LineInk(dlg.Picture()), 100);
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
