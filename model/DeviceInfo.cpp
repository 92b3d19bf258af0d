/*
 * Holds the shared facts record, which both functions replace whole.
 */
#include "model/DeviceInfo.h"

DeviceFacts DeviceInfo;

// nMaxSignal returns to 4096, not 0.
void ResetDeviceInfo() { DeviceInfo = DeviceFacts{}; }

void PublishDeviceFacts(const DeviceFacts& facts) { DeviceInfo = facts; }
