/*
 * Turns requests and answers into bytes and back, without any state. Requests come from one table
 * that both EncodeRequest and ClassifyRequest read, so what one writes the other recognises.
 * Answers are written byte by byte through Put, which respects the length, while the decoders read
 * fixed offsets unchecked: a caller tests the answer with its Is… function and makes sure of the
 * full length before decoding.
 */
#include "protocol/Commands.h"

#include <algorithm>
#include <cstring>

namespace protocol {

namespace {

struct KnownRequest {
    Request kind;
    std::array<uint8_t, kShortReportLength> head;  // the first eight bytes; the rest is zero
    size_t length;
};

// Each row's second byte differs, so the order does not affect classifying. The first row is also
// what Known falls back to.
constexpr KnownRequest kRequests[] = {
    {Request::Identity1, {0x10, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}, kShortReportLength},
    {Request::Identity2, {0x10, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00}, kShortReportLength},
    {Request::Configuration, {0x10, 0xFA, 0xFB, 0xFC, 0xF5, 0xF5, 0xF5, 0x00}, kConfigurationReportLength},
    {Request::Streaming, {0x10, 0x0A, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, kShortReportLength},
    {Request::LedCounts, {0x10, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kShortReportLength},
    {Request::Mode1, {0x10, 0x01, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, kShortReportLength},
    {Request::Mode6, {0x10, 0x06, 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, kShortReportLength},
    {Request::Mode4, {0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0x00}, kShortReportLength},
};

// A Request added without a row would be sent as Identity1, with no error.
const KnownRequest& Known(Request request) {
    for (const KnownRequest& known : kRequests)
        if (known.kind == request) return known;
    return kRequests[0];
}

// Keeps the low byte only, so callers shift the high one down: 0x1234 goes out as 0x12 and 0x34.
// Positions past length are dropped.
void Put(uint8_t* answer, size_t length, size_t at, int value) {
    if (at < length) answer[at] = uint8_t(value & 0xFF);
}

// True needs no more bytes than head has, so it does not show that a decoder's offsets exist.
bool Starts(const uint8_t* answer, size_t length, std::initializer_list<uint8_t> head) {
    if (!answer || length < head.size()) return false;
    return std::equal(head.begin(), head.end(), answer);
}

}  // namespace

RequestBytes EncodeRequest(Request request) {
    const KnownRequest& known = Known(request);
    RequestBytes out;
    std::copy(known.head.begin(), known.head.end(), out.bytes.begin());
    out.length = known.length;
    return out;
}

std::optional<Request> ClassifyRequest(const uint8_t* data, size_t length) {
    if (!data) return std::nullopt;
    for (const KnownRequest& known : kRequests) {
        // Compared first, so that the eight-byte memcmp stays inside data.
        if (length != known.length) continue;
        if (std::memcmp(data, known.head.data(), known.head.size()) != 0) continue;
        // For an eight-byte request this range is empty and passes; only the configuration request
        // has a tail to check.
        if (std::all_of(data + known.head.size(), data + length, [](uint8_t b) { return b == 0; }))
            return known.kind;
    }
    return std::nullopt;
}

std::optional<Request> ModeRequest(int mode) {
    switch (mode) {
        case 1:
            return Request::Mode1;
        case 4:
            return Request::Mode4;
        case 6:
            return Request::Mode6;
        default:
            return std::nullopt;
    }
}

// A configuration answer passes too, as it has the same three bytes and one more 0xFF; the request
// sent must decide which decoder to use.
bool IsIdentity(const uint8_t* answer, size_t length) {
    return Starts(answer, length, {kFeatureReportId, 0xFF, 0xFF});
}

Identity DecodeIdentity(const uint8_t* a) { return Identity{a[3], a[4], a[5], a[6] | (a[7] << 8)}; }

// The serial number keeps 16 bits: 70000 would be read back as 4464.
void EncodeIdentity(const Identity& identity, uint8_t* answer, size_t length) {
    Put(answer, length, 0, kFeatureReportId);
    Put(answer, length, 1, 0xFF);
    Put(answer, length, 2, 0xFF);
    Put(answer, length, 3, identity.modelCode);
    Put(answer, length, 4, identity.hardwareVersion);
    Put(answer, length, 5, identity.firmwareVersion);
    Put(answer, length, 6, identity.serialNumber);
    Put(answer, length, 7, identity.serialNumber >> 8);
}

bool IsConfiguration(const uint8_t* answer, size_t length) {
    return Starts(answer, length, {kFeatureReportId, 0xFF, 0xFF, 0xFF});
}

// Byte order changes within the answer: 01 2C at 7 and 8 is 300 LEDs, but 50 0B at 22 and 23 is
// 0x0B50, a level of 2896.
Configuration DecodeConfiguration(const uint8_t* a) {
    Configuration c;
    c.channel1 = a[5];
    c.channel2 = a[6];
    c.bottomLeds = (a[7] << 8) | a[8];
    c.rightLeds = (a[9] << 8) | a[10];
    c.modelCode = (a[20] << 8) | a[21];
    c.maxSignal = a[22] | (a[23] << 8);
    return c;
}

// Bytes 4 and 11 to 19 are not written, so the caller settles them by filling the buffer
// beforehand.
void EncodeConfiguration(const Configuration& c, uint8_t* answer, size_t length) {
    Put(answer, length, 0, kFeatureReportId);
    Put(answer, length, 1, 0xFF);
    Put(answer, length, 2, 0xFF);
    Put(answer, length, 3, 0xFF);
    Put(answer, length, 5, c.channel1);
    Put(answer, length, 6, c.channel2);
    Put(answer, length, 7, c.bottomLeds >> 8);
    Put(answer, length, 8, c.bottomLeds);
    Put(answer, length, 9, c.rightLeds >> 8);
    Put(answer, length, 10, c.rightLeds);
    Put(answer, length, 20, c.modelCode >> 8);
    Put(answer, length, 21, c.modelCode);
    Put(answer, length, 22, c.maxSignal);
    Put(answer, length, 23, c.maxSignal >> 8);
}

bool IsLedCounts(const uint8_t* answer, size_t length) {
    return Starts(answer, length, {kFeatureReportId, 0xF9});
}

// Low byte first, unlike the counts in the configuration: 300 is 2C 01 here.
LedCounts DecodeLedCounts(const uint8_t* a) { return LedCounts{a[2] | (a[3] << 8), a[4] | (a[5] << 8)}; }

void EncodeLedCounts(const LedCounts& counts, uint8_t* answer, size_t length) {
    Put(answer, length, 0, kFeatureReportId);
    Put(answer, length, 1, 0xF9);
    Put(answer, length, 2, counts.bottom);
    Put(answer, length, 3, counts.bottom >> 8);
    Put(answer, length, 4, counts.right);
    Put(answer, length, 5, counts.right >> 8);
}

bool IsStreamingAccepted(const uint8_t* answer, size_t length) {
    return Starts(answer, length, {kFeatureReportId, 0x0A});
}

void EncodeStreamingAccepted(uint8_t* answer, size_t length) {
    Put(answer, length, 0, kFeatureReportId);
    Put(answer, length, 1, 0x0A);
}

// The mode is cut to its low byte, just as EncodeModeConfirmed writes it.
bool IsModeConfirmed(const uint8_t* answer, size_t length, int mode) {
    return Starts(answer, length, {kFeatureReportId, uint8_t(mode)});
}

void EncodeModeConfirmed(int mode, uint8_t* answer, size_t length) {
    Put(answer, length, 0, kFeatureReportId);
    Put(answer, length, 1, mode);
}

// A buffer shorter than the request gets its beginning only; in a longer one the bytes after it
// stay as they were.
void EncodeEcho(Request request, uint8_t* answer, size_t length) {
    const RequestBytes bytes = EncodeRequest(request);
    std::copy_n(bytes.data(), std::min(length, bytes.length), answer);
}

}  // namespace protocol
