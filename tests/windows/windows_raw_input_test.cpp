// The Windows raw-input source: the reports of one WM_INPUT's data, and the registration's life cycle on
// its own thread (built only by the Windows cross build, run under wine64).

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "device/WindowsRawInput.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The data GetRawInputData writes for one WM_INPUT: the header, then dwCount reports of dwSizeHid bytes.
std::vector<uint64_t> RawInput(DWORD type, DWORD sizeHid, DWORD count, const Bytes& reports, size_t* size) {
    const size_t offset = offsetof(RAWINPUT, data.hid.bRawData);
    *size = offset + reports.size();
    std::vector<uint64_t> buffer((*size + 7) / 8 + 1);
    RAWINPUT* input = reinterpret_cast<RAWINPUT*>(buffer.data());
    input->header.dwType = type;
    input->header.dwSize = DWORD(*size);
    input->data.hid.dwSizeHid = sizeHid;
    input->data.hid.dwCount = count;
    std::memcpy(reinterpret_cast<uint8_t*>(buffer.data()) + offset, reports.data(), reports.size());
    return buffer;
}

}  // namespace

TEST(WindowsRawInput, EveryReportOfOneInputInOrder) {
    struct Case {
        const char* name;
        DWORD type;
        DWORD sizeHid;
        DWORD count;
        Bytes data;
        std::vector<Bytes> reports;
    };
    const Case cases[] = {
        {"one report", RIM_TYPEHID, 5, 1, {0x01, 0x02, 0x03, 0x04, 0x05}, {{0x01, 0x02, 0x03, 0x04, 0x05}}},
        {"three reports back to back",
         RIM_TYPEHID,
         3,
         3,
         {0x01, 0xA0, 0xA1, 0x01, 0xB0, 0xB1, 0x02, 0xC0, 0xC1},
         {{0x01, 0xA0, 0xA1}, {0x01, 0xB0, 0xB1}, {0x02, 0xC0, 0xC1}}},
        {"more reports claimed than the data holds", RIM_TYPEHID, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"reports of no length", RIM_TYPEHID, 0, 2, {1, 2}, {}},
        {"not HID input", RIM_TYPEMOUSE, 2, 1, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        size_t size = 0;
        const std::vector<uint64_t> raw = RawInput(c.type, c.sizeHid, c.count, c.data, &size);
        std::vector<Bytes> got;
        CWindowsRawInput::ForEachReport(raw.data(), size, [&](const uint8_t* data, size_t length) {
            got.emplace_back(data, data + length);
        });
        EXPECT_EQ(got, c.reports) << c.name;
    }
    // A buffer too short for the header gives nothing.
    size_t size = 0;
    const std::vector<uint64_t> raw = RawInput(RIM_TYPEHID, 1, 1, {7}, &size);
    int calls = 0;
    CWindowsRawInput::ForEachReport(raw.data(), 8, [&](const uint8_t*, size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(WindowsRawInput, RegistersTheTouchScreenCollectionAndStopsOnUnregister) {
    CWindowsRawInput source;
    EXPECT_FALSE(source.Registered());
    std::atomic<int> calls{0};
    for (int round = 0; round < 2; ++round) {
        source.Register([&](const uint8_t*, size_t) { ++calls; }, {});
        EXPECT_TRUE(source.Registered()) << "round " << round;
        // Registering again replaces the sink on the running thread.
        source.Register([&](const uint8_t*, size_t) { ++calls; }, {});
        EXPECT_TRUE(source.Registered()) << "round " << round;
        source.Unregister();
        EXPECT_FALSE(source.Registered()) << "round " << round;
        source.Unregister();
    }
    EXPECT_EQ(calls.load(), 0) << "no frame here sends touch reports";
}
