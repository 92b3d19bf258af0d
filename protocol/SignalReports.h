#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Hid.h"

// The signal reports a frame streams in its signal mode, on either of its two paths.
//
//   header  FA FF side(A0 X / B0 Y) xBoards yBoards board 00 00 channels
//   bars    FA BB n levels…   16-bit little-endian levels; reader path from byte 4,
//                             raw-input path level 0 at 3–4, level 1 at 5–6, then from byte 8 as the reader
//   end     FA DD B0
// Byte 0 is the report id; it is 0xFA on the reader path (the vendor collection), while the touch-screen
// collection's reports of the raw-input path carry that collection's own id.
enum class ReportPath : char {
    Reader = 'R',    // read from the vendor collection by the reader thread
    RawInput = 'W',  // a report of the touch-screen collection
};

namespace protocol {

inline constexpr uint8_t kSignalReportId = 0xFA;
inline constexpr uint8_t kHeader = 0xFF;
inline constexpr uint8_t kBarData = 0xBB;
inline constexpr uint8_t kEndOfScan = 0xDD;
inline constexpr uint8_t kSideX = 0xA0;
inline constexpr uint8_t kSideY = 0xB0;

inline constexpr size_t kHeaderLength = 9;     // bytes 0–8
inline constexpr size_t kEndOfScanLength = 3;  // bytes 0–2
inline constexpr int kLevelsPerReport = 30;    // the most that a 64-byte report holds on either path

// Byte offset of level i of a bar-data report on the given path.
constexpr size_t LevelOffset(ReportPath path, int i) {
    if (path == ReportPath::RawInput && i < 2) return i == 0 ? 3 : 5;
    return 4 + 2 * size_t(i);
}

// Whether the report closes a scan on its path: the end-of-scan kind with byte 2 = 0xB0, and on the
// reader path the report id 0xFA.
constexpr bool IsEndOfScan(ReportPath path, const uint8_t* data, size_t length) {
    if (!data || length < kEndOfScanLength) return false;
    if (path == ReportPath::Reader && data[0] != kSignalReportId) return false;
    return data[1] == kEndOfScan && data[2] == kSideY;
}

// Builders, each report starting with 0xFA and zero-padded to its length.
// Board header: side 0 (X, 0xA0) or 1 (Y, 0xB0); any other value is written as given into byte 2.
std::vector<uint8_t> BoardHeader(int side, int xBoards, int yBoards, int index, int channels,
                                 size_t length = kInputReportLength);
// Bar data with the levels laid out for the path. count is written into byte 2 (default: the number of
// levels); levels that do not fit into the report are left out.
std::vector<uint8_t> BarData(ReportPath path, const std::vector<int>& levels, int count = -1,
                             size_t length = kInputReportLength);
std::vector<uint8_t> EndOfScan(uint8_t byte2 = kSideY, size_t length = kInputReportLength);

}  // namespace protocol
