#include "model/DeviceInfo.h"

DeviceFacts DeviceInfo;

void ResetDeviceInfo() { DeviceInfo = DeviceFacts{}; }
