#pragma once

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

extern DeviceFacts DeviceInfo;

// Back to the initial values; for tests and command-line runs that start over in one process.
void ResetDeviceInfo();
