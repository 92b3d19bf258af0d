#pragma once

#include <gtest/gtest.h>

#include "model/DeviceInfo.h"

// The device facts are one global record: every test starts and ends with the initial values, and the
// stored window is 1200 × 800, the size the layout figures are worked out for.
class WindowFactsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDeviceInfo();
        DeviceInfo.nWindowWidth = 1200;
        DeviceInfo.nWindowHeight = 800;
    }
    void TearDown() override { ResetDeviceInfo(); }
};

// The facts of a frame as a chart test draws it: the 1200 × 800 window and a frame's identity,
// configuration and maximum signal level (the information line and the bars' colours come from them).
class ChartFactsTest : public WindowFactsTest {
  protected:
    void SetUp() override {
        WindowFactsTest::SetUp();
        DeviceInfo.nModelCode = 75;
        DeviceInfo.nSerialNumber = 123456;
        DeviceInfo.nHardwareVersion = 52;
        DeviceInfo.nFirmwareVersion = 7;
        DeviceInfo.nBottomLeds = 40;
        DeviceInfo.nRightLeds = 30;
        DeviceInfo.nChannel1 = 2;
        DeviceInfo.nChannel2 = 1;
        DeviceInfo.nMaxSignal = 2896;
    }
};
