// The faults a frame can show the tool, one row each: what the engineer is shown afterwards (the state of
// the link the window takes its start-up message and overlay from) and what the model holds. Every row
// ends with the close sequence, which must end the reader and let go of every handle.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "device/ReportQueue.h"
#include "model/DeviceInfo.h"
#include "protocol/Commands.h"
#include "simulator/ScanGenerator.h"
#include "simulator/SimulatedFrame.h"
#include "tests/support/DeviceTestHost.h"
#include "tests/support/FactsFixture.h"

namespace {

using protocol::Request;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the window shows for the link's state. The start-up message comes from the start-up sequence's
// result, the overlay's "Frame unplugged" from the reader having met the disconnection; otherwise the
// chart of the last complete scan.
enum class Shown { Chart, NoFrameMessage, UnsupportedMessage, FrameUnplugged };

const char* TextOf(Shown s) {
    switch (s) {
        case Shown::Chart:
            return "the chart";
        case Shown::NoFrameMessage:
            return "start-up message: Device not connected";
        case Shown::UnsupportedMessage:
            return "start-up message: not a supported frame";
        case Shown::FrameUnplugged:
            return "overlay: Frame unplugged";
    }
    return "";
}

Shown WindowShows(int startResult, const CDeviceLink& link) {
    if (startResult == kModeFailed) return Shown::NoFrameMessage;
    if (startResult == kModeUnsupported) return Shown::UnsupportedMessage;
    return link.Unplugged() ? Shown::FrameUnplugged : Shown::Chart;
}

SimFrameConfig SecondForm() { return SimFrameConfig{}; }  // streams to the reader thread

SimFrameConfig FirstForm() {  // streams as the touch screen's reports (raw input)
    SimFrameConfig c;
    c.identityForm = 1;
    return c;
}

// The device link of one window on simulated frames with a manual clock, its sequences, and a host the
// test pumps as the user-interface thread. The protocol's waits are skipped.
struct Rig {
    explicit Rig(std::vector<SimFrameConfig> frames)
        : transport(std::move(frames), true), link(transport, host), sequences(link) {
        host.Attach(link);
        link.SetSleepForTests([](int) {});
    }
    // Unplugs the frame right after the request went out, before its answer is asked for.
    void UnplugWhenSent(Request kind, int frame = 0) {
        link.SetFeatureTrace([this, kind, frame](bool isSet, const uint8_t* data, size_t length, bool ok) {
            if (isSet && ok && protocol::ClassifyRequest(data, length) == kind) transport.Unplug(frame);
        });
    }
    // Pumps for a while; true when no complete scan arrived meanwhile.
    bool NoScanFor(std::chrono::milliseconds span) {
        const uint64_t before = link.CompleteScans();
        host.PumpUntil([] { return false; }, span);
        return link.CompleteScans() == before;
    }
    // The close sequence, as every way of closing the window runs it; true when it returned in time.
    bool CloseInTime() {
        const auto start = Clock::now();
        sequences.Close();
        return Clock::now() - start < 5s;
    }

    CSimulatedTransport transport;
    CDeviceTestHost host;
    CDeviceLink link;
    CFrameSequences sequences;
};

// After the close sequence, whatever the fault: the reader has ended and no handle of the frame is open.
void ExpectLetGo(CDeviceLink& link, const CSimulatedTransport& transport, const std::string& row) {
    EXPECT_FALSE(link.ReaderRunning()) << row;
    EXPECT_EQ(link.Device().m_bOpen.load(), 0) << row;
    EXPECT_EQ(transport.OpenHandles(), 0) << row;
}
void ExpectLetGo(Rig& rig, const std::string& row) { ExpectLetGo(rig.link, rig.transport, row); }

// What the model holds after the start-up: the facts the frame told and whether scans reach the chart.
struct Holds {
    int mode;
    const char* path;  // null: neither path was taken up
    int hardwareVersion;
    int bottomLeds;
    bool scans;  // scans reach the model
};

struct StartupRow {
    const char* name;
    SimFrameConfig frame;
    std::optional<Request> unplugWhenSent;
    Shown shown;
    Holds holds;
    int modeAfterClose;
};

class FaultTable : public WindowFactsTest {
  protected:
    void RunStartupRows(const std::vector<StartupRow>& rows) {
        for (const StartupRow& row : rows) {
            SCOPED_TRACE(row.name);
            ResetDeviceInfo();
            Rig rig({row.frame});
            if (row.unplugWhenSent) rig.UnplugWhenSent(*row.unplugWhenSent);
            const int r = rig.sequences.Start();
            EXPECT_STREQ(TextOf(WindowShows(r, rig.link)), TextOf(row.shown));
            EXPECT_EQ(rig.link.Mode(), row.holds.mode);
            if (row.holds.path)
                EXPECT_STREQ(rig.link.PathName(), row.holds.path);
            else
                EXPECT_EQ(rig.link.PathName(), nullptr);
            EXPECT_EQ(DeviceInfo.nHardwareVersion, row.holds.hardwareVersion);
            EXPECT_EQ(DeviceInfo.nBottomLeds, row.holds.bottomLeds);
            if (row.holds.scans) {
                EXPECT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() >= 1; }));
                ASSERT_NE(rig.link.SignalFrame(), nullptr);
                EXPECT_TRUE(rig.link.SignalFrame()->IsComplete());
            } else {
                rig.transport.AdvanceMs(1000);
                EXPECT_TRUE(rig.NoScanFor(200ms));
                EXPECT_EQ(rig.link.SignalFrame(), nullptr);
            }
            rig.link.SetFeatureTrace(nullptr);
            EXPECT_TRUE(rig.CloseInTime());
            EXPECT_EQ(rig.link.Mode(), row.modeAfterClose);
            ExpectLetGo(rig, row.name);
        }
    }
};

