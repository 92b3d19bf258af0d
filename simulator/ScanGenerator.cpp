#include "simulator/ScanGenerator.h"

#include <algorithm>

#include "protocol/Commands.h"
#include "protocol/SignalReports.h"

namespace scan {

namespace {

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

uint32_t Hash(uint32_t seed, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t h = Mix(seed ^ 0x9e3779b9U);
    h = Mix(h ^ a);
    h = Mix(h ^ (b + 0x1000));
    h = Mix(h ^ (c + 0x20000));
    return Mix(h ^ (d + 0x300000));
}

}  // namespace

int EffectiveMaxSignal(const SimFrameConfig& c) {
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
    return s;
}

int GeneratedLevel(const ScanShape& shape, int scanNumber, int side, int board, int channel) {
    const int m = std::max(shape.maxSignal, 0);
    if (shape.profile == "flat") return m * 80 / 100;
    const uint32_t fixed = Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), 0);
    const uint32_t jitter =
        Hash(shape.seed, uint32_t(side), uint32_t(board), uint32_t(channel), uint32_t(scanNumber) + 1);
    int percentTimes10;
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

size_t ReportsPerScan(const ScanShape& shape) {
    const int channels = std::max(shape.channelsPerBoard, 0);
    const size_t barReports =
        size_t((channels + protocol::kLevelsPerReport - 1) / protocol::kLevelsPerReport);
    const size_t boards = size_t(std::max(shape.xBoards, 0) + std::max(shape.yBoards, 0));
    return boards * (1 + barReports) + 1;
}

std::vector<LoggedReport> BuildScan(const ScanShape& shape, ReportPath path, int scanNumber) {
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

}  // namespace scan
