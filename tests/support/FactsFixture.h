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