// Identity and LED counts as the frame tells them; 1000 and 0 are what the tool holds before it is told.
constexpr int kHw = 50, kNoHw = 1000, kLeds = 40, kNoLeds = 0;
constexpr const char* kRaw = "raw-input";
constexpr const char* kStream = "streaming";
constexpr Shown kChart = Shown::Chart, kMessage = Shown::NoFrameMessage;

TEST_F(FaultTable, UnplugDuringEachExchangeOfTheStartup) {
    // Gone between the request and its answer: the start-up finds no frame (mode 1 is tried too), the
    // facts read before the unplug are kept, nothing reaches the chart.
    const SimFrameConfig second = SecondForm(), first = FirstForm();
    SimFrameConfig goesAsItStreams = FirstForm();
    goesAsItStreams.unplugAfterReports = 0;
    const std::vector<StartupRow> rows = {
        {"identity, first form", second, Request::Identity1, kMessage, {0, kRaw, kNoHw, kNoLeds, false}, 0},
        {"identity, second form", second, Request::Identity2, kMessage, {0, kRaw, kNoHw, kNoLeds, false}, 0},
        {"configuration", second, Request::Configuration, kMessage, {0, kRaw, kHw, kNoLeds, false}, 0},
        {"streaming start", second, Request::Streaming, kMessage, {0, kRaw, kHw, kLeds, false}, 0},
        {"identity (raw)", first, Request::Identity1, kMessage, {0, kRaw, kNoHw, kNoLeds, false}, 0},
        {"configuration (raw)", first, Request::Configuration, kMessage, {0, kRaw, kHw, kNoLeds, false}, 0},
        {"LED counts", first, Request::LedCounts, kMessage, {0, kRaw, kHw, kLeds, false}, 0},
        // Gone as the mode's stream starts, before the frame's first report: unplugged from the test thread
        // after the request, the raw-input source could still deliver that report first.
        {"mode set", goesAsItStreams, {}, kMessage, {0, kRaw, kHw, kLeds, false}, 0},
    };
    RunStartupRows(rows);
}

SimFrameConfig Silent(std::set<std::string> kinds, SimFrameConfig c = SecondForm()) {
    c.noAnswer = std::move(kinds);
    return c;
}

TEST_F(FaultTable, AFrameThatNeverAnswersARequest) {
    const SimFrameConfig first = FirstForm();
    const std::vector<StartupRow> rows = {
        // No identity: the frame is taken for one of the first form and switched through raw input.
        {"identity, first form", Silent({"identity1"}), {}, kChart, {6, kRaw, kNoHw, kLeds, true}, 4},
        {"identity, second form", Silent({"identity2"}), {}, kChart, {6, kRaw, kNoHw, kLeds, true}, 4},
        // Streams without the configuration: the LED counts stay unknown, the scans still arrive.
        {"configuration", Silent({"configuration"}), {}, kChart, {6, kStream, kHw, kNoLeds, true}, 4},
        {"streaming start", Silent({"streaming"}), {}, kChart, {6, kRaw, kHw, kLeds, true}, 4},
        {"LED counts", Silent({"ledCounts"}, first), {}, kChart, {6, kRaw, kHw, kLeds, true}, 4},
        {"mode 6: mode 1 instead", Silent({"mode6"}, first), {}, kChart, {1, kRaw, kHw, kLeds, true}, 4},
        {"modes 6 and 1", Silent({"mode6", "mode1"}, first), {}, kMessage, {0, kRaw, kHw, kLeds, false}, 4},
        // Mode 4 has no answer; a frame that refuses even its request is left in no known mode.
        {"mode 4 at the close", Silent({"mode4"}, first), {}, kChart, {6, kRaw, kHw, kLeds, true}, 0},
    };
    RunStartupRows(rows);
}

