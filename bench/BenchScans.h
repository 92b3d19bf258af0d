#pragma once

// Scans built straight into the model for the chart's benchmarks, and the layouts they are measured on.
#include <algorithm>
#include <memory>

#include "model/SignalModel.h"

// Every level new: each bar a level of its own, drawn anew from the seed's sequence (so most bars move
// and many change colour from one scan to the next).
inline std::unique_ptr<CSignalFrame> MakeScan(int x, int y, int channels, int seed) {
    auto frame = std::make_unique<CSignalFrame>(x, y);
    unsigned v = 12345u + unsigned(seed) * 7919u;
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < (side == 0 ? x : y); ++i) {
            auto board = std::make_unique<CPCB>(i, side, channels);
            CPCB* pcb = frame->AddBoard(board, side);
            for (int c = 0; c < channels; ++c) {
                v = v * 1103515245u + 12345u;
                pcb->AddBar(int((v >> 8) % 2897u));
            }
        }
    return frame;
}

// The layouts the redraw is measured on, from one board of 8 channels (its bars a sixth of the picture
// wide) to 9 + 9 boards of 145 and a dense board of 255.
struct ChartLayout {
    const char* name;
    int x, y, channels;
};
constexpr ChartLayout kChartLayouts[] = {{"1 x 8", 1, 0, 8},       {"1 x 64", 1, 0, 64},
                                         {"4+3 x 64", 4, 3, 64},   {"9+9 x 128", 9, 9, 128},
                                         {"9+9 x 145", 9, 9, 145}, {"dense 1 x 255", 1, 0, 255}};
