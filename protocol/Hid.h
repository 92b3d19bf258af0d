#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How a frame presents itself on the USB HID bus: the vendors whose frames the tool accepts, its
// top-level collections and the ids and lengths of its reports.
namespace protocol {

// A frame is recognised by its vendor id alone.
inline constexpr std::array<uint16_t, 7> kAcceptedVendorIds{0x13FF, 0x1400, 0x1401, 0x1402,
                                                            0x1FF7, 0x29DB, 0x4623};

constexpr bool IsAcceptedVendor(uint16_t vendorId) {
    for (const uint16_t id : kAcceptedVendorIds)
        if (id == vendorId) return true;
    return false;
}

// The vendor-defined collection: commands as feature reports, signal reports as input reports.
inline constexpr uint16_t kVendorUsagePage = 0xFF00;
inline constexpr uint16_t kVendorUsage = 0x0001;
// The touch-screen collection, whose reports the raw-input path receives.
inline constexpr uint16_t kTouchUsagePage = 0x000D;
inline constexpr uint16_t kTouchUsage = 0x0004;
// The mouse collection some frames also have, on the same device node.
inline constexpr uint16_t kMouseUsagePage = 0x0001;
inline constexpr uint16_t kMouseUsage = 0x0002;

// Feature reports (requests and their answers) carry this id in byte 0.
inline constexpr uint8_t kFeatureReportId = 0x10;
// Requests and answers are 8 bytes long, the configuration's 24.
inline constexpr size_t kShortReportLength = 8;
inline constexpr size_t kConfigurationReportLength = 24;
// Input reports of the vendor collection, report id included.
inline constexpr size_t kInputReportLength = 64;

}  // namespace protocol
