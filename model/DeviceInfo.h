#pragma once

#include <cstddef>
#include <cstdint>

// Facts about the connected frame and the stored window size, shared by the device link, the model and
// the chart. Written and read on the user-interface thread only; never reset while the process lives.
struct DeviceFacts {
    int32_t nModelCode = 0;
    int32_t nSerialNumber = 0;
    int32_t nHardwareVersion = 1000;
    int32_t nFirmwareVersion = 0;
    int32_t nBottomLeds = 0;
    int32_t nRightLeds = 0;
    int32_t nChannel1 = 1000;
    int32_t nChannel2 = 1000;
    int32_t nMaxSignal = 4096;
    int32_t nWindowWidth = 0;
    int32_t nWindowHeight = 0;
    friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

// The facts by name, in the order every text output lists them (the probe's JSON, the report log's facts
// line, the check's JSON); the frame's own facts first, the stored window size last.
// lo and hi: what a file (a report log's facts line) may give the field, the same as the command line's
// options take for it; the frame's identity fields take any 32-bit value.
struct FactField {
    const char* name;
    int32_t DeviceFacts::*member;
    int64_t lo = INT32_MIN;
    int64_t hi = INT32_MAX;
};

// A stored window size: each side at most this, and one picture of it at most kMaxWindowPixels pixels
// (64 MiB at four bytes a pixel), so that drawing and saving one picture stays within a known memory.
inline constexpr int32_t kMaxWindowSide = 16384;
inline constexpr int64_t kMaxWindowPixels = int64_t(16) * 1024 * 1024;
constexpr bool WindowSizeAllowed(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxWindowSide && height <= kMaxWindowSide &&
           width * height <= kMaxWindowPixels;
}
// The largest maximum signal level: the frame reports it in 16 bits.
inline constexpr int32_t kMaxSignalLevel = 65535;
inline constexpr FactField kFactFields[] = {
    {"nModelCode", &DeviceFacts::nModelCode},
    {"nSerialNumber", &DeviceFacts::nSerialNumber},
    {"nHardwareVersion", &DeviceFacts::nHardwareVersion},
    {"nFirmwareVersion", &DeviceFacts::nFirmwareVersion},
    {"nBottomLeds", &DeviceFacts::nBottomLeds, 0, 0xFFFF},
    {"nRightLeds", &DeviceFacts::nRightLeds, 0, 0xFFFF},
    {"nChannel1", &DeviceFacts::nChannel1},
    {"nChannel2", &DeviceFacts::nChannel2},
    {"nMaxSignal", &DeviceFacts::nMaxSignal, 0, kMaxSignalLevel},
    // 0: no size stored (a probe or recording has no window)
    {"nWindowWidth", &DeviceFacts::nWindowWidth, 0, kMaxWindowSide},
    {"nWindowHeight", &DeviceFacts::nWindowHeight, 0, kMaxWindowSide},
};
// The frame's own facts: every field but the stored window size.
inline constexpr size_t kFrameFactFields = 9;

// Read it anywhere on the user-interface thread; write it through PublishDeviceFacts.
extern DeviceFacts DeviceInfo;

// Writes DeviceInfo: the facts' owner (the device link for a frame, replay for a recorded one) publishes
// its whole record whenever it changed.
void PublishDeviceFacts(const DeviceFacts& facts);

// Back to the initial values; for tests and command-line runs that start over in one process.
void ResetDeviceInfo();
