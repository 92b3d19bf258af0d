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
};

// The facts by name, in the order every text output lists them (the probe's JSON, the report log's facts
// line, the check's JSON); the frame's own facts first, the stored window size last.
struct FactField {
    const char* name;
    int32_t DeviceFacts::*member;
};
inline constexpr FactField kFactFields[] = {
    {"nModelCode", &DeviceFacts::nModelCode},
    {"nSerialNumber", &DeviceFacts::nSerialNumber},
    {"nHardwareVersion", &DeviceFacts::nHardwareVersion},
    {"nFirmwareVersion", &DeviceFacts::nFirmwareVersion},
    {"nBottomLeds", &DeviceFacts::nBottomLeds},
    {"nRightLeds", &DeviceFacts::nRightLeds},
    {"nChannel1", &DeviceFacts::nChannel1},
    {"nChannel2", &DeviceFacts::nChannel2},
    {"nMaxSignal", &DeviceFacts::nMaxSignal},
    {"nWindowWidth", &DeviceFacts::nWindowWidth},
    {"nWindowHeight", &DeviceFacts::nWindowHeight},
};
// The frame's own facts: every field but the stored window size.
inline constexpr size_t kFrameFactFields = 9;

extern DeviceFacts DeviceInfo;

// Back to the initial values; for tests and command-line runs that start over in one process.
void ResetDeviceInfo();
