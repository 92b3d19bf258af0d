#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "device/HidDescriptor.h"
#include "device/HidapiTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ids = std::set<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A finger: tip switch and X, in a logical collection nested in the touch screen.
const Bytes kFinger = {
    0x09, 0x22, 0xA1, 0x02,  // Usage (Finger), Collection (Logical)
    0x09, 0x42, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,        // Tip Switch, Input
    0x95, 0x07, 0x81, 0x03,                                                        // padding
    0x05, 0x01, 0x09, 0x30, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,  // X, Input
    0x05, 0x0D,  // back to the digitizer page
    0xC0,        // End Collection
};

// Touch screen with two fingers (input report 1) and a contact-count-maximum feature (report 2).
const Bytes kTouch = Join({
    {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01},
    kFinger,
    kFinger,
    {0x09, 0x54, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},  // Contact Count, Input
    {0x85, 0x02, 0x09, 0x55, 0x25, 0x0A, 0xB1, 0x02},              // Contact Count Maximum, Feature
    {0xC0},
});

// Mouse: buttons and X/Y in a physical collection, input report 3.
const Bytes kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
    0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x05, 0x81, 0x03, 0x05, 0x01,
    0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0,
};

// The frame's vendor collection: feature report 0x10 (23 bytes) and input report 0xFA (63 bytes).
const Bytes kVendor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // Usage Page 0xFF00, Usage 1, Application
    0x85, 0x10, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
    0x17, 0xB1, 0x02, 0x85, 0xFA, 0x09, 0x02, 0x95, 0x3F, 0x81, 0x02, 0xC0,
};

const Bytes kFrame = Join({kTouch, kMouse, kVendor});

struct WalkCase {
    const char* name;
    Bytes descriptor;
    uint16_t page;
    uint16_t usage;
    unsigned kinds;
    Ids expected;
};

class DescriptorWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DescriptorWalkTest, ReportIdsOfTheTopLevelCollection) {
    const WalkCase& c = GetParam();
    EXPECT_EQ(ReportIdsOfCollection(c.descriptor, c.page, c.usage, c.kinds), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorWalkTest,
    ::testing::Values(
        WalkCase{"TouchInput", kFrame, 0x0D, 0x04, kHidInputReports, {0x01}},
        WalkCase{"TouchAll", kFrame, 0x0D, 0x04, kHidAllReports, {0x01, 0x02}},
        WalkCase{"NestedFingerIsNotTopLevel", kFrame, 0x0D, 0x22, kHidAllReports, {}},
        WalkCase{"Mouse", kFrame, 0x01, 0x02, kHidInputReports, {0x03}},
        WalkCase{"VendorInput", kFrame, 0xFF00, 0x01, kHidInputReports, {0xFA}},
        WalkCase{"VendorFeature", kFrame, 0xFF00, 0x01, kHidFeatureReports, {0x10}},
        WalkCase{"VendorAll", kFrame, 0xFF00, 0x01, kHidAllReports, {0x10, 0xFA}},
        WalkCase{"Absent", kFrame, 0x0D, 0x05, kHidAllReports, {}},
        WalkCase{"VendorFirst", Join({kVendor, kTouch}), 0x0D, 0x04, kHidInputReports, {0x01}},
        WalkCase{"NoReportIds",
                 {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x42, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x00}},
        WalkCase{"ReportIdBeforeTheCollection",
                 {0x85, 0x09, 0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x42, 0x81, 0x02, 0xC0},
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x09}},
        WalkCase{"ExtendedUsage",
                 {0x06, 0x00, 0xFF, 0x0B, 0x04, 0x00, 0x0D, 0x00, 0xA1, 0x01, 0x85, 0x05, 0x81, 0x02, 0xC0},
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x05}},
        WalkCase{
            "PushPop",
            {0x05, 0x0D, 0xA4, 0x06, 0x00, 0xFF, 0xB4, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x07, 0x81, 0x02, 0xC0},
            0x0D,
            0x04,
            kHidInputReports,
            {0x07}},
        WalkCase{"PushedReportIdRestored",
                 Join({{0x85, 0x20, 0xA4, 0x85, 0x21, 0xB4},
                       {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x81, 0x02, 0xC0}}),
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x20}},
        WalkCase{"PopWithoutPush", Join({{0xB4}, kTouch}), 0x0D, 0x04, kHidInputReports, {0x01}},
        WalkCase{"LongItemSkipped",
                 Join({{0xFE, 0x02, 0x00, 0x85, 0x77}, kTouch}),
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x01}},
        WalkCase{"StrayEndCollection", Join({{0xC0, 0xC0}, kTouch}), 0x0D, 0x04, kHidInputReports, {0x01}},
        WalkCase{"TruncatedInsideAnItem",
                 Bytes(kTouch.begin(), kTouch.begin() + 29),
                 0x0D,
                 0x04,
                 kHidInputReports,
                 {0x01}},
        WalkCase{"TruncatedLongItem", {0xFE, 0x10, 0x00, 0x01}, 0x0D, 0x04, kHidAllReports, {}},
        WalkCase{"Empty", {}, 0x0D, 0x04, kHidAllReports, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorWalk, EveryPrefixOfTheFrameIsReadWithoutOverrun) {
    // Under the address sanitizer a read past the end shows; the ids found only grow with the prefix.
    Ids previous;
    for (size_t n = 0; n <= kFrame.size(); ++n) {
        const Bytes prefix(kFrame.begin(), kFrame.begin() + long(n));
        const Ids ids = ReportIdsOfCollection(prefix, 0xFF00, 0x01, kHidAllReports);
        for (uint8_t id : previous) EXPECT_TRUE(ids.count(id)) << n;
        previous = ids;
    }
    EXPECT_EQ(previous, (Ids{0x10, 0xFA}));
}

