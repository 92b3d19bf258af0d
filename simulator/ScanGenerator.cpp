/*
 * Generates the scans a simulated frame streams, computed from shape, scan number and path alone,
 * so that one seed gives the same bytes in whatever order scans are asked for. GeneratedLevel lays
 * the faults over ProfileLevel, BuildScanSlots packs the levels into reports, and BuildScan leaves
 * out those ReportLost names. ReportsPerScan, ReportLost and BuildScanSlots rely on one slot order
 * and must change together: X boards, then Y boards, a header before its bars, the end of scan
 * last.
 */
#include "simulator/ScanGenerator.h"

#include <algorithm>
#include <fstream>

#include "protocol/Commands.h"
#include "protocol/SignalReports.h"

namespace scan {

namespace {

// Each step can be undone, so different inputs give different outputs; zero stays zero.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Mixing after every argument makes their order count: side 0, board 1 draws differently from side
// 1, board 0. Changing a constant changes the scans of every seed.
uint32_t Hash(uint32_t seed, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t h = Mix(seed ^ 0x9e3779b9U);
    h = Mix(h ^ a);
    h = Mix(h ^ (b + 0x1000));
    h = Mix(h ^ (c + 0x20000));
    return Mix(h ^ (d + 0x300000));
}

// Salts that keep the faults' draws apart from the profile's and from each other.
constexpr uint32_t kFloorSalt = 0x51ed270bU;
constexpr uint32_t kFlickerSalt = 0x2545f491U;
constexpr uint32_t kAmbientSalt = 0x68e31da4U;
constexpr uint32_t kLostSalt = 0xb5297a4dU;

bool OnBoard(const std::vector<SimBoardSpot>& boards, int side, int board) {
    for (const SimBoardSpot& b : boards)
        if (b.side == side && b.board == board) return true;
    return false;
}

// The profile's level with the shape's faults laid over.
int WithFaults(const ScanShape& shape, int level, int scanNumber, int side, int board, int channel) {
    const SimSignalFaults& f = shape.faults;
    const int m = std::max(shape.maxSignal, 0);
    // Takes tenths of a percent: with a full scale of 4000, 25 means 2.5 % and gives 100.
    auto percentOfMax = [&](int64_t percentTimes10) { return int(int64_t(m) * percentTimes10 / 1000); };
    auto draw = [&](uint32_t salt, uint32_t n) {
        return Hash(shape.seed ^ salt, uint32_t(side), uint32_t(board), uint32_t(channel), n);
    };
    bool dead = OnBoard(f.deadBoards, side, board);
    for (const SimChannelSpot& c : f.deadChannels)
        dead = dead || (c.side == side && c.board == board && c.channel == channel);
    // A dead channel skips low runs and flicker, but ambient light is still added to it below.
    if (dead) {
        // A failed LED or receiver still reads its noise floor: 0 to 1 % of full scale.
        level = percentOfMax(draw(kFloorSalt, uint32_t(scanNumber)) % 11);
    } else {
        // Overlapping runs multiply: two runs at 50 % take a level of 800 to 400 and then 200.
        for (const SimRunSpot& r : f.lowRuns)
            if (r.side == side && r.board == board && channel >= r.first && channel <= r.last)
                level = int(int64_t(level) * r.percent / 100);
        for (const SimChannelSpot& c : f.flickering) {
            if (c.side != side || c.board != board || c.channel != channel) continue;
            // One scan of each pair is low, which one at random: the level jumps at least once in any
            // three scans in a row, as a loose contact does.
            const int lowInPair = int(draw(kFlickerSalt, uint32_t(scanNumber / 2)) & 1U);
            // The low level is a share of full scale, not of the profile's level, so it replaces
            // whatever a low run left. Scans 6 and 7 share draw 3; if it is 1, scan 7 is the low
            // one.
            if ((scanNumber & 1) == lowInPair) level = percentOfMax(int64_t(c.percent) * 10);
        }
    }
    const int ambient = side == 0 || side == 1 ? f.ambientPercent[side] : 0;
    if (ambient > 0) {
        // Drawn anew for each channel and scan: 5 % ambient gives 0 to 50 tenths, which at a full
        // scale of 1000 adds 0 to 50, capped at full scale.
        const uint32_t added = draw(kAmbientSalt, uint32_t(scanNumber)) % uint32_t(ambient * 10 + 1);
        level = std::min(m, level + percentOfMax(added));
    }
    return level;
}

}  // namespace

int EffectiveMaxSignal(const SimFrameConfig& c) {
    // Just the low 16 bits of the configured maximum are passed on, so 65536 counts as 0.
    return protocol::MaxSignalLevel(c.channel1, c.channel2, c.maxSignal & 0xFFFF);
}

ScanShape ShapeOf(const SimFrameConfig& c) {
    ScanShape s;
    s.xBoards = c.xBoards;
    s.yBoards = c.yBoards;
    s.channelsPerBoard = c.channelsPerBoard;
    s.maxSignal = EffectiveMaxSignal(c);
    s.seed = c.seed;
    s.profile = c.profile;
    s.faults = c.signal;
    return s;
}

namespace {

int ProfileLevel(const ScanShape& shape, int scanNumber, int side, int board, int channel) {
    const int m = std::max(shape.maxSignal, 0);
    if (shape.profile == "flat") return m * 80 / 100;
    if (shape.profile == "sound") {
        // A frame that passes: every channel somewhere in 35-90 %, with up to 4 % of noise from scan to scan.
        const uint32_t level = Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), 0);
        // The last argument is 0 for the channel's fixed draw and scanNumber + 1 for the noise, so
        // scan 0 does not reuse the fixed draw.
        const uint32_t noise =
            Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), uint32_t(scanNumber) + 1);
        // In tenths of a percent: draws of 100 and 20 give 350 + 100 + 20 = 470, or 47 % of full
        // scale.
        return int(int64_t(m) * (350 + int(level % 551) + int(noise % 41)) / 1000);
    }
    const uint32_t fixed = Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), 0);
    const uint32_t jitter =
        Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), uint32_t(scanNumber) + 1);
    int percentTimes10;
    // Any profile name other than the two above ends up here. About one channel in 25 is weak (5.0
    // to 19.9 %) and one marginal (26.0 to 28.9 %), both the same in every scan; the others lie
    // between 60.0 and 94.9 %. The shift takes the level from other bits than those that chose the
    // case.
    switch (fixed % 25) {
        case 0:  // weak
            percentTimes10 = 50 + int((fixed >> 8) % 150);
            break;
        case 1:  // marginal
            percentTimes10 = 260 + int((fixed >> 8) % 30);
            break;
        default:  // strong, with a little noise from scan to scan
            percentTimes10 = 600 + int((fixed >> 8) % 330) + int(jitter % 21);
            break;
    }
    return std::min(m, int(int64_t(m) * percentTimes10 / 1000));
}

}  // namespace

