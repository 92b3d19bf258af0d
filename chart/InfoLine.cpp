/*
 * Formats device facts as one line of text; the model code prints in hexadecimal, and channel
 * values 2 and 1 run together as "21".
 */
#include "chart/InfoLine.h"

QString FormatInfoLine(const DeviceFacts& f) {
    return QString::asprintf(
        "Model Name: VQ%x-J4  Serial Number: %d  Hardware Version: %d  Firmware Ver: %d  Bottom LED: %d  "
        "Right LED: %d  CH: %d%d",
        unsigned(f.nModelCode), f.nSerialNumber, f.nHardwareVersion, f.nFirmwareVersion, f.nBottomLeds,
        f.nRightLeds, f.nChannel1, f.nChannel2);
}
