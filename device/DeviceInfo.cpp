/*
 * Keeps the program-wide copy of the frame's facts and resets it to defaults.
 */
#include "device/DeviceInfo.h"

DeviceFacts DeviceInfo;

void ResetDeviceInfo() { DeviceInfo = DeviceFacts{}; }
