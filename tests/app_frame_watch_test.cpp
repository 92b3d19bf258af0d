/*
 * Checks when a wait for the next scan has lasted too long, and when a lost frame is looked for
 * and taken up again. The pace tests replay timed restarts and scans into a fresh object, then
 * query it at given times, so no real clock is involved. The watch tests feed it a fake device
 * list and two callbacks, one telling whether the link is unplugged and one attempting the
 * take-up. Each look is judged by how the counters moved and by the missing state it leaves, which
 * carries over to the next look.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/FrameWatch.h"

namespace {

// The rows fit one rule: a scan is overdue once the time since the last scan or restart exceeds
// the larger of 1 s and three times the longest remembered interval. With scans at 0 and 2500 the
// limit is 7500 ms, so the wait ends at 2500 + 7500 = 10000, which is still in time; 10001 is
// overdue. With scans 100 ms apart, three intervals make only 300 ms, so the 1 s floor applies.
TEST(ScanPace, WaitingFollowsTheFramesOwnPace) {
    enum Kind { Restart, Scan };
    struct Event {
        Kind kind;
        qint64 ms;
    };
    struct Check {
        // A point on the same clock as the events, not a length of waiting.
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
        {"the longest recent interval sets the pace",
         {{Restart, 0}, {Scan, 0}, {Scan, 2500}, {Scan, 2600}},
         {{10100, false}, {10101, true}}},
        // Gaps of 300 ms and 1.5 s in turn: a live frame, never waited for between its scans.
        {"an uneven pace",
         {{Restart, 0}, {Scan, 0}, {Scan, 300}, {Scan, 1800}, {Scan, 2100}},
         {{3600, false}, {6600, false}, {6601, true}}},
        // Only the last eight intervals count: a frame that sped up is waited for at its new pace.
        {"an old slow interval is forgotten",
         {{Restart, 0},
          {Scan, 0},
          {Scan, 2500},
          {Scan, 2600},
          {Scan, 2700},
          {Scan, 2800},
          {Scan, 2900},
          {Scan, 3000},
          {Scan, 3100},
          {Scan, 3200},
          {Scan, 3300}},
         {{4300, false}, {4301, true}}},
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
        // Asked only after all events are in, so each answer rests on the whole history of the
        // row.
        for (const Check& check : c.checks)
            EXPECT_EQ(pace.Overdue(check.ms), check.overdue) << c.name << " at " << check.ms << " ms";
    }
}

// A transport that lists what the test puts there and counts what it is asked.
class ListingTransport : public IHidTransport {
  public:
    std::vector<HidCollection> Enumerate() override {
        ++enumerations;
        return listed;
    }
    // Gives no handle, so a take-up in these tests can succeed only through the callback's answer;
    // the count shows whether looking tried to open a device.
    std::unique_ptr<IHidHandle> Open(const HidCollection&) override {
        ++opens;
        return nullptr;
    }
    void RegisterRawInput(RawInputSink) override {}
    void UnregisterRawInput() override {}

    std::vector<HidCollection> listed;
    int enumerations = 0;
    int opens = 0;
};

// The path is the same for every collection, so the rows can differ only in vendor, usage page and
// usage.
HidCollection Collection(uint16_t vendorId, uint16_t usagePage, uint16_t usage) {
    HidCollection c;
    c.vendorId = vendorId;
    c.usagePage = usagePage;
    c.usage = usage;
    c.path = "frame";
    return c;
}

// Vendor, usage page and usage must all fit within one collection, and one such entry anywhere in
// the list is enough. In the last row the first two entries fail and the third decides.
TEST(FrameWatch, AFrameIsTheVendorCollectionOfAnAcceptedVendor) {
    struct Case {
        const char* name;
        std::vector<HidCollection> listed;
        bool frame;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"a frame's vendor collection", {Collection(0x1FF7, 0xFF00, 1)}, true},
        {"a frame's touch screen alone", {Collection(0x1FF7, 0x000D, 4)}, false},
        {"another vendor's collection of that usage", {Collection(0x1234, 0xFF00, 1)}, false},
        {"another usage of the vendor page", {Collection(0x4623, 0xFF00, 2)}, false},
        {"among other devices",
         {Collection(0x046D, 0x0001, 2), Collection(0x1400, 0x000D, 4), Collection(0x1400, 0xFF00, 1)},
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(CFrameWatch::ListsAcceptedFrame(c.listed), c.frame) << c.name;
}

// A look enumerates when the link is unplugged or the frame is already marked missing. In the slow
// frame's row three listed looks each try and fail, and the fourth enumerates without trying. The
// fifth finds the list empty, which makes tries possible again, so the sixth takes the frame up.
TEST(FrameWatch, LooksOnlyWhileTheFrameIsLostAndTakesUpAFrameThatAppears) {
    struct Step {
        bool unplugged;      // the link's word at this look
        bool listed;         // an accepted frame is listed
        bool answers;        // the take-up succeeds
        bool answeredOther;  // a command of the engineer found the frame before this look
        bool enumerates;     // expected: the look enumerated
        bool takesUp;        // expected: the look took a frame up
        bool missing;        // expected after the look
    };
    struct Case {
        const char* name;
        bool missingAtStart;  // the start-up found no frame
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a replugged frame that answers at once",
         false,
         {
             {false, true, true, false, false, false, false},  // found: nothing is looked for
             {true, false, true, false, true, false, true},    // unplugged, not listed yet
             {true, true, true, false, true, true, false},     // listed: taken up, found
             {false, true, true, false, false, false, false},
         }},
        {"no frame at start-up, then one plugged in",
         true,
         {
             {false, false, true, false, true, false, true},
             {false, false, true, false, true, false, true},
             {false, true, true, false, true, true, false},
         }},
        {"a frame slow to answer: three tries, then only when it comes again",
         true,
         {
             {false, true, false, false, true, true, true},
             {true, true, false, false, true, true, true},
             {true, true, false, false, true, true, true},
             {true, true, false, false, true, false, true},
             {true, false, false, false, true, false, true},
             {true, true, true, false, true, true, false},
         }},
        {"found by the engineering toggle meanwhile",
         true,
         {
             {false, false, true, false, true, false, true},
             {false, true, true, true, false, false, false},
         }},
    };
    for (const Case& c : cases) {
        ListingTransport transport;
        // The callbacks capture these locals by reference, so changing them before a look changes
        // what the watch is told; they are declared first to outlive it.
        bool unplugged = false;
        bool answers = false;
        int takeUps = 0;
        CFrameWatch watch(
            transport, [&] { return unplugged; },
            [&] {
                ++takeUps;
                return answers;
            });
        if (c.missingAtStart) watch.SetMissing();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            unplugged = s.unplugged;
            answers = s.answers;
            transport.listed.clear();
            if (s.listed) transport.listed.push_back(Collection(0x1FF7, 0xFF00, 1));
            // Comes before the counters are read, so that only what the look itself does is
            // measured. It ends the missing state, and the look then enumerates nothing even
            // though a frame is listed.
            if (s.answeredOther) watch.FrameAnswered();
            // The counters run on through the whole row, so a look is judged by their growth and
            // not by their value.
            const int enumerations = transport.enumerations;
            const int before = takeUps;
            watch.Look();
            EXPECT_EQ(transport.enumerations > enumerations, s.enumerates) << c.name << ", look " << i;
            EXPECT_EQ(takeUps > before, s.takesUp) << c.name << ", look " << i;
            EXPECT_EQ(watch.Missing(), s.missing) << c.name << ", look " << i;
        }
        EXPECT_EQ(transport.opens, 0) << c.name << ": looking opens nothing";
    }
}

}  // namespace
