/*
 * Lays out the bytes of the three signal report kinds. Each builder takes a zero-filled buffer
 * from Blank, with id and kind in bytes 0 and 1, then fills its own fields; a length too short for
 * a field drops that field.
 */
#include "protocol/SignalReports.h"

namespace protocol {

namespace {

std::vector<uint8_t> Blank(uint8_t kind, size_t length) {
    std::vector<uint8_t> r(length, 0);
    if (length > 0) r[0] = kSignalReportId;
    if (length > 1) r[1] = kind;
    return r;
}

void Put(std::vector<uint8_t>& r, size_t at, uint8_t value) {
    if (at < r.size()) r[at] = value;
}

}  // namespace

std::vector<uint8_t> BoardHeader(int side, int xBoards, int yBoards, int index, int channels, size_t length) {
    std::vector<uint8_t> r = Blank(kHeader, length);
    Put(r, 2, side == 0 ? kSideX : side == 1 ? kSideY : uint8_t(side));
    Put(r, 3, uint8_t(xBoards));
    Put(r, 4, uint8_t(yBoards));
    Put(r, 5, uint8_t(index));
    Put(r, 8, uint8_t(channels));
    return r;
}

std::vector<uint8_t> BarData(ReportPath path, const std::vector<int>& levels, int count, size_t length) {
    std::vector<uint8_t> r = Blank(kBarData, length);
    Put(r, 2, uint8_t(count < 0 ? int(levels.size()) : count));
    for (size_t i = 0; i < levels.size(); ++i) {
        // In 64 bytes level 29 takes bytes 62 and 63 on both paths; level 30 would start at 64, so
        // the loop ends there.
        const size_t low = LevelOffset(path, int(i));
        if (low + 1 >= length) break;
        r[low] = uint8_t(levels[i] & 0xFF);
        r[low + 1] = uint8_t((levels[i] >> 8) & 0xFF);
    }
    return r;
}

std::vector<uint8_t> EndOfScan(uint8_t byte2, size_t length) {
    std::vector<uint8_t> r = Blank(kEndOfScan, length);
    Put(r, 2, byte2);
    return r;
}

}  // namespace protocol
