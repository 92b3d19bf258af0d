/*
 * Walks a HID report descriptor item by item and collects the report ids under which one top-level
 * collection declares the wanted kinds of report. Global items change a state that lasts until it
 * is changed again, local items describe only the next main item, and main items open or close
 * collections or declare report fields. An id is therefore taken when a field item is met, from
 * the report id current at that point. An item whose bytes do not fit ends the walk, and the ids
 * found so far are returned.
 */
#include "device/HidDescriptor.h"

#include <cstddef>

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// Main item tags.
constexpr uint8_t kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC;
// Global item tags.
constexpr uint8_t kUsagePage = 0x0, kReportId = 0x8, kPush = 0xA, kPop = 0xB;
// Local item tags.
constexpr uint8_t kUsage = 0x0;

struct Globals {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
};

}  // namespace

std::set<uint8_t> ReportIdsOfCollection(const std::vector<uint8_t>& descriptor, uint16_t usagePage,
                                        uint16_t usage, unsigned kinds) {
    std::set<uint8_t> ids;
    Globals globals;
    std::vector<Globals> stack;
    // The first usage declared since the last main item names the next collection.
    bool haveUsage = false;
    uint32_t firstUsage = 0;  // page in the upper 16 bits when the item gave it (extended usage)
    bool firstUsageExtended = false;
    int depth = 0;
    bool inMatch = false;  // inside the wanted top-level collection

    size_t pos = 0;
    const size_t size = descriptor.size();
    while (pos < size) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == 0xFE) {
            // Long item: size byte, tag byte, data. No long item tag is defined, so it is only skipped.
            if (pos + 2 >= size) break;
            const size_t dataSize = descriptor[pos + 1];
            // This may move pos past the end; the loop condition then ends the walk.
            pos += 3 + dataSize;
            continue;
        }
        // Size code 3 means four bytes. Prefix 0x85, for example, splits into size 1, type 1
        // (global) and tag 8, a report id.
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t dataSize = kSizes[prefix & 0x3];
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = (prefix >> 4) & 0xF;
        if (pos + 1 + dataSize > size) break;
        uint32_t value = 0;
        // Data is little-endian: bytes 01 FF give 0xFF01.
        for (size_t i = 0; i < dataSize; ++i) value |= uint32_t(descriptor[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        switch (type) {
            case kMain: {
                if (tag == kCollection) {
                    if (depth == 0) {
                        uint16_t page = globals.usagePage;
                        uint16_t use = 0;
                        if (haveUsage) {
                            use = uint16_t(firstUsage & 0xFFFF);
                            // A four-byte usage overrides the global page: 0x000D0004 is page
                            // 0x000D, usage 0x0004.
                            if (firstUsageExtended) page = uint16_t(firstUsage >> 16);
                        }
                        inMatch = haveUsage && page == usagePage && use == usage;
                    }
                    ++depth;
                } else if (tag == kEndCollection) {
                    // A surplus end item must not take depth below zero, or the next top-level
                    // collection would not be seen at depth 0.
                    if (depth > 0) --depth;
                    if (depth == 0) inMatch = false;
                } else if (inMatch) {
                    const bool wanted = (tag == kInput && (kinds & kHidInputReports)) ||
                                        (tag == kOutput && (kinds & kHidOutputReports)) ||
                                        (tag == kFeature && (kinds & kHidFeatureReports));
                    if (wanted) ids.insert(globals.reportId);
                }
                // Collections and fields alike use up the local usage; otherwise a field's usage
                // would name a later collection.
                haveUsage = false;
                firstUsageExtended = false;
                break;
            }
            case kGlobal:
                if (tag == kUsagePage) {
                    globals.usagePage = uint16_t(value);
                } else if (tag == kReportId) {
                    globals.reportId = uint8_t(value);
                } else if (tag == kPush) {
                    stack.push_back(globals);
                } else if (tag == kPop) {
                    if (!stack.empty()) {
                        globals = stack.back();
                        stack.pop_back();
                    }
                }
                break;
            case kLocal:
                if (tag == kUsage && !haveUsage) {
                    haveUsage = true;
                    firstUsage = value;
                    // Shorter usages carry no page, so their zero upper half must not be taken for
                    // one.
                    firstUsageExtended = dataSize == 4;
                }
                break;
            default:  // reserved item type: skipped
                break;
        }
    }
    return ids;
}
