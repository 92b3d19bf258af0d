#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ReportStream.h"
#include "source/WindowFindings.h"
#include "tests/support/FactsFixture.h"
#include "tests/support/JudgedShape.h"

// The window's looks at its scans: when one begins and ends, which findings it gives, and that what was
// lost before it is not its own.
namespace {

class WindowLooks : public WindowFactsTest {};

// Scans of the small sound frame with a dead channel, as the window's stream holds each when it ends.
class Frame {
  public:
    Frame() : m_shape(SmallFrame(2896, 5, "sound")) { m_shape.faults.deadChannels = {{0, 1, 4, 0}}; }
    const CSignalFrame& Next() {
        for (const LoggedReport& r : scan::BuildScan(m_shape, ReportPath::Reader, m_scan))
            m_stream.Apply(r.path, r.bytes.data(), r.bytes.size());
        ++m_scan;
        return *m_stream.m_pSignalFrame;
    }
    int32_t MaxSignal() const { return m_shape.maxSignal; }

  private:
    scan::ScanShape m_shape;
    CReportStream m_stream;
    int m_scan = 0;
};

std::vector<std::string> Named(const std::vector<ChartFinding>& findings) {
    std::vector<std::string> out;
    for (const ChartFinding& f : findings) out.push_back(f.kind + " " + f.where);
    return out;
}

TEST_F(WindowLooks, TenJudgedScansAfterAScanEndThenASecondsPause) {
    Frame frame;
    CWindowFindings looks;
    int64_t ms = 0;
    // The first scan that ends begins the look; the tenth judged after it ends it.
    for (int s = 0; s < 10; ++s) {
        EXPECT_FALSE(looks.TakeScan(frame.Next(), 0, frame.MaxSignal(), ms += 10)) << s;
        EXPECT_FALSE(looks.Looked());
    }
    EXPECT_TRUE(looks.TakeScan(frame.Next(), 0, frame.MaxSignal(), ms += 10));
    EXPECT_TRUE(looks.Looked());
    EXPECT_EQ(Named(looks.Findings()), std::vector<std::string>{"deadChannel X1 5"});

    // Within the pause no look begins, however many scans end; the findings stay.
    const int64_t ended = ms;
    while (ms + 10 < ended + CWindowFindings::kPauseMs)
        EXPECT_FALSE(looks.TakeScan(frame.Next(), 0, frame.MaxSignal(), ms += 10));
    ms = ended + CWindowFindings::kPauseMs;
    EXPECT_FALSE(looks.TakeScan(frame.Next(), 0, frame.MaxSignal(), ms));  // begins the next look
    int taken = 0;
    while (!looks.TakeScan(frame.Next(), 0, frame.MaxSignal(), ms += 10)) ++taken;
    EXPECT_EQ(taken, CWindowFindings::kScansPerLook - 1);
    EXPECT_EQ(Named(looks.Findings()), std::vector<std::string>{"deadChannel X1 5"});

    looks.Restart();
    EXPECT_FALSE(looks.Looked());
    EXPECT_TRUE(looks.Findings().empty());
}

// Reports lost before a look began are not its own; lost during it, they set its scans aside, and a look
// whose scans are mostly set aside still ends and says so.
TEST_F(WindowLooks, LostReportsCountOnlyWithinTheLook) {
    struct Case {
        const char* name;
        uint64_t before;  // lost before the look
        int lostEvery;    // during it: one more lost before every such scan (0: none)
        int scans;        // the scans the look took: until 10 were judged, or 100 ended
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"lost before, none during", 500, 0, 10, {"deadChannel X1 5"}},
        {"one scan in four set aside", 0, 4, 13, {"deadChannel X1 5", "lostReports frame"}},
        {"every scan set aside", 7, 1, 100, {"lostReports frame"}},
    };
    for (const Case& c : cases) {
        Frame frame;
        CWindowFindings looks;
        uint64_t dropped = c.before;
        int64_t ms = 0;
        looks.TakeScan(frame.Next(), dropped, frame.MaxSignal(), ms += 10);
        int scans = 0;
        bool ended = false;
        while (!ended && scans < 200) {
            ++scans;
            if (c.lostEvery > 0 && scans % c.lostEvery == 0) ++dropped;
            ended = looks.TakeScan(frame.Next(), dropped, frame.MaxSignal(), ms += 10);
        }
        ASSERT_TRUE(ended) << c.name;
        EXPECT_EQ(Named(looks.Findings()), c.findings) << c.name;
        EXPECT_EQ(scans, c.scans) << c.name;
    }
}

}  // namespace
