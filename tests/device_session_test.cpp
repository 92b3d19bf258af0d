/*
 * Runs a CCommandSession against a simulated frame and checks what one SetDeviceMode call leaves
 * behind. Each run builds the same chain: a simulated transport, the device on top of it, a
 * recorder in place of the report paths, and a facts record that the session fills. The assertions
 * then read the return value, the session's mode, the recorded calls and the record. DeviceInfo is
 * global state, so the table test resets it before each row and once more at the end. Sleeps go to
 * callbacks, so the session's waits cost no real time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/CommandSession.h"
#include "device/HidDevice.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"

namespace {

// Stands in for the report pump: records which path the session chose, in order.
class CRecordingPaths : public IReportPaths {
  public:
    void PrepareReader() override { calls.emplace_back("prepare reader"); }
    void StartReader() override { calls.emplace_back("start reader"); }
    void RegisterRawInput() override { calls.emplace_back("raw input"); }
    std::vector<std::string> calls;
};

// Both LED counts are set and everything else keeps its default, so nHardwareVersion still reads
// 1000. The row that uses this record expects 1000 afterwards too, which shows that no identity
// was read.
DeviceFacts KnownLeds() {
    DeviceFacts f;
    f.nBottomLeds = 40;
    f.nRightLeds = 30;
    return f;
}

// The command session alone, against the simulated frame: what it asks for, which path it picks for the
// reports (without any thread or queue behind it), and that the facts it reads go into the record it was
// given, never straight into DeviceInfo.
TEST(CommandSessionTest, PicksThePathAndFillsItsOwnFactsRecord) {
    // The rows fill this struct by position, so reordering its members would silently swap
    // expectations of the same type.
    struct Expect {
        int result;
        int mode;
        std::vector<std::string> calls;
        int hardwareVersion;
        int bottomLeds;
        int modelCode;
        int maxSignal;
    };
    struct Case {
        const char* name;
        SimFrameConfig frame;
        DeviceFacts before;
        int mode;
        Expect expect;
    };
    auto frame = [](auto edit) {
        SimFrameConfig c;
        edit(c);
        return c;
    };
    // A failed command does not undo facts already read: mode 2 ends with result 0 and mode 0, yet
    // 50, 40, 0x4B and 2896 are in the record. Rows that store nothing expect the record's
    // defaults instead: 1000, 0, 0 and 4096.
    const Case cases[] = {
        {"second form and streaming: the reader is made before the request and started after it",
         SimFrameConfig{},
         DeviceFacts{},
         6,
         {1, 6, {"prepare reader", "start reader"}, 50, 40, 0x4B, 2896}},
        {"streaming refused: raw input and the mode request instead",
         frame([](SimFrameConfig& c) { c.acceptsStreaming = false; }),
         DeviceFacts{},
         6,
         {1, 6, {"prepare reader", "raw input"}, 50, 40, 0x4B, 2896}},
        {"first form: raw input, the LED counts from their own reply, the model from the configuration",
         frame([](SimFrameConfig& c) {
             c.identityForm = 1;
             c.ledBottom = 41;
             c.configModelCode = 0x4C;
         }),
         DeviceFacts{},
         1,
         {1, 1, {"raw input"}, 50, 41, 0x4C, 2896}},
        {"unsupported hardware: no path, nothing stored",
         frame([](SimFrameConfig& c) {
             // Result 2 keeps this outcome apart from the 0 of a failed command. The rejected
             // version 10 must not reach the record either, which stays at 1000.
             c.identityForm = 1;
             c.hardwareVersion = 10;
         }),
         DeviceFacts{},
         6,
         {2, 0, {}, 1000, 0, 0, 4096}},
        {"no frame: nothing sent, no path",
         frame([](SimFrameConfig& c) { c.plugInAfterMs = 1000000; }),
         DeviceFacts{},
         6,
         {0, 0, {}, 1000, 0, 0, 4096}},
        {"LED counts already in the record: no identity, so no streaming",
         SimFrameConfig{},
         KnownLeds(),
         6,
         {1, 6, {"raw input"}, 1000, 40, 0x4B, 2896}},
        {"a mode the frame does not know: the command fails and clears the mode",
         frame([](SimFrameConfig& c) { c.identityForm = 1; }),
         DeviceFacts{},
         2,
         {0, 0, {"raw input"}, 50, 40, 0x4B, 2896}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceInfo();
        CSimulatedTransport transport({c.frame}, true);
        CHidDevice device(transport);
        CRecordingPaths paths;
        DeviceFacts facts = c.before;
        CCommandSession session(device, paths, facts);
        session.SetSleepForTests([](int) {});
        EXPECT_EQ(session.SetDeviceMode(c.mode), c.expect.result);
        EXPECT_EQ(session.Mode(), c.expect.mode);
        EXPECT_EQ(paths.calls, c.expect.calls);
        EXPECT_EQ(facts.nHardwareVersion, c.expect.hardwareVersion);
        EXPECT_EQ(facts.nBottomLeds, c.expect.bottomLeds);
        EXPECT_EQ(facts.nModelCode, c.expect.modelCode);
        EXPECT_EQ(facts.nMaxSignal, c.expect.maxSignal);
        // Walks the table of member pointers, so a fact added to kFactFields is checked here
        // without editing the test.
        for (const FactField& f : kFactFields)
            EXPECT_EQ(DeviceInfo.*f.member, DeviceFacts{}.*f.member)
                << f.name << ": the owner publishes, not the session";
        device.Close();
    }
    ResetDeviceInfo();
}

// The close sequence's requests are device commands of the session too: mode 4 three times, unconfirmed,
// and the mode is set once the first one went out.
TEST(CommandSessionTest, ModeFourIsSentThreeTimesWithItsWaits) {
    SimFrameConfig c;
    c.identityForm = 1;
    CSimulatedTransport transport({c}, true);
    CHidDevice device(transport);
    CRecordingPaths paths;
    DeviceFacts facts;
    CCommandSession session(device, paths, facts);
    std::vector<int> waits;
    session.SetSleepForTests([&](int ms) { waits.push_back(ms); });
    std::vector<std::string> sent;
    session.SetFeatureTrace([&](bool isSet, const uint8_t* data, size_t, bool) {
        // Other feature reports pass through the trace as well; only set requests with 0xF0 in
        // byte 1 count as the mode command.
        if (isSet && data[1] == 0xF0) sent.emplace_back("mode4");
    });
    ASSERT_EQ(session.SetDeviceMode(4), kModeDone);
    EXPECT_EQ(session.Mode(), 4);
    EXPECT_EQ(sent, (std::vector<std::string>{"mode4", "mode4", "mode4"}));
    // Stops the test before size() - 2 can wrap around on a shorter list. Only the last two waits
    // are compared, so earlier requests may add waits of their own.
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[waits.size() - 2], 10);
    EXPECT_EQ(waits.back(), 10);
    device.Close();
}

}  // namespace