int GeneratedLevel(const ScanShape& shape, int scanNumber, int side, int board, int channel) {
    const int level = ProfileLevel(shape, scanNumber, side, board, channel);
    if (!shape.faults.Any()) return level;
    return WithFaults(shape, level, scanNumber, side, board, channel);
}

// Nine X and nine Y boards of 128 channels need 5 bar reports each, so 18 * 6 + 1 = 109. An empty
// shape still gives 1, which lets callers divide by the result.
size_t ReportsPerScan(const ScanShape& shape) {
    const int channels = std::max(shape.channelsPerBoard, 0);
    const size_t barReports =
        size_t((channels + protocol::kLevelsPerReport - 1) / protocol::kLevelsPerReport);
    const size_t boards = size_t(std::max(shape.xBoards, 0) + std::max(shape.yBoards, 0));
    return boards * (1 + barReports) + 1;
}

bool ReportLost(const ScanShape& shape, int scanNumber, size_t index) {
    const SimSignalFaults& f = shape.faults;
    if (f.missingBoards.empty() && f.lostReportsPercent <= 0) return false;
    const int channels = std::max(shape.channelsPerBoard, 0);
    const size_t barReports =
        size_t((channels + protocol::kLevelsPerReport - 1) / protocol::kLevelsPerReport);
    const int xBoards = std::max(shape.xBoards, 0);
    const size_t boards = size_t(xBoards + std::max(shape.yBoards, 0));
    const size_t perBoard = 1 + barReports;
    if (index >= boards * perBoard) return false;  // the end of scan always comes
    // With 2 X boards, 1 Y board and 64 channels, a board takes 4 slots, so index 9 is slot 1 of
    // the third board: Y board 0, first bar report.
    const size_t boardSlot = index / perBoard;
    const int side = boardSlot < size_t(xBoards) ? 0 : 1;
    const int board = side == 0 ? int(boardSlot) : int(boardSlot) - xBoards;
    // A missing board loses its header and its bars in every scan.
    if (OnBoard(f.missingBoards, side, board)) return true;
    if (f.lostReportsPercent <= 0 || barReports == 0) return false;
    // Drawn from seed and scan number without the index, so that all calls for one scan agree on
    // the report lost. The percentage therefore counts scans that lose one report, not reports.
    const uint32_t pick = Hash(shape.seed ^ kLostSalt, uint32_t(scanNumber), 0, 0, 0);
    if (int(pick % 100) >= f.lostReportsPercent) return false;
    // One bar-data report of the scan, never a header: a lost header of X board 0 would merge two scans.
    const uint32_t where = Mix(pick);
    const size_t lostBoard = where % boards;
    // For the shape above, where = 773 gives board 773 % 3 = 2 and bar 1 + 3 % 3 = 1, which is
    // index 9.
    const size_t lostBar = 1 + (where >> 8) % barReports;
    return index == lostBoard * perBoard + lostBar;
}

