#pragma once

#include <QString>

#include "model/DeviceInfo.h"

// The information line above the chart, e.g. "Model Name: VQ4b-J4  Serial Number: 7  ...  CH: 21".
QString FormatInfoLine(const DeviceFacts& facts);
