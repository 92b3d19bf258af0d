/*
 * Builds the udev rules text: a fixed comment header, then one line per vendor id.
 */
#include "packaging/UdevRule.h"

#include <cstdio>

std::string UdevRules(std::span<const uint16_t> vendorIds) {
    std::string out =
        "# Korvelle J4 touch frames: the user of the seat may open their hidraw nodes (Vireskan).\n"
        "# Written at build time from the tool's table of accepted vendor ids.\n";
    for (const uint16_t id : vendorIds) {
        // sysfs shows idVendor as four lower-case hex digits.
        char line[96];
        // ATTRS also matches parent devices, where idVendor is found. Zero padding matters: 0x5ac
        // must read "05ac".
        std::snprintf(line, sizeof line, "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", TAG+=\"uaccess\"\n",
                      unsigned(id));
        out += line;
    }
    return out;
}