std::vector<LoggedReport> BuildScan(const ScanShape& shape, ReportPath path, int scanNumber) {
    std::vector<LoggedReport> slots = BuildScanSlots(shape, path, scanNumber);
    if (shape.faults.missingBoards.empty() && shape.faults.lostReportsPercent <= 0) return slots;
    std::vector<LoggedReport> out;
    out.reserve(slots.size());
    // ReportLost expects the slot number in the full scan, so i counts dropped reports too.
    for (size_t i = 0; i < slots.size(); ++i)
        if (!ReportLost(shape, scanNumber, i)) out.push_back(std::move(slots[i]));
    return out;
}

std::vector<LoggedReport> BuildScanSlots(const ScanShape& shape, ReportPath path, int scanNumber) {
    std::vector<LoggedReport> out;
    out.reserve(ReportsPerScan(shape));
    auto push = [&](std::vector<uint8_t> bytes) {
        LoggedReport r;
        r.path = path;
        r.bytes = std::move(bytes);
        out.push_back(std::move(r));
    };
    const int channels = std::max(shape.channelsPerBoard, 0);
    for (int side = 0; side < 2; ++side) {
        const int boards = std::max(side == 0 ? shape.xBoards : shape.yBoards, 0);
        for (int b = 0; b < boards; ++b) {
            push(protocol::BoardHeader(side, shape.xBoards, shape.yBoards, b, channels));
            // 128 channels are split into reports of 30, 30, 30, 30 and 8 levels; with no channels
            // a board sends just its header.
            for (int first = 0; first < channels; first += protocol::kLevelsPerReport) {
                std::vector<int> levels;
                for (int ch = first; ch < std::min(channels, first + protocol::kLevelsPerReport); ++ch)
                    levels.push_back(GeneratedLevel(shape, scanNumber, side, b, ch));
                push(protocol::BarData(path, levels));
            }
        }
    }
    push(protocol::EndOfScan());
    return out;
}

ScanShape HeavyShape() {
    ScanShape shape;
    shape.xBoards = 9;
    shape.yBoards = 9;
    shape.channelsPerBoard = 128;
    return shape;
}

size_t WriteGeneratedLog(const std::string& path, const GeneratedLog& log) {
    std::ofstream out(path, std::ios::binary);
    out << ReportLogHeader() << '\n';
    std::string lines;
    double ms = 0;
    size_t line = 1, reports = 0;
    // The time is checked between scans, so the last scan is written whole: 1 second of 109-report
    // scans takes 74 scans, or 8066 reports. With neither scans nor seconds set, just the header
    // is written.
    for (int s = 0; log.scans > 0 ? s < log.scans : ms < log.seconds * 1000.0; ++s) {
        lines.clear();
        for (const LoggedReport& r : BuildScan(log.shape, ReportPath::Reader, s)) {
            if (++line == log.malformedLine) {
                lines += "oops\n";
                continue;
            }
            // 0.125 is exact in binary, so the times add up without rounding drift.
            AppendReportLine(lines, ms += 0.125, r.path, r.bytes.data(), r.bytes.size());
            ++reports;
        }
        out << lines;
    }
    // Flushed before the stream is tested, so that a failed write of buffered data also gives 0.
    out.flush();
    return out ? reports : 0;
}

}  // namespace scan
