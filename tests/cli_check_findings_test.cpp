// How check judges one scan that ended: the rules that the end-to-end tables on logs cannot reach (reports
// known to be dropped, boards repeated or out of their announced range).

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "cli/CheckFindings.h"
#include "model/ReportStream.h"
#include "protocol/SignalReports.h"
#include "tests/support/FactsFixture.h"

namespace {

constexpr ReportPath R = ReportPath::Reader;

// One board's header as the scan announces it and the levels it sends.
struct SentBoard {
    int side;
    int index;
    int announced;
    std::vector<int> levels;
};

// The scan as the report stream builds it from the boards' reports (2 X and 2 Y boards announced).
std::unique_ptr<CSignalFrame> Scan(const std::vector<SentBoard>& boards) {
    CReportStream stream;
    for (const SentBoard& b : boards) {
        const std::vector<uint8_t> header = protocol::BoardHeader(b.side, 2, 2, b.index, b.announced);
        stream.Apply(R, header.data(), header.size());
        for (size_t i = 0; i < b.levels.size(); i += 30) {
            const std::vector<int> part(b.levels.begin() + long(i),
                                        b.levels.begin() + long(std::min(b.levels.size(), i + 30)));
            const std::vector<uint8_t> bars = protocol::BarData(R, part);
            stream.Apply(R, bars.data(), bars.size());
        }
    }
    const std::vector<uint8_t> end = protocol::EndOfScan();
    stream.Apply(R, end.data(), end.size());
    return std::move(stream.m_pSignalFrame);
}

class CheckFindingsTest : public WindowFactsTest {};

TEST_F(CheckFindingsTest, EachScanIsJudgedOrSetAsideForItsFirstFault) {
    const std::vector<int> strong(40, 900);
    std::vector<int> weak5 = strong;
    weak5[4] = 100;
    const SentBoard x0{0, 0, 40, strong}, x1{0, 1, 40, weak5}, y0{1, 0, 40, strong}, y1{1, 1, 40, strong};
    struct Step {
        const char* name;
        std::vector<SentBoard> boards;
        uint64_t dropped;  // reports dropped so far
        std::optional<SetAsideReason> setAside;
    };
    const Step steps[] = {
        {"whole", {x0, x1, y0, y1}, 0, std::nullopt},
        // A report lost somewhere since the last scan ended: this scan may hold the gap.
        {"whole, reports dropped meanwhile", {x0, x1, y0, y1}, 3, SetAsideReason::ReportsDropped},
        {"whole, no more dropped", {x0, x1, y0, y1}, 3, std::nullopt},
        // The incomplete board is the first reason, whatever else is wrong.
        {"short board and dropped",
         {x0, {0, 1, 40, std::vector<int>(39, 900)}, y0, y1},
         5,
         SetAsideReason::IncompleteBoard},
        {"board over its count",
         {x0, {0, 1, 40, std::vector<int>(41, 900)}, y0, y1},
         5,
         SetAsideReason::IncompleteBoard},
        {"Y0 twice instead of Y1", {x0, x1, y0, y0}, 5, SetAsideReason::MissingBoard},
        {"X5 instead of X1", {x0, {0, 5, 40, strong}, y0, y1}, 5, SetAsideReason::MissingBoard},
        {"Y1 missing", {x0, x1, y0}, 5, SetAsideReason::MissingBoard},
        {"whole again", {x0, x1, y0, y1}, 5, std::nullopt},
    };
    CFindings findings;
    uint64_t setAside[3] = {0, 0, 0};
    int judged = 0;
    for (const Step& s : steps) {
        const std::unique_ptr<CSignalFrame> scan = Scan(s.boards);
        ASSERT_NE(scan, nullptr) << s.name;
        std::string reason;
        const CFindings::Outcome outcome = findings.Take(*scan, 1000, s.dropped, reason);
        EXPECT_EQ(outcome, s.setAside ? CFindings::Outcome::SetAside : CFindings::Outcome::Judged) << s.name;
        EXPECT_TRUE(reason.empty()) << s.name;
        if (s.setAside)
            ++setAside[size_t(*s.setAside)];
        else
            ++judged;
        EXPECT_EQ(findings.Scans(), judged) << s.name;
        for (const SetAsideReason r :
             {SetAsideReason::IncompleteBoard, SetAsideReason::MissingBoard, SetAsideReason::ReportsDropped})
            EXPECT_EQ(findings.SetAsideFor(r), setAside[size_t(r)]) << s.name << " reason " << int(r);
    }
    // Only the judged scans speak: X1's channel 5, nothing of the boards of the scans set aside.
    ASSERT_EQ(findings.Boards().size(), 4u);
    EXPECT_EQ(findings.Boards().at({0, 1}).Of(SignalClass::Weak), std::vector<size_t>{5});
    EXPECT_EQ(findings.Boards().count({0, 5}), 0u);
    EXPECT_EQ(findings.Count(SignalClass::Weak), 1u);
}

TEST_F(CheckFindingsTest, AScanThatCannotBeJudgedSaysWhy) {
    CFindings findings;
    std::string reason;
    const std::unique_ptr<CSignalFrame> zero = Scan({{0, 0, 40, std::vector<int>(40, 900)}, {0, 1, 0, {}}});
    EXPECT_EQ(findings.Take(*zero, 1000, 0, reason), CFindings::Outcome::CannotJudge);
    EXPECT_EQ(reason, "board X1 announces 0 channels: the frame cannot be judged");

    CReportStream stream;
    const std::vector<uint8_t> header = protocol::BoardHeader(0, 0, 0, 0, 40);
    const std::vector<uint8_t> end = protocol::EndOfScan();
    stream.Apply(R, header.data(), header.size());
    stream.Apply(R, end.data(), end.size());
    ASSERT_NE(stream.m_pSignalFrame, nullptr);
    reason.clear();
    EXPECT_EQ(findings.Take(*stream.m_pSignalFrame, 1000, 0, reason), CFindings::Outcome::CannotJudge);
    EXPECT_EQ(reason, "a scan announces no boards: the frame cannot be judged");
    EXPECT_EQ(findings.Scans(), 0);
}

}  // namespace
