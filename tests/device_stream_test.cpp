/*
 * Feeds single reports to a CReportStream and checks the frame model it builds from them. A header
 * for X board 0 opens a new frame, later headers add boards, bar data goes to the board of the
 * latest header on the same path, and an end of scan closes the frame. Apply returns true when
 * that end finds as many boards as the headers announced, which is the signal to redraw. The
 * reader and raw-input paths share one frame but keep separate current boards and use different
 * byte layouts. Levels and geometry also depend on the global DeviceInfo at the time a report
 * arrives, so tests set it before applying.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "simulator/ScanGenerator.h"
#include "tests/support/FactsFixture.h"

namespace {

constexpr ReportPath R = ReportPath::Reader;
constexpr ReportPath W = ReportPath::RawInput;

class StreamTest : public WindowFactsTest {
  protected:
    // Passes on the stream's answer: true means that this report completed a scan and the window
    // should redraw, false covers both accepted and ignored reports.
    bool Apply(ReportPath path, const std::vector<uint8_t>& r) {
        return stream.Apply(path, r.data(), r.size());
    }
    // Side 0 is X and side 1 is Y. The x and y arguments are the board counts announced for the
    // whole scan, while index and channels describe this one board.
    static std::vector<uint8_t> Header(int side, int x, int y, int index, int channels) {
        return protocol::BoardHeader(side, x, y, index, channels);
    }
    // The board pointer is dereferenced unchecked, so callers pass one only while the path still
    // has a current board.
    std::vector<int> Levels(const CPCB* board) const {
        std::vector<int> out;
        for (const CAD& bar : board->m_arrBars) out.push_back(bar.m_nLevel);
        return out;
    }

    CReportStream stream;
};

TEST_F(StreamTest, TheTwoLevelLayouts) {
    // Bytes 2–9 = 03 10 01 20 02 EE 30 03, M = 4096.
    std::vector<uint8_t> bars(64, 0);
    // Levels are little-endian pairs. Raw input reads bytes 3–4, 5–6 and 8–9, skipping byte 7:
    // 0x0110 = 272, 0x0220 = 544, 0x0330 = 816. The reader starts at byte 4: 0x2001 = 8193 and
    // 0xEE02 = 60930 are both cut to 4096, and bytes 8–9 give 816 again.
    const uint8_t head[] = {0xFA, 0xBB, 0x03, 0x10, 0x01, 0x20, 0x02, 0xEE, 0x30, 0x03};
    std::copy(std::begin(head), std::end(head), bars.begin());
    struct Case {
        ReportPath path;
        std::vector<int> levels;
    };
    for (const Case& c : {Case{W, {272, 544, 816}}, Case{R, {4096, 4096, 816}}}) {
        CReportStream s;
        // Without an open scan and a current board on this path, the bar data that follows would
        // be dropped.
        const auto header = Header(0, 1, 0, 0, 3);
        s.Apply(c.path, header.data(), header.size());
        s.Apply(c.path, bars.data(), bars.size());
        ASSERT_TRUE(s.m_pSignalFrame);
        ASSERT_EQ(s.m_pSignalFrame->m_arrXBoards.size(), 1u);
        std::vector<int> got;
        for (const CAD& bar : s.m_pSignalFrame->m_arrXBoards[0]->m_arrBars) got.push_back(bar.m_nLevel);
        EXPECT_EQ(got, c.levels) << char(c.path);
    }
}

TEST_F(StreamTest, ByteZeroIsTestedOnTheReaderPathOnly) {
    auto header = Header(0, 1, 0, 0, 4);
    header[0] = 0x00;  // a read that ran out of time, otherwise a valid header
    Apply(R, header);
    EXPECT_FALSE(stream.m_pSignalFrame);
    EXPECT_FALSE(stream.m_bReceiving);
    // The same bytes open a scan here, so the zero in byte 0 was the reader's only reason to
    // refuse them.
    Apply(W, header);
    ASSERT_TRUE(stream.m_pSignalFrame);
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), 1u);
    // An all-zero buffer, as the reader hands over after a timeout, changes nothing.
    std::vector<uint8_t> cleared(64, 0);
    EXPECT_FALSE(Apply(R, cleared));
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), 1u);
}

TEST_F(StreamTest, LevelsAreClampedToTheMaximumSignalAtTheirArrival) {
    DeviceInfo.nMaxSignal = 2896;
    Apply(R, Header(0, 1, 0, 0, 5));
    Apply(R, protocol::BarData(R, {0, 2896, 2897, 65535}));
    // Lowering the maximum affects only bars that arrive afterwards: the next 2896 is stored as
    // 100, while the four bars already held keep their values.
    DeviceInfo.nMaxSignal = 100;
    Apply(R, protocol::BarData(R, {2896}));
    EXPECT_EQ(Levels(stream.m_pReportBoard), (std::vector<int>{0, 2896, 2896, 2896, 100}));
    DeviceInfo.nMaxSignal = 0;
    // With a maximum of 0, the level 5 becomes 0. This is also the sixth bar on a board announced
    // with five channels, so the channel count does not limit what is stored.
    Apply(R, protocol::BarData(R, {5}));
    EXPECT_EQ(Levels(stream.m_pReportBoard).back(), 0);
}

TEST_F(StreamTest, CompleteAndIncompleteScans) {
    struct Case {
        const char* name;
        bool withYBoard1;
        bool redraw;
    };
    for (const Case& c : {Case{"complete", true, true}, Case{"Y board 1 missing", false, false}}) {
        for (ReportPath path : {R, W}) {
            CReportStream s;
            std::vector<std::vector<uint8_t>> reports = {
                Header(0, 2, 2, 0, 3), protocol::BarData(path, {1, 2, 3}),
                Header(0, 2, 2, 1, 3), protocol::BarData(path, {4, 5, 6}),
                Header(1, 2, 2, 0, 3), protocol::BarData(path, {7, 8, 9})};
            // Two Y boards are announced. Leaving out the second makes the count 1 against 2, so
            // the end of scan closes the frame without a redraw.
            if (c.withYBoard1) {
                reports.push_back(Header(1, 2, 2, 1, 3));
                reports.push_back(protocol::BarData(path, {10, 11, 12}));
            }
            reports.push_back(protocol::EndOfScan());
            int redraws = 0;
            // Summing over every report also proves that no header or bar report asks for a redraw
            // before the end of scan.
            for (const auto& r : reports) redraws += s.Apply(path, r.data(), r.size()) ? 1 : 0;
            EXPECT_EQ(redraws, c.redraw ? 1 : 0) << c.name << " " << char(path);
            EXPECT_FALSE(s.m_bReceiving);
            // An incomplete scan stays the current frame.
            ASSERT_TRUE(s.m_pSignalFrame);
            EXPECT_EQ(s.m_pSignalFrame->m_arrYBoards.size(), c.withYBoard1 ? 2u : 1u);
        }
    }
}

TEST_F(StreamTest, ReportsOutsideAScanAreIgnored) {
    Apply(R, Header(1, 1, 1, 0, 4));  // Y board 0 before any X board 0
    Apply(R, Header(0, 1, 1, 1, 4));  // X board 1 does not open a scan
    Apply(R, protocol::BarData(R, {1, 2}));
    EXPECT_TRUE(Apply(R, protocol::EndOfScan()) == false);
    EXPECT_FALSE(stream.m_pSignalFrame);
    EXPECT_FALSE(stream.m_bReceiving);
    // After a scan ended, its boards stay and nothing is added until the next X board 0.
    Apply(R, Header(0, 1, 1, 0, 4));
    Apply(R, Header(1, 1, 1, 0, 4));
    // Neither board has received a bar, yet the scan is complete: completeness compares board
    // counts, not the number of bars.
    EXPECT_TRUE(Apply(R, protocol::EndOfScan()));
    Apply(R, Header(1, 1, 1, 0, 4));
    Apply(R, protocol::BarData(R, {1, 2}));
    EXPECT_EQ(stream.m_pSignalFrame->m_arrYBoards.size(), 1u);
    EXPECT_TRUE(stream.m_pSignalFrame->m_arrYBoards[0]->m_arrBars.empty());
}

TEST_F(StreamTest, BarDataBeforeAHeaderOfItsPathIsIgnored) {
    Apply(R, Header(0, 1, 1, 0, 4));
    Apply(W, protocol::BarData(W, {1, 2}));  // the raw-input path has no board yet
    EXPECT_TRUE(stream.m_pSignalFrame->m_arrXBoards[0]->m_arrBars.empty());
    // Each path fills the board of its own latest header.
    Apply(W, Header(1, 1, 1, 0, 4));
    // Reports of the two paths may interleave. The reader's latest header was X board 0 and raw
    // input's was Y board 0, so the levels 1 and 2 land on different sides of the same frame.
    Apply(R, protocol::BarData(R, {1}));
    Apply(W, protocol::BarData(W, {2}));
    EXPECT_EQ(Levels(stream.m_pSignalFrame->m_arrXBoards[0].get()), (std::vector<int>{1}));
    EXPECT_EQ(Levels(stream.m_pSignalFrame->m_arrYBoards[0].get()), (std::vector<int>{2}));
}

TEST_F(StreamTest, ASecondXBoard0ReplacesTheFrameAndClearsBothPathsBoards) {
    Apply(W, Header(0, 1, 1, 0, 4));
    Apply(W, protocol::BarData(W, {1, 2}));
    Apply(W, Header(1, 1, 1, 0, 4));
    // The new scan arrives on the other path on purpose. Raw input's current board belonged to the
    // replaced frame, so its pointer must be cleared too, or the next raw bars would go to a board
    // outside the new frame.
    Apply(R, Header(0, 2, 2, 0, 4));
    ASSERT_NE(stream.m_pSignalFrame.get(), nullptr);
    EXPECT_EQ(stream.m_pSignalFrame->m_nXBoards, 2);
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), 1u);
    EXPECT_TRUE(stream.m_pSignalFrame->m_arrYBoards.empty());
    EXPECT_EQ(stream.m_pRawInputBoard, nullptr);
    Apply(W, protocol::BarData(W, {3, 4}));  // ignored: the raw-input path has no board in the new frame
    EXPECT_TRUE(stream.m_pSignalFrame->m_arrXBoards[0]->m_arrBars.empty());
}

TEST_F(StreamTest, AnotherHeaderOfTheSameBoardAddsABoard) {
    Apply(R, Header(0, 2, 0, 0, 4));
    Apply(R, Header(0, 2, 0, 1, 4));
    // A repeated index is not merged with the earlier board. The list grows to three, and since
    // the count must match the announced two exactly, having too many boards is as incomplete as
    // having too few.
    Apply(R, Header(0, 2, 0, 1, 4));
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), 3u);
    EXPECT_FALSE(Apply(R, protocol::EndOfScan()));  // three X boards where two were announced
}

TEST_F(StreamTest, EndOfScanWithAnotherByte2LeavesTheScanOpen) {
    Apply(R, Header(0, 1, 1, 0, 4));
    EXPECT_FALSE(Apply(R, protocol::EndOfScan(0xA0)));
    EXPECT_TRUE(stream.m_bReceiving);
    // The scan is still open after the 0xA0 report, so this missing Y board is accepted and the
    // 0xB0 end then finds one board on each side.
    Apply(R, Header(1, 1, 1, 0, 4));
    EXPECT_TRUE(Apply(R, protocol::EndOfScan(0xB0)));
}

TEST_F(StreamTest, HeadersOfAnotherSideAndOtherKindsAreIgnored) {
    Apply(R, Header(0, 1, 1, 0, 4));
    // 0xC0 is neither of the two side values, so no board is added for it. The report after it has
    // a valid byte 0 but an unknown kind in byte 1.
    Apply(R, Header(0xC0, 1, 1, 0, 4));
    std::vector<uint8_t> other(64, 0);
    other[0] = 0xFA;
    other[1] = 0x77;
    Apply(R, other);
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size() + stream.m_pSignalFrame->m_arrYBoards.size(), 1u);
}

TEST_F(StreamTest, NeverReadsPastTheReport) {
    struct Case {
        const char* name;
        ReportPath path;
        int count;      // byte 2
        size_t length;  // report length
        size_t applied;
    };
    // The number of bars applied is the smallest of the count byte, the 30 levels that fit in 64
    // bytes, and the whole levels the report length covers. For the reader, count 2 with length 7
    // gives one: bytes 4–5 are complete, but the second level has only byte 6.
    const Case cases[] = {
        {"n above what 64 bytes hold (reader)", R, 40, 64, 30},
        {"n above what 64 bytes hold (raw)", W, 255, 64, 30},
        {"short reader report", R, 5, 12, 4},  // levels in 4–5, 6–7, 8–9, 10–11
        {"short raw report", W, 5, 12, 4},     // 3–4, 5–6, 8–9, 10–11
        {"raw report ending inside level 1", W, 3, 6, 1},
        {"raw report holding only byte 2", W, 3, 3, 0},
        {"level cut in half", R, 2, 7, 1},
        {"n = 0", R, 0, 64, 0},
    };
    for (const Case& c : cases) {
        CReportStream s;
        const auto header = Header(0, 1, 0, 0, 8);
        s.Apply(c.path, header.data(), header.size());
        std::vector<int> levels(30);
        // Every level is different, so reading from a wrong offset or skipping a level shows up in
        // the values and not just in the count.
        for (int i = 0; i < 30; ++i) levels[size_t(i)] = 100 + i;
        // The report lies at the end of its buffer, so a read past it would leave the allocation.
        std::vector<uint8_t> full = protocol::BarData(c.path, levels, c.count);
        std::vector<uint8_t> report(full.begin(), full.begin() + long(c.length));
        s.Apply(c.path, report.data(), report.size());
        const auto& bars = s.m_pSignalFrame->m_arrXBoards[0]->m_arrBars;
        ASSERT_EQ(bars.size(), c.applied) << c.name;
        for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bars[i].m_nLevel, 100 + int(i)) << c.name;
    }
}

TEST_F(StreamTest, ShortAndEmptyReportsAreIgnored) {
    const auto header = Header(0, 1, 0, 0, 8);
    EXPECT_FALSE(stream.Apply(W, header.data(), 8));  // a header needs bytes 0–8
    EXPECT_FALSE(stream.m_bReceiving);
    EXPECT_FALSE(stream.m_pSignalFrame);
    EXPECT_FALSE(stream.Apply(W, nullptr, 0));
    EXPECT_FALSE(stream.Apply(W, header.data(), 1));
    Apply(W, header);
    const auto end = protocol::EndOfScan();
    EXPECT_FALSE(stream.Apply(W, end.data(), 2));  // no byte 2: not an end of scan
    EXPECT_TRUE(stream.m_bReceiving);
    // Three bytes are enough for an end of scan. It returns true because the header announced one
    // X board and no Y board, and that one board is present.
    EXPECT_TRUE(stream.Apply(W, end.data(), 3));
}

TEST_F(StreamTest, DegenerateCountsFromTheDevice) {
    // No boards announced and none sent: the end of scan finds the frame complete.
    Apply(R, Header(0, 0, 0, 0, 0));
    ASSERT_TRUE(stream.m_pSignalFrame);
    Apply(R, protocol::BarData(R, {5, 6}));  // board with 0 channels still takes its bars
    EXPECT_EQ(stream.m_pReportBoard->m_arrBars.size(), 2u);
    EXPECT_FALSE(Apply(R, protocol::EndOfScan()));  // one X board where 0 were announced
    // With one X board announced, the same lone header makes a complete scan, even with zero
    // channels and no bars.
    Apply(R, Header(0, 1, 0, 0, 0));
    EXPECT_TRUE(Apply(R, protocol::EndOfScan()));
}

TEST_F(StreamTest, AScanOfAsManyBoardsAsAHeaderCanAnnounceCompletes) {
    // 255 X boards and 255 Y boards of one channel each: the memory bound must not stop a valid scan.
    for (int side = 0; side < 2; ++side) {
        // Indices run from 0 to 254 and only X board 0 opens a scan, so all 510 headers build one
        // frame. This passes only while kMaxBoardsPerSide is at least 255.
        for (int b = 0; b < 255; ++b) {
            Apply(R, Header(side, 255, 255, b, 1));
            Apply(R, protocol::BarData(R, {100}));
        }
    }
    EXPECT_TRUE(Apply(R, protocol::EndOfScan()));
    ASSERT_NE(stream.m_pSignalFrame, nullptr);
    EXPECT_TRUE(stream.m_pSignalFrame->IsComplete());
    EXPECT_EQ(stream.m_pSignalFrame->m_arrYBoards.back()->m_arrBars.size(), 1u);
}

TEST_F(StreamTest, MemoryStaysBoundedWhateverTheFrameStreams) {
    Apply(R, Header(0, 1, 1, 0, 30));
    // Bar data without end.
    const auto bars = protocol::BarData(R, std::vector<int>(30, 1000));
    // This offers 3,000,000 bars to a board announced with 30 channels; the fixed cap stops the
    // growth, not the announced count.
    for (int i = 0; i < 100000; ++i) Apply(R, bars);
    EXPECT_EQ(stream.m_pReportBoard->m_arrBars.size(), size_t(kMaxBarsPerBoard));
    // Board headers without end, on both sides and both paths.
    for (int i = 0; i < 100000; ++i) {
        // The index cycles through 1 to 250 and never reaches 0. An X board 0 would start a new
        // frame and empty the lists before they could hit the limit.
        Apply(R, Header(1, 1, 1, i % 250 + 1, 30));
        Apply(W, Header(0, 1, 1, i % 250 + 1, 30));
    }
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), size_t(kMaxBoardsPerSide));
    EXPECT_EQ(stream.m_pSignalFrame->m_arrYBoards.size(), size_t(kMaxBoardsPerSide));
    // Once a side is full its path has no board: the bars that follow go nowhere.
    EXPECT_EQ(stream.m_pReportBoard, nullptr);
    EXPECT_EQ(stream.m_pRawInputBoard, nullptr);
    for (int i = 0; i < 1000; ++i) Apply(R, bars);
    size_t total = 0;
    for (const auto& b : stream.m_pSignalFrame->m_arrXBoards) total += b->m_arrBars.size();
    for (const auto& b : stream.m_pSignalFrame->m_arrYBoards) total += b->m_arrBars.size();
    // The total equals one board's cap because only the first X board ever received bars; the
    // boards added by the header flood stayed empty.
    EXPECT_EQ(total, size_t(kMaxBarsPerBoard));
    // A new scan starts over.
    Apply(R, Header(0, 1, 1, 0, 30));
    EXPECT_EQ(stream.m_pSignalFrame->m_arrXBoards.size(), 1u);
}

TEST_F(StreamTest, AGeneratedScanBuildsTheModel) {
    scan::ScanShape shape;
    shape.xBoards = 2;
    shape.yBoards = 3;
    // Seventy channels cannot fit in one report of at most 30 levels, so each board needs several
    // and the stream has to append them in order.
    shape.channelsPerBoard = 70;
    shape.maxSignal = 4096;
    for (ReportPath path : {R, W}) {
        CReportStream s;
        int redraws = 0;
        for (const LoggedReport& r : scan::BuildScan(shape, path, 0))
            redraws += s.Apply(path, r.bytes.data(), r.bytes.size()) ? 1 : 0;
        EXPECT_EQ(redraws, 1);
        ASSERT_TRUE(s.m_pSignalFrame);
        ASSERT_EQ(s.m_pSignalFrame->m_arrYBoards.size(), 3u);
        const CPCB& y2 = *s.m_pSignalFrame->m_arrYBoards[2];
        ASSERT_EQ(y2.m_arrBars.size(), 70u);
        for (int ch = 0; ch < 70; ++ch)
            EXPECT_EQ(y2.m_arrBars[size_t(ch)].m_nLevel, scan::GeneratedLevel(shape, 0, 1, 2, ch));
    }
}

// The boards of a scan that nothing shows any more are used again for the next scans: each scan's model
// must still be exactly the one a fresh stream builds from that scan alone, whatever came before (a
// bigger scan, an unfinished one, one with refused boards, another window size), and the last complete
// scan must stay as it was while the next one arrives.
TEST_F(StreamTest, EachScanIsModelledAsByAFreshStream) {
    using Reports = std::vector<std::vector<uint8_t>>;
    // Keeps only the raw bytes, so one list of reports can be fed to both the long-lived stream
    // and a fresh one.
    auto generated = [](int x, int y, int channels, int number) {
        scan::ScanShape shape;
        shape.xBoards = x;
        shape.yBoards = y;
        shape.channelsPerBoard = channels;
        Reports out;
        for (const LoggedReport& r : scan::BuildScan(shape, R, number)) out.push_back(r.bytes);
        return out;
    };
    Reports unfinished = generated(2, 2, 40, 7);
    // Cuts the scan off halfway, so its frame is still open when the next scan begins.
    unfinished.resize(unfinished.size() / 2);
    Reports refusing = {Header(0, 1, 0, 0, 9), protocol::BarData(R, {1, 2, 3})};
    // With the first header this sends one board more than the limit, so exactly the last is
    // refused. The refusal mark must then not carry over into the next frame.
    for (int i = 0; i < kMaxBoardsPerSide; ++i) refusing.push_back(Header(0, 1, 0, 1, 9));
    refusing.push_back(protocol::BarData(R, {4, 5}));  // after a refused board: ignored
    refusing.push_back(protocol::EndOfScan());
    struct Scan {
        const char* what;
        Reports reports;
        int windowWidth;
    };
    const Scan scans[] = {
        {"3 + 3 x 70", generated(3, 3, 70, 1), 1200},
        {"1 + 1 x 5", generated(1, 1, 5, 2), 1200},
        {"unfinished", unfinished, 1200},
        {"refused boards", refusing, 1200},
        {"2 + 1 x 130", generated(2, 1, 130, 3), 1200},
        {"2 + 1 x 130, narrower", generated(2, 1, 130, 4), 900},
        {"3 + 3 x 70 again", generated(3, 3, 70, 5), 1200},
    };
    // Compares board order, geometry and every bar, not just sizes, since a reused board could
    // keep an old rectangle or side. List sizes are checked before indexing, so frames of
    // different shapes compare as unequal instead of reading past an end.
    auto same = [](const CSignalFrame& a, const CSignalFrame& b) {
        if (a.m_nXBoards != b.m_nXBoards || a.m_nYBoards != b.m_nYBoards || !(a.m_rcArea == b.m_rcArea) ||
            a.m_bBoardsRefused != b.m_bBoardsRefused)
            return false;
        for (auto sides :
             {std::pair{&a.m_arrXBoards, &b.m_arrXBoards}, std::pair{&a.m_arrYBoards, &b.m_arrYBoards}}) {
            if (sides.first->size() != sides.second->size()) return false;
            for (size_t i = 0; i < sides.first->size(); ++i) {
                const CPCB& p = *(*sides.first)[i];
                const CPCB& q = *(*sides.second)[i];
                if (!(p.m_rect == q.m_rect) || p.m_nIndex != q.m_nIndex || p.m_nSide != q.m_nSide ||
                    p.m_nBarCount != q.m_nBarCount || p.m_arrBars.size() != q.m_arrBars.size())
                    return false;
                for (size_t n = 0; n < p.m_arrBars.size(); ++n) {
                    const CAD& u = p.m_arrBars[n];
                    const CAD& v = q.m_arrBars[n];
                    if (u.m_nLevel != v.m_nLevel || u.m_nSide != v.m_nSide || !(u.m_rcSlot == v.m_rcSlot) ||
                        !(u.m_rcBar == v.m_rcBar))
                        return false;
                }
            }
        }
        return true;
    };
    DeviceInfo.nMaxSignal = 4096;
    std::unique_ptr<CReportStream> lastComplete;  // a fresh stream of the last complete scan
    for (const Scan& sc : scans) {
        SCOPED_TRACE(sc.what);
        // Set before the first report because both streams work out their rectangles as reports
        // arrive. The 900-wide scan repeats the previous board layout, so reused boards must take
        // on new geometry.
        DeviceInfo.nWindowWidth = sc.windowWidth;
        auto fresh = std::make_unique<CReportStream>();
        bool complete = false;
        for (size_t i = 0; i < sc.reports.size(); ++i) {
            const auto& r = sc.reports[i];
            fresh->Apply(R, r.data(), r.size());
            // Overwritten by each report, so after the loop it holds the answer to the last one.
            complete = Apply(R, r);
            // Looks once per scan, halfway through, when the new frame is already open. During the
            // unfinished scan, the refused one and the 2 + 1 scan after them, the expected frame
            // is still the 1 + 1 x 5 one.
            if (i == sc.reports.size() / 2 && lastComplete) {
                ASSERT_NE(stream.LastCompleteFrame(), nullptr);
                EXPECT_TRUE(same(*stream.LastCompleteFrame(), *lastComplete->m_pSignalFrame))
                    << "the last complete scan, while the next arrives";
            }
        }
        ASSERT_NE(stream.m_pSignalFrame, nullptr);
        EXPECT_TRUE(same(*stream.m_pSignalFrame, *fresh->m_pSignalFrame));
        // The fresh stream owns the frame used as reference, so it is kept alive as a whole. An
        // incomplete scan drops its own and leaves the older reference in place.
        if (complete) lastComplete = std::move(fresh);
    }
}

TEST_F(StreamTest, TheHealthyProfileHasAFewWeakAndMarginalChannels) {
    scan::ScanShape shape;
    shape.xBoards = 9;
    shape.yBoards = 9;
    shape.channelsPerBoard = 128;
    shape.maxSignal = 2896;
    int weak = 0, marginal = 0, strong = 0;
    for (int side = 0; side < 2; ++side)
        for (int b = 0; b < 9; ++b)
            for (int ch = 0; ch < 128; ++ch) {
                const int level = scan::GeneratedLevel(shape, 7, side, b, ch);
                ASSERT_GE(level, 0);
                ASSERT_LE(level, shape.maxSignal);
                // With a maximum of 2896 the limits are 724 and 868.8: a level of 723 is weak, 724
                // to 868 is marginal, and 869 upwards is strong.
                if (level < shape.maxSignal * 0.25)
                    ++weak;
                else if (level <= shape.maxSignal * 0.3)
                    ++marginal;
                else
                    ++strong;
            }
    EXPECT_GT(weak, 0);
    EXPECT_GT(marginal, 0);
    // The loops visit 2 x 9 x 128 = 2304 channels, so this allows at most 230 weak and marginal
    // ones together.
    EXPECT_GT(strong, 9 * (weak + marginal));  // under a tenth
    // The same channels are weak in every scan.
    for (int ch = 0; ch < 128; ++ch)
        EXPECT_EQ(scan::GeneratedLevel(shape, 0, 1, 3, ch) < 724,
                  scan::GeneratedLevel(shape, 99, 1, 3, ch) < 724);
}

}  // namespace
