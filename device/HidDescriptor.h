#pragma once

#include <cstdint>
#include <set>
#include <vector>

// Kinds of report a main item declares.
enum HidReportKinds : unsigned {
    kHidInputReports = 1,
    kHidOutputReports = 2,
    kHidFeatureReports = 4,
    kHidAllReports = 7,
};

// The report ids that the top-level collection (usagePage, usage) of a HID report descriptor declares for
// the given kinds of report. 0 stands for reports without an id byte (a descriptor that declares no report
// id at all). Malformed or truncated descriptors are read as far as they go; nothing is read past the end.
std::set<uint8_t> ReportIdsOfCollection(const std::vector<uint8_t>& descriptor, uint16_t usagePage,
                                        uint16_t usage, unsigned kinds = kHidInputReports);
