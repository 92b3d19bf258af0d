// The window playing a report log (vireskan --replay FILE): a logged scan appears in the window with the
// recorded frame in its information line, as if that frame were connected.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/VireskanDlg.h"
#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"
#include "protocol/SignalReports.h"
#include "source/LogReplay.h"
#include "support/ReportLogText.h"
#include "support/TextFiles.h"

namespace {

TEST(WindowReplay, LoggedScanShownWithTheRecordedFacts) {
    ResetDeviceInfo();
    DeviceFacts facts;
    facts.nModelCode = 0x4C;
    facts.nSerialNumber = 4711;
    facts.nHardwareVersion = 52;
    facts.nFirmwareVersion = 9;
    facts.nBottomLeds = 60;
    facts.nRightLeds = 36;
    facts.nChannel1 = 3;
    facts.nChannel2 = 3;
    facts.nMaxSignal = 1000;
    const std::vector<int> levels = {900, 100, 280, 700};
    std::vector<LoggedReport> reports;
    // One scan with a board on each of the two sides, both carrying the same four levels. The log
    // holds just this scan, so further complete scans in the looped round must come from playing
    // it again.
    AppendScan(reports, {{0, 0, levels}, {1, 0, levels}});
    QTemporaryDir dir;
    const QString path = dir.filePath("site.log");
    WriteFile(path.toStdString(), ReportLogText(reports, facts));

    for (const bool once : {true, false}) {
        // Clears the facts left by the round before, so the values checked below come from this
        // round's replay.
        ResetDeviceInfo();
        WindowReplayOption option;
        option.requested = true;
        option.file = path;
        option.once = once;
        QString error;
        int status = 0;
        std::unique_ptr<IHidTransport> transport = CreateLogTransport(option, error, status);
        ASSERT_TRUE(transport) << error.toStdString();
        CVireskanDlg dlg(std::move(transport));
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Link().Mode(), 6);
        // qWait runs the event loop, so the window can work while the test waits; the limit of 10
        // s ends the wait when scans fail to come. One scan is enough for a single play, three
        // show that the log started over.
        QElapsedTimer waited;
        waited.start();
        while (dlg.Link().CompleteScans() < (once ? 1u : 3u) && waited.elapsed() < 10000) QTest::qWait(10);
        ASSERT_GE(dlg.Link().CompleteScans(), once ? 1u : 3u) << "looped: " << !once;
        // The recorded frame's facts, as the information line draws them.
        EXPECT_EQ(DeviceInfo.nSerialNumber, 4711);
        EXPECT_EQ(DeviceInfo.nModelCode, 0x4C);
        EXPECT_EQ(DeviceInfo.nHardwareVersion, 52);
        EXPECT_EQ(DeviceInfo.nMaxSignal, 1000);
        const CSignalFrame* frame = dlg.Link().SignalFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->m_arrXBoards.size(), 1u);
        ASSERT_EQ(frame->m_arrXBoards[0]->m_arrBars.size(), levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_EQ(frame->m_arrXBoards[0]->m_arrBars[i].m_nLevel, levels[i]) << i;
        // The weak bar (100 of 1000) is drawn red in the window's picture.
        const CAD& weak = frame->m_arrXBoards[0]->m_arrBars[1];
        const QImage& picture = dlg.Picture();
        const double ratio = dlg.devicePixelRatioF();
        // Bar rectangles are in layout units and the picture in device pixels, hence the ratio.
        // Two units above the bottom is still inside this low bar, which reaches only 100 / 1000 =
        // 10 % of full scale.
        const QPoint inBar(int((weak.m_rcBar.left + weak.m_rcBar.right) / 2 * ratio),
                           int((weak.m_rcBar.bottom - 2) * ratio));
        // The mask drops the alpha byte: opaque red 0xFFFF0000 becomes 0xFF0000.
        EXPECT_EQ(QColor(picture.pixel(inBar)).rgb() & 0xFFFFFF, 0xFF0000u) << "once: " << once;
        if (once) {
            // Played once: nothing more comes.
            QTest::qWait(300);
            EXPECT_EQ(dlg.Link().CompleteScans(), 1u);
        }
        dlg.DestroyWindow();
    }
    // DeviceInfo is global, so serial number 4711 would otherwise stay visible to later tests in
    // this process.
    ResetDeviceInfo();
}

}  // namespace