TEST(HidapiTransport, ReportDescriptorFileOfAHidrawPath) {
    struct Case {
        const char* path;
        const char* file;
    };
    const Case cases[] = {
        {"/dev/hidraw3", "/sys/class/hidraw/hidraw3/device/report_descriptor"},
        {"/dev/hidraw12", "/sys/class/hidraw/hidraw12/device/report_descriptor"},
        {"hidraw0", "/sys/class/hidraw/hidraw0/device/report_descriptor"},
        {"/dev/hidraw", ""},
        {"/dev/hidrawx", ""},
        {"/dev/usb/hiddev0", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CLinuxRawInput::ReportDescriptorFile(c.path), c.file) << c.path;
}

TEST(HidapiTransport, AFailedReadIsAnUnplugWhenTheKernelSaysSo) {
    struct Case {
        int error;
        bool nodeExists;
        HidReadResult expected;
    };
    const Case cases[] = {
        {EIO, true, HidReadResult::Disconnected},  // hidraw's read of a device that has gone
        {ENODEV, true, HidReadResult::Disconnected},
        {ENXIO, true, HidReadResult::Disconnected},
        {0, false, HidReadResult::Disconnected},  // poll saw the hang-up; the node went with the device
        {0, true, HidReadResult::Error},          // a failure on a device that is still there
        {EINTR, true, HidReadResult::Error},
        {EBADF, true, HidReadResult::Error},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyReadFailure(c.error, c.nodeExists), c.expected) << c.error << " " << c.nodeExists;

    errno = EIO;
    EXPECT_EQ(ReadFailureOf("/dev/hidraw-that-exists-nowhere"), HidReadResult::Disconnected);
    errno = 0;
    EXPECT_EQ(ReadFailureOf("/dev/hidraw-that-exists-nowhere"), HidReadResult::Disconnected);
    errno = 0;
    EXPECT_EQ(ReadFailureOf("/dev/null"), HidReadResult::Error);
}

// The reason of a failed open is what open(2) said, so that a refused node can be told from a missing one.
TEST(HidapiTransport, AFailedOpenKeepsTheKernelsReason) {
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/hidraw0", ENOENT},
        {"/", EISDIR},
    };
    CHidapiTransport transport;
    for (const Case& c : cases) {
        HidCollection collection;
        collection.path = c.path;
        EXPECT_EQ(transport.Open(collection), nullptr) << c.path;
        EXPECT_EQ(transport.LastOpenError(), c.error) << c.path;
    }
}

TEST(HidapiTransport, RegisteringWithoutFramesIsHarmless) {
    // This machine has no frame; enumeration and raw input must still come and go cleanly.
    CHidapiTransport transport;
    int calls = 0;
    transport.RegisterRawInput([&](const uint8_t*, size_t) { ++calls; });
    transport.RegisterRawInput([&](const uint8_t*, size_t) { ++calls; });
    transport.UnregisterRawInput();
    transport.UnregisterRawInput();
    for (const HidCollection& c : transport.Enumerate()) EXPECT_FALSE(c.path.empty());
    EXPECT_EQ(calls, 0);
}

}  // namespace