SimFrameConfig Reply(const std::string& kind, std::vector<uint8_t> bytes, SimFrameConfig c = SecondForm()) {
    c.replies[kind] = std::move(bytes);
    return c;
}

TEST_F(FaultTable, AnswersWithWrongCheckBytes) {
    // Each answer's leading bytes tell what it is; an answer whose check bytes are wrong is not taken, even
    // when the rest would read as valid facts.
    const SimFrameConfig identity1 =
        Reply("identity1", {0x10, 0xFF, 0x00, 0x4B, 5, 3, 0x39, 0x30}, FirstForm());
    const SimFrameConfig identity2 = Reply("identity2", {0x10, 0x00, 0xFF, 0x4B, 5, 3, 0x39, 0x30});
    const SimFrameConfig configuration =
        Reply("configuration", {0x10, 0xFF, 0xFF, 0x00, 0, 2, 5, 0, 41, 0, 30});
    const SimFrameConfig streaming = Reply("streaming", {0x10, 0x0B});
    SimFrameConfig ownCounts = FirstForm();
    ownCounts.ledBottom = 41;  // told apart from the configuration's 40 if the LED counts were taken
    const SimFrameConfig ledCounts = Reply("ledCounts", {0x10, 0xF8, 41, 0, 30, 0}, ownCounts);
    const SimFrameConfig mode6 = Reply("mode6", {0x10, 0x01}, FirstForm());
    const SimFrameConfig modes = Reply("mode1", {0x10, 0x06}, mode6);
    const std::vector<StartupRow> rows = {
        {"identity, first form", identity1, {}, kChart, {6, kRaw, kNoHw, kLeds, true}, 4},
        {"identity, second form", identity2, {}, kChart, {6, kRaw, kNoHw, kLeds, true}, 4},
        {"configuration", configuration, {}, kChart, {6, kStream, kHw, kNoLeds, true}, 4},
        {"streaming start", streaming, {}, kChart, {6, kRaw, kHw, kLeds, true}, 4},
        {"LED counts", ledCounts, {}, kChart, {6, kRaw, kHw, kLeds, true}, 4},
        {"mode 6: mode 1 instead", mode6, {}, kChart, {1, kRaw, kHw, kLeds, true}, 4},
        // The frame took the requests and streams; the tool cannot know, holds no mode and shows no chart.
        {"modes 6 and 1", modes, {}, kMessage, {0, kRaw, kHw, kLeds, true}, 4},
    };
    RunStartupRows(rows);
}

TEST_F(FaultTable, UnplugDuringAReadAndPlugInAgain) {
    // The reader waits inside a read for the next scan when the frame goes.
    Rig rig({SecondForm()});
    ASSERT_EQ(rig.sequences.Start(), kModeDone);
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() == 1; }));
    rig.transport.Unplug(0);
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.Unplugged(); }));
    EXPECT_STREQ(TextOf(WindowShows(kModeDone, rig.link)), TextOf(Shown::FrameUnplugged));
    // The last chart stays under the overlay; the frame's handle is let go by the reader itself.
    ASSERT_NE(rig.link.SignalFrame(), nullptr);
    EXPECT_TRUE(rig.link.SignalFrame()->IsComplete());
    EXPECT_EQ(rig.link.CompleteScans(), 1u);
    EXPECT_TRUE(rig.host.PumpUntil([&] { return rig.transport.OpenHandles() == 0; }));

    // Plugged in again: the start-up sequence, as the window runs it when the frame is listed again, takes
    // it up through raw input (its facts are known) and the chart goes on.
    rig.transport.Plug(0);
    EXPECT_STREQ(TextOf(WindowShows(rig.sequences.Start(), rig.link)), TextOf(Shown::Chart));
    EXPECT_EQ(rig.link.Mode(), 6);
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() == 2; }));
    EXPECT_TRUE(rig.CloseInTime());
    ExpectLetGo(rig, "plugged in again");
}

