/*
 * Holds the protocol's encoders and decoders against byte strings written out by hand. Requests
 * are encoded and also recognised from the same literals; answers are decoded in one test and
 * encoded in another, so an error made alike in both directions still shows. The remaining tests
 * cover the full-scale rule, the accepted ids and versions, and the layout of signal reports on
 * the two input paths. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/Commands.h"
#include "protocol/Hid.h"
#include "protocol/SignalReports.h"

using namespace protocol;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies exactly the used length, so comparing the vectors checks the size of a request as well as
// its content.
Bytes Encoded(Request r) {
    const RequestBytes b = EncodeRequest(r);
    return Bytes(b.data(), b.data() + b.length);
}

// Works on its own copy of head. Seven bytes padded to 24 gain 17 zeros; a length below the head's
// size would cut it.
Bytes Padded(Bytes head, size_t length) {
    head.resize(length, 0);
    return head;
}

}  // namespace

// The bytes written out here are the frame's own, as its documentation gives them: they are the witness
// of the encoders, not derived from them.
TEST(ProtocolTest, RequestsAreTheFramesBytes) {
    struct Case {
        Request request;
        Bytes bytes;
    };
    const Case cases[] = {
        {Request::Identity1, {0x10, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {Request::Identity2, {0x10, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {Request::Configuration, Padded({0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5}, 24)},
        {Request::Streaming, {0x10, 0x0A, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}},
        {Request::LedCounts, {0x10, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {Request::Mode1, {0x10, 0x01, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}},
        {Request::Mode6, {0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}},
        {Request::Mode4, {0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encoded(c.request), c.bytes) << int(c.request);
        // Classifies the literal bytes rather than the encoder's output, so a fault in the encoder
        // cannot hide one here.
        const auto back = ClassifyRequest(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(back.has_value()) << int(c.request);
        EXPECT_EQ(*back, c.request);
    }
}

TEST(ProtocolTest, OnlyWholeRequestsAreRecognised) {
    const Bytes mode6{0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
    Bytes trailing = mode6;
    trailing.push_back(0x00);  // one byte longer, still zero
    Bytes changed = mode6;
    changed[7] = 0x01;
    Bytes shortConfiguration{0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5, 0x00};  // 8 bytes, not 24
    Bytes dirtyConfiguration = Padded({0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5}, 24);
    // The last padding byte: the zeros up to byte 23 are part of the request and are compared too.
    dirtyConfiguration[23] = 0x01;
    for (const Bytes& b : {trailing, changed, shortConfiguration, dirtyConfiguration, Bytes{}})
        EXPECT_FALSE(ClassifyRequest(b.data(), b.size()).has_value()) << b.size();
    // The length of 8 is a valid one, so only the null pointer itself can be the ground for
    // refusal.
    EXPECT_FALSE(ClassifyRequest(nullptr, 8).has_value());
    EXPECT_EQ(ModeRequest(1), Request::Mode1);
    // The mode number is not always the byte sent: mode 4 goes out as 0xF0, modes 1 and 6 as 0x01
    // and 0x06.
    EXPECT_EQ(ModeRequest(4), Request::Mode4);
    EXPECT_EQ(ModeRequest(6), Request::Mode6);
    for (int other : {0, 2, 3, 5, 7, 255}) EXPECT_FALSE(ModeRequest(other).has_value()) << other;
}

TEST(ProtocolTest, AnswersDecodeFromTheFramesBytes) {
    const Bytes identity{0x10, 0xFF, 0xFF, 0x4B, 0x32, 0x03, 0x39, 0x30};
    // DecodeIdentity receives no length, so this check has to come before it. The serial number is
    // low byte first: 0x39 + 0x30 * 256 = 12345.
    ASSERT_TRUE(IsIdentity(identity.data(), identity.size()));
    const Identity id = DecodeIdentity(identity.data());
    EXPECT_EQ(id.modelCode, 0x4B);
    EXPECT_EQ(id.hardwareVersion, 50);
    EXPECT_EQ(id.firmwareVersion, 3);
    EXPECT_EQ(id.serialNumber, 12345);

    // Channels are at bytes 5 and 6, the LED counts at 7 and 9, the model code at 20 and the
    // signal level at 22. The two bytes of 0x0128 differ, so a swapped order would show as 0x2801.
    const Bytes configuration{0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x05, 0x01, 0x28, 0x00, 0x1E, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x0C};
    ASSERT_TRUE(IsConfiguration(configuration.data(), configuration.size()));
    const Configuration c = DecodeConfiguration(configuration.data());
    EXPECT_EQ(c.channel1, 2);
    EXPECT_EQ(c.channel2, 5);
    EXPECT_EQ(c.bottomLeds, 0x0128);  // big-endian
    EXPECT_EQ(c.rightLeds, 0x1E);
    EXPECT_EQ(c.modelCode, 0x1234);  // big-endian
    EXPECT_EQ(c.maxSignal, 0x0C00);  // little-endian

    // The same two counts as in the configuration, but with the low byte first and starting at
    // byte 2.
    const Bytes counts{0x10, 0xF9, 0x28, 0x01, 0x1E, 0x00, 0x00, 0x00};
    ASSERT_TRUE(IsLedCounts(counts.data(), counts.size()));
    EXPECT_EQ(DecodeLedCounts(counts.data()).bottom, 0x0128);  // little-endian here
    EXPECT_EQ(DecodeLedCounts(counts.data()).right, 0x1E);

    const Bytes streaming{0x10, 0x0A, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(IsStreamingAccepted(streaming.data(), streaming.size()));
    const Bytes mode6{0x10, 0x06, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(IsModeConfirmed(mode6.data(), mode6.size(), 6));
    // A confirmation counts only for the mode asked about, so a late answer to another mode is not
    // taken for this one.
    EXPECT_FALSE(IsModeConfirmed(mode6.data(), mode6.size(), 1));

    // What is not an answer: the request echoed, a wrong report id, a buffer too short for the head.
    const Bytes echoed{0x10, 0x00, 0xE0, 0, 0, 0, 0, 0};
    // After its first byte this begins like an identity answer, so IsIdentity has only the report
    // id to refuse it by.
    const Bytes wrongId{0x11, 0xFF, 0xFF, 0xFF, 0xF9, 0x0A, 0, 0};
    EXPECT_FALSE(IsIdentity(echoed.data(), echoed.size()));
    EXPECT_FALSE(IsIdentity(wrongId.data(), wrongId.size()));
    EXPECT_FALSE(IsConfiguration(wrongId.data(), wrongId.size()));
    EXPECT_FALSE(IsLedCounts(wrongId.data(), wrongId.size()));
    EXPECT_FALSE(IsStreamingAccepted(wrongId.data(), wrongId.size()));
    // Each length stops one byte before the end of the fixed head: three bytes for an identity,
    // four for a configuration.
    EXPECT_FALSE(IsIdentity(identity.data(), 2));
    EXPECT_FALSE(IsConfiguration(configuration.data(), 3));
}

TEST(ProtocolTest, AnswersEncodeToTheFramesBytesWithinTheirLength) {
    Bytes identity(8, 0);
    EncodeIdentity({0x4B, 50, 3, 12345}, identity.data(), identity.size());
    EXPECT_EQ(identity, (Bytes{0x10, 0xFF, 0xFF, 0x4B, 0x32, 0x03, 0x39, 0x30}));

    // The 0xAA fill makes untouched bytes visible: 4 and 11 to 19 keep it. A caller who wants
    // zeros there has to clear the buffer first.
    Bytes configuration(24, 0xAA);  // bytes the layout does not name keep what they held
    EncodeConfiguration({2, 5, 0x0128, 0x1E, 0x1234, 0x0C00}, configuration.data(), configuration.size());
    EXPECT_EQ(configuration, (Bytes{0x10, 0xFF, 0xFF, 0xFF, 0xAA, 0x02, 0x05, 0x01, 0x28, 0x00, 0x1E, 0xAA,
                                    0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x12, 0x34, 0x00, 0x0C}));

    Bytes counts(8, 0);
    EncodeLedCounts({0x0128, 0x1E}, counts.data(), counts.size());
    EXPECT_EQ(counts, (Bytes{0x10, 0xF9, 0x28, 0x01, 0x1E, 0x00, 0x00, 0x00}));

    Bytes mode(8, 0);
    EncodeModeConfirmed(6, mode.data(), mode.size());
    EXPECT_EQ(mode, (Bytes{0x10, 0x06, 0, 0, 0, 0, 0, 0}));
    Bytes streaming(8, 0);
    EncodeStreamingAccepted(streaming.data(), streaming.size());
    EXPECT_EQ(streaming, (Bytes{0x10, 0x0A, 0, 0, 0, 0, 0, 0}));
    // An echo is the request's own bytes; the decoding test shows that such a buffer does not pass
    // as an identity.
    Bytes echo(8, 0);
    EncodeEcho(Request::Identity2, echo.data(), echo.size());
    EXPECT_EQ(echo, (Bytes{0x10, 0xC0, 0xE0, 0, 0, 0, 0, 0}));

    // A short buffer gets only what fits; nothing is written past it.
    Bytes shortBuffer(5, 0);
    // Channel 1 belongs at byte 5, exactly where the guard stands, so the first write past the
    // given length would change it. Byte 4 is not named by the layout and stays zero.
    shortBuffer.push_back(0x77);  // a guard byte outside the length passed
    EncodeConfiguration({2, 5, 40, 30, 75, 3072}, shortBuffer.data(), 5);
    EXPECT_EQ(shortBuffer, (Bytes{0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x77}));
}

TEST(ProtocolTest, MaximumSignalLevelFollowsTheChannelCode) {
    struct Case {
        int channel1, channel2, reported, expected;
    };
    // With channel1 at 2, the channel2 codes 0, 1, 5 and 6 replace the reported level by 2896, and
    // 4/1 gives 2096. The other pairs pass the reported value through, even zero, so a caller must
    // be ready for a full scale of 0.
    const Case cases[] = {
        {2, 0, 3072, 2896}, {2, 1, 3072, 2896}, {2, 5, 3072, 2896}, {2, 6, 3072, 2896}, {2, 2, 3072, 3072},
        {2, 4, 3072, 3072}, {4, 1, 3072, 2096}, {4, 0, 3072, 3072}, {1, 1, 3072, 3072}, {3, 5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaxSignalLevel(c.channel1, c.channel2, c.reported), c.expected)
            << c.channel1 << "/" << c.channel2;
}

TEST(ProtocolTest, AcceptedVendorsAndUnsupportedHardware) {
    for (uint16_t id : {0x13FF, 0x1400, 0x1401, 0x1402, 0x1FF7, 0x29DB, 0x4623})
        EXPECT_TRUE(IsAcceptedVendor(id)) << id;
    // Mostly direct neighbours of accepted ids, so a range drawn one too wide fails here. A
    // failure prints the id in decimal.
    for (uint16_t id : {0x0000, 0x13FE, 0x1403, 0x1FF6, 0x4624, 0xFFFF})
        EXPECT_FALSE(IsAcceptedVendor(id)) << id;
    // Version 0 is not counted as unsupported; the refused range is 1 to 49.
    EXPECT_FALSE(IsUnsupportedHardware(0));
    EXPECT_TRUE(IsUnsupportedHardware(1));
    EXPECT_TRUE(IsUnsupportedHardware(49));
    EXPECT_FALSE(IsUnsupportedHardware(50));
}

// The last argument is the report's length in bytes, and levels are stored low byte first. The
// count in byte 2 is the number of levels passed in, not the number that fitted: three levels in 9
// bytes still give 3, though the third would need bytes 8 and 9 and is dropped.
TEST(ProtocolTest, SignalReportLayouts) {
    EXPECT_EQ(BoardHeader(1, 3, 2, 1, 64, 9), (Bytes{0xFA, 0xFF, 0xB0, 0x03, 0x02, 0x01, 0x00, 0x00, 0x40}));
    EXPECT_EQ(EndOfScan(0xB0, 3), (Bytes{0xFA, 0xDD, 0xB0}));
    // Levels 0x0102 and 0x0304: from byte 4 on the reader path; at 3 and 5 on the raw-input path.
    EXPECT_EQ(BarData(ReportPath::Reader, {0x0102, 0x0304}, -1, 10),
              (Bytes{0xFA, 0xBB, 0x02, 0x00, 0x02, 0x01, 0x04, 0x03, 0x00, 0x00}));
    // On this path the first two levels sit one byte earlier than on the reader path, byte 7 stays
    // zero, and the third starts at 8 on both.
    EXPECT_EQ(BarData(ReportPath::RawInput, {0x0102, 0x0304, 0x0506}, -1, 10),
              (Bytes{0xFA, 0xBB, 0x03, 0x02, 0x01, 0x04, 0x03, 0x00, 0x06, 0x05}));
    // A level that does not fit wholly is left out.
    EXPECT_EQ(BarData(ReportPath::Reader, {1, 2, 3}, -1, 9),
              (Bytes{0xFA, 0xBB, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}));
    // Index 29 gives 4 + 2 * 29 = 62 on either path, so thirty levels end at byte 63.
    EXPECT_EQ(LevelOffset(ReportPath::Reader, 29), 62u);
    EXPECT_EQ(LevelOffset(ReportPath::RawInput, 29), 62u);
}
