#include <gtest/gtest.h>

#include <vector>

#include "app/FrameWatch.h"

namespace {

TEST(ScanPace, WaitingFollowsTheFramesOwnPace) {
    enum Kind { Restart, Scan };
    struct Event {
        Kind kind;
        qint64 ms;
    };
    struct Check {
        qint64 ms;
        bool overdue;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"nothing started yet", {}, {{5000, false}}},
        {"no scan since the start: 1 s", {{Restart, 0}}, {{1000, false}, {1001, true}}},
        {"one scan gives no pace yet", {{Restart, 0}, {Scan, 300}}, {{1300, false}, {1301, true}}},
        {"a fast frame: 1 s", {{Restart, 0}, {Scan, 0}, {Scan, 100}}, {{1100, false}, {1101, true}}},
        {"a 2.5 s frame: three intervals",
         {{Restart, 0}, {Scan, 0}, {Scan, 2500}},
         {{4500, false}, {10000, false}, {10001, true}}},
        {"the last two scans set the pace",
         {{Restart, 0}, {Scan, 0}, {Scan, 2500}, {Scan, 2600}},
         {{3600, false}, {3601, true}}},
        // Found again after 17 s unplugged: that gap is not the frame's pace, the pace before it still is.
        {"a restart counts from itself",
         {{Restart, 0}, {Scan, 0}, {Scan, 2500}, {Restart, 20000}},
         {{27500, false}, {27501, true}}},
        {"the scan after a restart measures nothing",
         {{Restart, 0}, {Scan, 0}, {Scan, 2500}, {Restart, 20000}, {Scan, 20400}},
         {{27900, false}, {27901, true}}},
    };
    for (const Case& c : cases) {
        CScanPace pace;
        for (const Event& e : c.events) {
            if (e.kind == Restart)
                pace.Restart(e.ms);
            else
                pace.OnScan(e.ms);
        }
        for (const Check& check : c.checks)
            EXPECT_EQ(pace.Overdue(check.ms), check.overdue) << c.name << " at " << check.ms << " ms";
    }
}

}  // namespace
