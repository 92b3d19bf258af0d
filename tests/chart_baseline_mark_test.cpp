// The baseline's marks for what the live frame lacks, drawn into a picture: a board announced but not
// sent gets its cell's outline and its name; a channel announced but not sent an empty slot.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "chart/BaselineOutline.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalModel.h"
#include "protocol/SignalReports.h"
#include "tests/support/FactsFixture.h"

namespace {

constexpr ReportPath R = ReportPath::Reader;

class BaselineMarkTest : public WindowFactsTest {};

// Orange pixels inside the rectangle.
int Ink(const QImage& picture, const VRect& r) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(picture.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(picture.width(), r.right); ++x)
            n += picture.pixel(x, y) == QRgb(kBaselineOutlineArgb);
    return n;
}

TEST_F(BaselineMarkTest, ABoardAndChannelsTheLiveScanLacksAreMarked) {
    // Two X boards and one Y board announced; X1 never comes, and X0 sends 6 of its 8 levels.
    CReportStream stream;
    for (const std::vector<uint8_t>& r :
         {protocol::BoardHeader(0, 2, 1, 0, 8), protocol::BarData(R, {900, 900, 900, 900, 900, 900}),
          protocol::BoardHeader(1, 2, 1, 0, 8), protocol::BarData(R, std::vector<int>(8, 900)),
          protocol::EndOfScan()})
        stream.Apply(R, r.data(), r.size());
    ASSERT_NE(stream.m_pSignalFrame, nullptr);
    const CSignalFrame& frame = *stream.m_pSignalFrame;
    const VRect x1 = frame.CellOf(0, 1);
    const VRect x0 = frame.m_arrXBoards[0]->m_rect;
    // The two slots X0 did not fill, side by side.
    const VRect lost{frame.m_arrXBoards[0]->SlotOf(6).left, x0.top, x0.right, x0.bottom};

    ChartBaseline baseline;
    baseline.shares[{0, 0}] = std::vector<double>(8, 0.9);
    baseline.shares[{0, 1}] = std::vector<double>(8, 0.9);
    baseline.shares[{1, 0}] = std::vector<double>(8, 0.9);
    // The same baseline without X1 and with X0's six channels only: nothing to mark.
    ChartBaseline steady;
    steady.shares[{0, 0}] = std::vector<double>(6, 0.9);
    steady.shares[{1, 0}] = std::vector<double>(8, 0.9);
    const int slotHeight = frame.m_arrXBoards[0]->SlotOf(6).Height();
    struct Case {
        const char* name;
        QImage::Format format;  // the window's own picture (written straight) or another painter's device
    };
    for (const Case c : {Case{"window picture", QImage::Format_ARGB32_Premultiplied},
                         Case{"other device", QImage::Format_RGB32}}) {
        auto draw = [&](const ChartBaseline& b) {
            QImage picture(1200, 800, c.format);
            picture.fill(Qt::white);
            QPainter g(&picture);
            DrawBaselineOutline(g, frame, b);
            g.end();
            return picture;
        };
        const QImage with = draw(baseline), without = draw(steady);
        EXPECT_EQ(Ink(without, x1), 0) << c.name;
        EXPECT_EQ(Ink(without, lost), 0) << c.name;
        // The cell's four sides at least, and the name's letters inside it.
        EXPECT_GE(Ink(with, x1), 2 * (x1.Width() + x1.Height()) - 4) << c.name;
        const VRect inside{x1.left + 1, x1.top + 1, x1.right - 1, x1.bottom - 1};
        EXPECT_GT(Ink(with, inside), 0) << c.name << ": the board's name";
        // Each lost slot boxed from the level then (90 %) down to its bottom: two sides each.
        EXPECT_GE(Ink(with, lost), 2 * 2 * slotHeight * 9 / 10) << c.name;
    }
}

// A baseline of another frame is told in one line above the boards; of this frame, nothing is.
TEST_F(BaselineMarkTest, ABaselineOfAnotherFrameIsTold) {
    CReportStream stream;
    for (const std::vector<uint8_t>& r : {protocol::BoardHeader(0, 1, 0, 0, 4),
                                          protocol::BarData(R, {900, 900, 900, 900}), protocol::EndOfScan()})
        stream.Apply(R, r.data(), r.size());
    ASSERT_NE(stream.m_pSignalFrame, nullptr);
    DeviceInfo.nSerialNumber = 4711;
    const VRect& a = stream.m_pSignalFrame->m_rcArea;
    const VRect strip{a.left, a.top, a.right, a.top + 20};
    for (const int32_t serial : {4711, 999}) {
        ChartBaseline baseline;
        baseline.shares[{0, 0}] = std::vector<double>(4, 0.9);
        baseline.serial = serial;
        QImage picture(1200, 800, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        QPainter g(&picture);
        DrawBaselineOutline(g, *stream.m_pSignalFrame, baseline);
        g.end();
        EXPECT_EQ(Ink(picture, strip) > 0, serial != 4711) << serial;
    }
}

}  // namespace
