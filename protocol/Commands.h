#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/Hid.h"

// The command protocol: the requests the tool sends as feature reports and the answers it reads back.
// Encoders and decoders of both sides, so the tool and any stand-in for a frame speak the same bytes.
namespace protocol {

enum class Request { Identity1, Identity2, Configuration, Streaming, LedCounts, Mode1, Mode6, Mode4 };

inline constexpr Request kAllRequests[] = {Request::Identity1, Request::Identity2, Request::Configuration,
                                           Request::Streaming, Request::LedCounts, Request::Mode1,
                                           Request::Mode6,     Request::Mode4};

// A request as sent: report id in byte 0, zero-padded to its length.
struct RequestBytes {
    std::array<uint8_t, kConfigurationReportLength> bytes{};
    size_t length = 0;
    const uint8_t* data() const { return bytes.data(); }
};

RequestBytes EncodeRequest(Request request);
// The request these bytes are, compared whole (length and every byte); nullopt for anything else.
std::optional<Request> ClassifyRequest(const uint8_t* data, size_t length);
// The request that sets a mode (1, 4 or 6); nullopt for other modes.
std::optional<Request> ModeRequest(int mode);

// Answers are read into a buffer of the request's length with the report id in byte 0. The Is… tests
// look at the answer's leading bytes only (within length); a decoder needs the whole answer (8 bytes, the
// configuration 24). Encoders write only within length and leave the other bytes as they are.

// Identity (answer to either form): 10 FF FF model hardware firmware serial-low serial-high.
struct Identity {
    int modelCode = 0;
    int hardwareVersion = 0;
    int firmwareVersion = 0;
    int serialNumber = 0;
};
bool IsIdentity(const uint8_t* answer, size_t length);
Identity DecodeIdentity(const uint8_t* answer);  // 8 bytes
void EncodeIdentity(const Identity& identity, uint8_t* answer, size_t length);
// Hardware versions 1 to 49 are frames of another series that the tool does not support.
constexpr bool IsUnsupportedHardware(int hardwareVersion) {
    return hardwareVersion >= 1 && hardwareVersion <= 49;
}

// Configuration: 10 FF FF FF, channel code at 5 and 6, LED counts big-endian at 7–8 and 9–10, model code
// big-endian at 20–21, maximum signal level little-endian at 22–23.
struct Configuration {
    int channel1 = 0;
    int channel2 = 0;
    int bottomLeds = 0;
    int rightLeds = 0;
    int modelCode = 0;
    int maxSignal = 0;  // as the frame reports it; see MaxSignalLevel
};
bool IsConfiguration(const uint8_t* answer, size_t length);
Configuration DecodeConfiguration(const uint8_t* answer);  // 24 bytes
void EncodeConfiguration(const Configuration& configuration, uint8_t* answer, size_t length);

// The maximum signal level the tool uses: fixed by the channel code for two frame families, otherwise
// the reported one.
constexpr int MaxSignalLevel(int channel1, int channel2, int reported) {
    if (channel1 == 2 && (channel2 == 0 || channel2 == 1 || channel2 == 5 || channel2 == 6)) return 2896;
    if (channel1 == 4 && channel2 == 1) return 2096;
    return reported;
}

// LED counts: 10 F9, then bottom and right little-endian.
struct LedCounts {
    int bottom = 0;
    int right = 0;
};
bool IsLedCounts(const uint8_t* answer, size_t length);
LedCounts DecodeLedCounts(const uint8_t* answer);  // 8 bytes
void EncodeLedCounts(const LedCounts& counts, uint8_t* answer, size_t length);

// The streaming start is accepted with 10 0A; a mode with 10 and the mode number. Mode 4 is not answered.
bool IsStreamingAccepted(const uint8_t* answer, size_t length);
void EncodeStreamingAccepted(uint8_t* answer, size_t length);
bool IsModeConfirmed(const uint8_t* answer, size_t length, int mode);
void EncodeModeConfirmed(int mode, uint8_t* answer, size_t length);

// A frame that does not take a request answers with the request's own bytes.
void EncodeEcho(Request request, uint8_t* answer, size_t length);

}  // namespace protocol