TEST_F(FaultTable, PlugInAgainAfterAStartupThatFoundNoFrame) {
    struct Case {
        const char* name;
        SimFrameConfig frame;
        std::optional<Request> unplugWhenSent;
        const char* path;
    };
    SimFrameConfig late = SecondForm();
    late.plugInAfterMs = 1000000;  // plugged in only by the test
    const Case cases[] = {
        {"unplugged at the streaming start", SecondForm(), Request::Streaming, "raw-input"},
        {"not plugged in at all", late, std::nullopt, "streaming"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        Rig rig({c.frame});
        if (c.unplugWhenSent) rig.UnplugWhenSent(*c.unplugWhenSent);
        EXPECT_STREQ(TextOf(WindowShows(rig.sequences.Start(), rig.link)), TextOf(Shown::NoFrameMessage));
        rig.link.SetFeatureTrace(nullptr);
        rig.transport.Plug(0);
        EXPECT_STREQ(TextOf(WindowShows(rig.sequences.Start(), rig.link)), TextOf(Shown::Chart));
        EXPECT_EQ(rig.link.Mode(), 6);
        EXPECT_STREQ(rig.link.PathName(), c.path);
        EXPECT_EQ(DeviceInfo.nBottomLeds, kLeds);
        EXPECT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() >= 1; }));
        EXPECT_TRUE(rig.CloseInTime());
        ExpectLetGo(rig, c.name);
    }
}

TEST_F(FaultTable, UnplugDuringEachExchangeOfTheClose) {
    // The close sequence asks for the configuration and the LED counts again, then sends mode 4 three
    // times. Gone in any of them, the window still closes at once and lets go of everything.
    struct Case {
        const char* name;
        Request unplugWhenSent;
        int modeAfter;  // mode 4 is taken as set once its first request went out
    };
    const Case cases[] = {
        {"configuration", Request::Configuration, 0},
        {"LED counts", Request::LedCounts, 0},
        {"mode 4", Request::Mode4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        Rig rig({SecondForm()});
        ASSERT_EQ(rig.sequences.Start(), kModeDone);
        ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() >= 1; }));
        rig.UnplugWhenSent(c.unplugWhenSent);
        EXPECT_TRUE(rig.CloseInTime());
        EXPECT_FALSE(rig.transport.Plugged(0)) << "the fault took place";
        EXPECT_EQ(rig.link.Mode(), c.modeAfter);
        ExpectLetGo(rig, c.name);
        // The last chart is still what the model holds; nothing reaches it any more.
        ASSERT_NE(rig.link.SignalFrame(), nullptr);
        EXPECT_TRUE(rig.link.SignalFrame()->IsComplete());
        rig.transport.AdvanceMs(1000);
        EXPECT_TRUE(rig.NoScanFor(100ms));
    }
}

TEST_F(FaultTable, ASecondFrameAppearing) {
    // Another frame plugged in while the window works with one: the window stays with the frame it has,
    // sends nothing to the newcomer, and the close sequence puts the frame in use back into mode 4.
    struct Case {
        const char* name;
        int used;      // the frame the start-up took
        int newcomer;  // plugged in after the start-up
    };
    const Case cases[] = {
        {"listed after the frame in use", 0, 1},
        {"listed before the frame in use", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        std::vector<SimFrameConfig> frames(2, SecondForm());
        frames[size_t(c.newcomer)].plugInAfterMs = 1000000;
        Rig rig(frames);
        ASSERT_EQ(rig.sequences.Start(), kModeDone);
        ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() >= 1; }));
        rig.transport.Plug(c.newcomer);

        // A command after the newcomer appeared (the engineering mode's, here mode 1) still reaches the
        // frame in use, and its chart goes on.
        EXPECT_EQ(rig.sequences.SetModeRetryOnce(1), kModeDone);
        const uint64_t scans = rig.link.CompleteScans();
        rig.transport.AdvanceMs(100);
        EXPECT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() > scans; }));
        EXPECT_STREQ(TextOf(WindowShows(kModeDone, rig.link)), TextOf(Shown::Chart));

        EXPECT_TRUE(rig.CloseInTime());
        ExpectLetGo(rig, c.name);
        EXPECT_EQ(rig.transport.ActiveStream(c.used), CSimulatedTransport::Stream::Off)
            << "the frame in use was put back into mode 4";
        for (const auto& e : rig.transport.FeatureLog())
            EXPECT_EQ(e.frame, c.used) << "a request reached the newcomer";
    }
}

// A host whose redraw runs what the test gives it, as a window's redraw may run an event loop in which
// the engineer closes the window.
class HookedHost : public CDeviceTestHost {
  public:
    void RequestRedraw() override {
        CDeviceTestHost::RequestRedraw();
        if (onRedraw) std::exchange(onRedraw, nullptr)();
    }
    std::function<void()> onRedraw;
};

