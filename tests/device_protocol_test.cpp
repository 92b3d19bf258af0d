/*
 * Runs a device link against a simulated frame and checks which feature requests it sends, in what
 * order, and what it then holds as mode, path and device facts. A Rig joins the simulated
 * transport, a test host and the link; SetDeviceMode drives the exchange, the transport logs it,
 * and Sent turns the log into short names to compare with an expected sequence. The facts land in
 * the global DeviceInfo, which outlives a rig, so the fixture resets it around each test and tests
 * with several rigs reset it again where old values would count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"
#include "tests/support/DeviceTestHost.h"

namespace {

// Names the requests the frame received, "get" for each answer asked for.
std::string NameOf(const CSimulatedTransport::FeatureLogEntry& e) {
    // The contents of a get are dropped, so a sequence shows that an answer was asked for, not
    // what came back.
    if (!e.isSet) return "get";
    // Whole vectors are compared, length included, so a known request with one byte changed is not
    // recognised.
    static const std::vector<std::pair<std::vector<uint8_t>, std::string>> known = {
        {{0x10, 0x00, 0xE0, 0, 0, 0, 0, 0}, "identity1"},
        {{0x10, 0xC0, 0xE0, 0, 0, 0, 0, 0}, "identity2"},
        {{0x10, 0x0A, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0}, "streaming"},
        {{0x10, 0x9F, 0, 0, 0, 0, 0, 0}, "ledCounts"},
        {{0x10, 0x01, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0}, "mode1"},
        {{0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0}, "mode6"},
        {{0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0}, "mode4"},
    };
    // The configuration request is 24 bytes long, an 8-byte head followed by zeros, so it is built
    // here and kept out of the table of 8-byte requests.
    std::vector<uint8_t> configuration(24, 0);
    const uint8_t head[] = {0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5, 0x00};
    std::copy(std::begin(head), std::end(head), configuration.begin());
    if (e.bytes == configuration) return "configuration";
    for (const auto& [bytes, name] : known)
        if (e.bytes == bytes) return name;
    // An unrecognised request still takes a place in the sequence, so a stray send makes the
    // comparison fail.
    return "unknown";
}

// Covers what was logged since the rig was built or since the last ClearFeatureLog.
std::vector<std::string> Sent(const CSimulatedTransport& transport) {
    std::vector<std::string> out;
    for (const auto& e : transport.FeatureLog()) out.push_back(NameOf(e));
    return out;
}

// A device link on the simulated frame with the protocol's waits recorded instead of slept.
struct Rig {
    explicit Rig(std::vector<SimFrameConfig> frames)
        : transport(std::move(frames), true), link(transport, host) {
        // The host is handed the link only here, because the link's constructor needs the host
        // first.
        host.Attach(link);
        link.SetSleepForTests([this](int ms) { sleeps.push_back(ms); });
    }
    // The transport and the host stay declared before the link: members are built in this order
    // and the link takes both in its constructor. Destruction runs backwards, so the link goes
    // before what it was given.
    CSimulatedTransport transport;
    CDeviceTestHost host;
    CDeviceLink link;
    std::vector<int> sleeps;
};

// A frame that answers the first identity request. The link then sends neither identity2 nor
// streaming and works through raw input; a default SimFrameConfig answers the second form instead.
SimFrameConfig RawInputFrame() {
    SimFrameConfig c;
    c.identityForm = 1;
    return c;
}

// DeviceInfo is reset before a test as well as after it, so the result does not depend on which
// tests ran earlier in the process.
class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetDeviceInfo(); }
    void TearDown() override { ResetDeviceInfo(); }
};

using Seq = std::vector<std::string>;

TEST_F(ProtocolTest, FrameAnsweringTheSecondFormStreamsAndSendsNothingElse) {
    Rig rig({SimFrameConfig{}});
    EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
    EXPECT_EQ(Sent(rig.transport),
              (Seq{"identity1", "get", "identity2", "get", "configuration", "get", "streaming", "get"}));
    EXPECT_EQ(rig.link.Mode(), 6);
    EXPECT_TRUE(rig.link.ReaderStarted());
    EXPECT_STREQ(rig.link.PathName(), "streaming");
    // The identity's model code stays: the configuration's bytes 20–21 are not taken after the second form.
    EXPECT_EQ(DeviceInfo.nModelCode, 0x4B);
    EXPECT_EQ(DeviceInfo.nHardwareVersion, 50);
    EXPECT_EQ(DeviceInfo.nFirmwareVersion, 3);
    EXPECT_EQ(DeviceInfo.nSerialNumber, 12345);
    EXPECT_EQ(DeviceInfo.nMaxSignal, 2896);
    // Four exchanges, each with one wait of 1 ms.
    EXPECT_EQ(rig.sleeps, (std::vector<int>{1, 1, 1, 1}));
}

// Mode 2 has no request of its own and fails on the raw-input path (see UnknownMode), so success
// here comes from the streaming answer alone.
TEST_F(ProtocolTest, TheStreamingAnswerSetsWhateverModeWasAsked) {
    Rig rig({SimFrameConfig{}});
    EXPECT_EQ(rig.link.SetDeviceMode(2), 1);
    EXPECT_EQ(rig.link.Mode(), 2);
}

TEST_F(ProtocolTest, LaterCallsOfAStreamingFrameGoThroughRawInputAndTheModeRequest) {
    SimFrameConfig c;
    c.configModelCode = 0x0123;
    Rig rig({c});
    ASSERT_EQ(rig.link.SetDeviceMode(6), 1);
    // Drops the first call's exchanges, so that the sequence below belongs to the second call
    // only.
    rig.transport.ClearFeatureLog();
    EXPECT_EQ(rig.link.SetDeviceMode(4), 1);
    EXPECT_EQ(Sent(rig.transport),
              (Seq{"configuration", "get", "ledCounts", "get", "mode4", "mode4", "mode4"}));
    EXPECT_EQ(rig.link.Mode(), 4);
    EXPECT_EQ(DeviceInfo.nModelCode, 0x0123);  // no second form in this call: bytes 20–21 are taken
    rig.link.Shutdown();
}

// One frame, one SetDeviceMode call and what must follow from it. A null path means that the call
// ended before a path was chosen.
struct ReplyCase {
    const char* name;
    SimFrameConfig frame;
    int mode;
    int result;
    int modeAfter;
    Seq sent;
    const char* path;
};

// Changes a default configuration inside one expression, so that a table row can hold its own
// frame.
SimFrameConfig With(std::function<void(SimFrameConfig&)> change) {
    SimFrameConfig c;
    change(c);
    return c;
}

// WithParamInterface adds the parameter without a second Test base, which TestWithParam would
// bring in beside ProtocolTest.
class ReplyTest : public ProtocolTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ResultModeAndRequestsSent) {
    const ReplyCase& c = GetParam();
    Rig rig({c.frame});
    std::vector<std::string> traced;
    // Traced calls are rebuilt as log entries so that NameOf names both lists and they can be
    // compared directly. The trace is set before the call so that it misses no request.
    rig.link.SetFeatureTrace([&](bool isSet, const uint8_t* data, size_t length, bool) {
        CSimulatedTransport::FeatureLogEntry e;
        e.isSet = isSet;
        e.bytes.assign(data, data + length);
        traced.push_back(NameOf(e));
    });
    EXPECT_EQ(rig.link.SetDeviceMode(c.mode), c.result);
    EXPECT_EQ(rig.link.Mode(), c.modeAfter);
    EXPECT_EQ(Sent(rig.transport), c.sent);
    // The trace shows the same exchanges as the frame received.
    EXPECT_EQ(traced, c.sent);
    if (c.path)
        EXPECT_STREQ(rig.link.PathName(), c.path);
    else
        EXPECT_EQ(rig.link.PathName(), nullptr);
}

// The three queries that a first-form frame gets before any mode request, each followed by the
// read of its answer.
const Seq kRawPrefix{"identity1", "get", "configuration", "get", "ledCounts", "get"};
Seq RawThen(Seq tail) {
    Seq s = kRawPrefix;
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
}

// The rows also fix how the link falls back. When streaming is refused, it goes on with the LED
// counts and the mode request over raw input and still returns 1. A frame silent on identity1 is
// not asked identity2, while one with identityForm 0 is asked both; either way the mode request
// can still succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyTest,
    ::testing::Values(ReplyCase{"Mode6", RawInputFrame(), 6, 1, 6, RawThen({"mode6", "get"}), "raw-input"},
                      ReplyCase{"Mode1", RawInputFrame(), 1, 1, 1, RawThen({"mode1", "get"}), "raw-input"},
                      ReplyCase{"Mode4SentThreeTimes", RawInputFrame(), 4, 1, 4,
                                RawThen({"mode4", "mode4", "mode4"}), "raw-input"},
                      ReplyCase{"UnknownMode", RawInputFrame(), 2, 0, 0, kRawPrefix, "raw-input"},
                      ReplyCase{"Mode6Unanswered", With([](auto& c) {
                                    c.identityForm = 1;
                                    // The answer is still asked for, so "get" appears, but the
                                    // call returns 0 and the mode stays 0.
                                    c.noAnswer = {"mode6"};
                                }),
                                6, 0, 0, RawThen({"mode6", "get"}), "raw-input"},
                      ReplyCase{"Mode6WrongAnswer", With([](auto& c) {
                                    c.identityForm = 1;
                                    // An answer with the wrong contents counts the same as none.
                                    c.replies["mode6"] = {0x10, 0x01};
                                }),
                                6, 0, 0, RawThen({"mode6", "get"}), "raw-input"},
                      ReplyCase{"Mode4SendFails", With([](auto& c) {
                                    c.identityForm = 1;
                                    // Mode 4 reads no answer, so the failure is that of the send
                                    // itself. The first one ends the repeats: one request goes out
                                    // instead of three.
                                    c.noAnswer = {"mode4"};
                                }),
                                4, 0, 0, RawThen({"mode4"}), "raw-input"},
                      ReplyCase{"StreamingRefused", With([](auto& c) { c.acceptsStreaming = false; }), 6, 1,
                                6,
                                Seq{"identity1", "get", "identity2", "get", "configuration", "get",
                                    "streaming", "get", "ledCounts", "get", "mode6", "get"},
                                "raw-input"},
                      ReplyCase{"NoIdentityForm", With([](auto& c) { c.identityForm = 0; }), 1, 1, 1,
                                Seq{"identity1", "get", "identity2", "get", "configuration", "get",
                                    "ledCounts", "get", "mode1", "get"},
                                "raw-input"},
                      ReplyCase{"FirstFormUnansweredSkipsTheSecond",
                                With([](auto& c) { c.noAnswer = {"identity1"}; }), 6, 1, 6,
                                RawThen({"mode6", "get"}), "raw-input"},
                      ReplyCase{"UnsupportedHardware", With([](auto& c) {
                                    c.identityForm = 1;
                                    // Refused right after the first exchange with result 2, before
                                    // the configuration is asked for or a path chosen.
                                    c.hardwareVersion = 10;
                                }),
                                6, 2, 0, Seq{"identity1", "get"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, UnsupportedHardwareVersionsStoreNothingAndAreAskedAgainEveryCall) {
    // 1 and 49 are the ends of the refused range and 10 lies inside it; the loop below takes the
    // values just outside, 0 and 50, and the largest byte, 255.
    for (int hw : {1, 10, 49}) {
        ResetDeviceInfo();
        SimFrameConfig c = RawInputFrame();
        c.hardwareVersion = hw;
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 2) << hw;
        EXPECT_EQ(rig.link.SetDeviceMode(6), 2) << hw;
        EXPECT_EQ(rig.link.Mode(), 0);
        // 1000 is the value a reset leaves. Since the refused version is not stored, the second
        // call has to ask for the identity again, which the doubled sequence below shows.
        EXPECT_EQ(DeviceInfo.nHardwareVersion, 1000);
        EXPECT_EQ(DeviceInfo.nModelCode, 0);
        EXPECT_EQ(DeviceInfo.nBottomLeds, 0);
        EXPECT_EQ(Sent(rig.transport), (Seq{"identity1", "get", "identity1", "get"}));
    }
    for (int hw : {0, 50, 255}) {
        ResetDeviceInfo();
        SimFrameConfig c = RawInputFrame();
        c.hardwareVersion = hw;
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1) << hw;
        EXPECT_EQ(DeviceInfo.nHardwareVersion, hw);
    }
}

TEST_F(ProtocolTest, IdentityFields) {
    // 10 FF FF 4B 32 03 39 30: model 0x4B, hardware 50, firmware 3, serial 12345 (low byte first).
    SimFrameConfig c = RawInputFrame();
    c.replies["identity1"] = {0x10, 0xFF, 0xFF, 0x4B, 0x32, 0x03, 0x39, 0x30};
    // After the first form the configuration's model code would replace the identity's, so the
    // configuration is silenced to leave the identity's fields visible.
    c.noAnswer = {"configuration"};
    Rig rig({c});
    EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
    EXPECT_EQ(DeviceInfo.nModelCode, 0x4B);
    EXPECT_EQ(DeviceInfo.nHardwareVersion, 50);
    EXPECT_EQ(DeviceInfo.nFirmwareVersion, 3);
    EXPECT_EQ(DeviceInfo.nSerialNumber, 12345);
}

// The same version is refused in the first form with result 2, so the version check does not apply
// to the second.
TEST_F(ProtocolTest, HardwareVersion10IsAcceptedInTheSecondForm) {
    SimFrameConfig c;
    c.hardwareVersion = 10;
    Rig rig({c});
    EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
    EXPECT_EQ(DeviceInfo.nHardwareVersion, 10);
    rig.link.Shutdown();
}

TEST_F(ProtocolTest, ConfigurationByteOrdersAndTheLedCountReply) {
    SimFrameConfig c = RawInputFrame();
    std::vector<uint8_t> config(24, 0);
    // Bytes 5 and 6 are the channel codes 2 and 5. Bytes 7–8 and 9–10 are the LED counts, high
    // byte first: 00 28 is 40 and 00 1E is 30.
    const uint8_t head[] = {0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x05, 0x00, 0x28, 0x00, 0x1E};
    std::copy(std::begin(head), std::end(head), config.begin());
    config[20] = 0x00;
    config[21] = 0x4B;
    config[22] = 0x00;
    config[23] = 0x0C;
    c.replies["configuration"] = config;
    // Without this the LED-count reply would replace the counts under test.
    c.noAnswer = {"ledCounts"};
    {
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
        EXPECT_EQ(DeviceInfo.nChannel1, 2);
        EXPECT_EQ(DeviceInfo.nChannel2, 5);
        EXPECT_EQ(DeviceInfo.nBottomLeds, 40);
        EXPECT_EQ(DeviceInfo.nRightLeds, 30);
        EXPECT_EQ(DeviceInfo.nModelCode, 0x4B);
        // Channel codes 2 and 5 force 2896 whatever the configuration reports, so this block says
        // nothing about the byte order of the maximum signal.
        EXPECT_EQ(DeviceInfo.nMaxSignal, 2896);
    }
    // Counts above 255 show which byte is high: big-endian in the configuration, little-endian in the
    // LED-count reply, which replaces them.
    ResetDeviceInfo();
    c = RawInputFrame();
    // Read in the wrong order, 0x0102 (258) would come out as 0x0201 (513).
    c.configBottomLeds = 0x0102;
    c.configRightLeds = 0x0304;
    c.configModelCode = 0x0A0B;
    c.maxSignal = 0x0C00;
    // Codes 3 and 0 are not an override pair, so the reported 0x0C00 comes through as 3072.
    c.channel1 = 3;
    c.channel2 = 0;
    c.noAnswer = {"ledCounts"};
    {
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
        EXPECT_EQ(DeviceInfo.nBottomLeds, 0x0102);
        EXPECT_EQ(DeviceInfo.nRightLeds, 0x0304);
        EXPECT_EQ(DeviceInfo.nModelCode, 0x0A0B);
        EXPECT_EQ(DeviceInfo.nMaxSignal, 3072);
    }
    c.noAnswer.clear();
    // Low byte first, 28 00 is 40 and 1E 00 is 30; these win over the configuration's 258 and 772.
    c.replies["ledCounts"] = {0x10, 0xF9, 0x28, 0x00, 0x1E, 0x00, 0x00, 0x00};
    {
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
        EXPECT_EQ(DeviceInfo.nBottomLeds, 40);
        EXPECT_EQ(DeviceInfo.nRightLeds, 30);
    }
    // A LED-count reply that does not check leaves the configuration's counts.
    ResetDeviceInfo();
    // Only the second byte differs from the accepted reply, F8 in place of F9, and that is enough
    // to have it ignored.
    c.replies["ledCounts"] = {0x10, 0xF8, 0x28, 0x00, 0x1E, 0x00, 0x00, 0x00};
    {
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
        EXPECT_EQ(DeviceInfo.nBottomLeds, 0x0102);
    }
}

TEST_F(ProtocolTest, MaximumSignalOverridesByChannelCode) {
    struct Case {
        int ch1, ch2, expected;
    };
    // Code 2 with 0, 1, 5 or 6 gives 2896 and code 4 with 1 gives 2096. The other pairs keep the
    // reported 3072, including near misses such as 2,2 and 2,7.
    const Case cases[] = {{2, 0, 2896}, {2, 1, 2896}, {2, 5, 2896}, {2, 6, 2896}, {4, 1, 2096},
                          {4, 2, 3072}, {2, 2, 3072}, {3, 0, 3072}, {1, 1, 3072}, {2, 7, 3072}};
    for (const Case& k : cases) {
        ResetDeviceInfo();
        SimFrameConfig c = RawInputFrame();
        c.channel1 = k.ch1;
        c.channel2 = k.ch2;
        c.maxSignal = 3072;
        Rig rig({c});
        EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
        EXPECT_EQ(DeviceInfo.nMaxSignal, k.expected) << k.ch1 << "," << k.ch2;
    }
}

// A frame silent on all three queries is still switched to mode 6: the initial version of 1000 is
// not refused, and the initial facts stay in place.
TEST_F(ProtocolTest, NoIdentityAndNoConfigurationKeepTheInitialFacts) {
    SimFrameConfig c = RawInputFrame();
    c.noAnswer = {"identity1", "configuration", "ledCounts"};
    Rig rig({c});
    EXPECT_EQ(rig.link.SetDeviceMode(6), 1);
    EXPECT_EQ(DeviceInfo.nHardwareVersion, 1000);
    EXPECT_EQ(DeviceInfo.nChannel1, 1000);
    EXPECT_EQ(DeviceInfo.nChannel2, 1000);
    EXPECT_EQ(DeviceInfo.nMaxSignal, 4096);
    EXPECT_EQ(DeviceInfo.nModelCode, 0);
}

TEST_F(ProtocolTest, NoFrameSendsNothingAndKeepsTheMode) {
    Rig rig({RawInputFrame()});
    ASSERT_EQ(rig.link.SetDeviceMode(6), 1);
    rig.transport.Unplug(0);
    rig.transport.ClearFeatureLog();
    std::vector<std::string> traced;
    // Installed after the first call, so anything traced would come from the call made without a
    // frame.
    rig.link.SetFeatureTrace([&](bool, const uint8_t*, size_t, bool) { traced.push_back("x"); });
    EXPECT_EQ(rig.link.SetDeviceMode(1), 0);
    // The 0 returned above means that nothing was done; the mode from the earlier call is kept.
    EXPECT_EQ(rig.link.Mode(), 6);
    EXPECT_TRUE(rig.transport.FeatureLog().empty());
    EXPECT_TRUE(traced.empty());
    EXPECT_EQ(rig.link.Device().m_bOpen.load(), 0);

    // With no frame from the start there is no earlier state to keep, so the mode is 0 and no path
    // is named.
    Rig none({});
    EXPECT_EQ(none.link.SetDeviceMode(6), 0);
    EXPECT_EQ(none.link.Mode(), 0);
    EXPECT_EQ(none.link.PathName(), nullptr);
}

TEST_F(ProtocolTest, WaitsOfTheProtocol) {
    Rig rig({RawInputFrame()});
    EXPECT_EQ(rig.link.SetDeviceMode(4), 1);
    // 1 ms after each of the three queries, then 10 ms between the mode-4 requests.
    EXPECT_EQ(rig.sleeps, (std::vector<int>{1, 1, 1, 10, 10}));
}

TEST_F(ProtocolTest, RawInputRegistrationIsRepeatedHarmlessly) {
    Rig rig({RawInputFrame()});
    // Alternates modes 6, 1, 6, 1, 6, so that each call after the first finds raw input already in
    // use and must still succeed.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.link.SetDeviceMode(i % 2 ? 1 : 6), 1);
    EXPECT_STREQ(rig.link.PathName(), "raw-input");
    EXPECT_FALSE(rig.link.ReaderStarted());
    rig.link.Shutdown();
    // A second Shutdown must be harmless too.
    rig.link.Shutdown();
}

}  // namespace