TEST_F(FaultTable, TheReaderStoppedWhileTheWindowIsBusyWithAReport) {
    struct Case {
        const char* name;
        bool insideTheRedraw;  // false: the window has not taken the reports handed over yet
        uint64_t scansHeld;    // complete scans the model holds after the close
    };
    const Case cases[] = {
        {"reports handed over and not taken yet", false, 0},
        {"inside the redraw of a scan", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        CSimulatedTransport transport({SecondForm()}, true);
        HookedHost host;
        CDeviceLink link(transport, host);
        CFrameSequences sequences(link);
        host.Attach(link);
        link.SetSleepForTests([](int) {});
        ASSERT_EQ(sequences.Start(), kModeDone);
        transport.AdvanceMs(300);  // four scans fall due at once
        const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(SecondForm()));
        const auto deadline = Clock::now() + 10s;
        while (transport.ReportsDelivered(0) < 4 * perScan && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(transport.ReportsDelivered(0), 4 * perScan);

        bool closed = false;
        size_t appliedAtClose = 0;
        auto close = [&] {
            const auto start = Clock::now();
            sequences.Close();
            closed = Clock::now() - start < 5s;
            appliedAtClose = host.readerReports.size();
        };
        if (c.insideTheRedraw) {
            host.onRedraw = close;
            ASSERT_TRUE(host.PumpUntil([&] { return closed; }));
        } else {
            ASSERT_GE(host.Queued(), 1u);
            close();
        }
        EXPECT_TRUE(closed) << "the close sequence returned in time";
        ExpectLetGo(link, transport, c.name);
        // Nothing reaches the model once the close sequence has returned.
        transport.AdvanceMs(1000);
        host.PumpUntil([] { return false; }, 200ms);
        EXPECT_EQ(host.readerReports.size(), appliedAtClose);
        EXPECT_EQ(link.CompleteScans(), c.scansHeld);
    }
}

TEST_F(FaultTable, TheWindowsQueueOverflows) {
    // The window takes nothing while the frame streams more reports than the queue to it holds: the
    // reader never waits, the reports beyond the bound are dropped and counted, the ones queued reach the
    // model in order, and once the window takes them the chart goes on with the next whole scan.
    SimFrameConfig c = SecondForm();
    c.scanIntervalMs = 1;
    Rig rig({c});
    ASSERT_EQ(rig.sequences.Start(), kModeDone);
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() == 1; }));
    const size_t perScan = scan::ReportsPerScan(scan::ShapeOf(c));
    const size_t scans = CReportQueue::kMaxReports / perScan + 20;
    const size_t before = rig.host.readerReports.size();
    const uint64_t delivered = rig.transport.ReportsDelivered(0);

    rig.transport.AdvanceMs(double(scans));  // scans 1 to `scans` fall due at once
    const auto deadline = Clock::now() + 60s;
    while (rig.transport.ReportsDelivered(0) < delivered + scans * perScan && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(rig.transport.ReportsDelivered(0), delivered + scans * perScan) << "the reader read them all";
    ASSERT_TRUE(rig.host.PumpUntil([&] { return rig.link.DroppedReports() > 0; }, 10s));

    // What the engineer is shown: the chart, no message; the loss is counted, not hidden.
    EXPECT_STREQ(TextOf(WindowShows(kModeDone, rig.link)), TextOf(Shown::Chart));
    EXPECT_EQ(rig.link.QueueHighWater(), CReportQueue::kMaxReports);
    EXPECT_GE(rig.link.DroppedReports(), scans * perScan - CReportQueue::kMaxReports);
    // What the model holds: the queued reports, the oldest ones, in the order the frame sent them.
    EXPECT_EQ(rig.host.readerReports.size() - before, CReportQueue::kMaxReports);
    const auto sent = rig.transport.Scheduled(0, CSimulatedTransport::Stream::Reader, ReportPath::Reader,
                                              (scans + 1) * perScan);
    const auto got = rig.host.ReaderReportsWithData();
    ASSERT_GE(got.size(), perScan);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i].bytes) << i;
    const uint64_t held = rig.link.CompleteScans();
    EXPECT_GE(held, uint64_t(got.size() / perScan)) << "every whole scan in the queue was completed";

    // Room again: the next scan is whole on the chart.
    rig.transport.AdvanceMs(1);
    EXPECT_TRUE(rig.host.PumpUntil([&] { return rig.link.CompleteScans() > held; }));
    ASSERT_NE(rig.link.SignalFrame(), nullptr);
    EXPECT_TRUE(rig.link.SignalFrame()->IsComplete());
    EXPECT_TRUE(rig.CloseInTime());
    ExpectLetGo(rig, "overflow");
}

}  // namespace
