#pragma once

#include <vector>

#include "store/CheckRecord.h"

// How a frame's signal changed between two checks: per channel the change of its minimum level, in
// points of % of the maximum signal (each check's own maximum), and the channels that fell further than
// a limit, grouped the way the faults show: a whole board (a receiver board going bad), a run of
// neighbouring channels (a dirty bezel), a single channel (a dying LED).

struct ChannelChange {
    int side = 0;
    int index = 0;
    int channel = 0;      // from 1, as the chart labels them
    double before = 0.0;  // % of the maximum signal in A
    double after = 0.0;   // and in B
    double change = 0.0;  // after - before, in points
};

struct FallenGroup {
    enum class Kind { Board, Run, Channel };
    Kind kind = Kind::Channel;
    int side = 0;
    int index = 0;
    int first = 0;  // first and last channel of the group
    int last = 0;
    bool missing = false;  // the board is in A but B has none of it
    int fell = 0;          // channels of the group that fell beyond the limit
    double worst = 0.0;    // the largest fall in the group (most negative change)
    double least = 0.0;    // the smallest
};

struct Comparison {
    std::vector<ChannelChange> changes;  // channels in both checks: X boards, then Y boards, by index
    std::vector<FallenGroup> fallen;     // in the same order
};

// A level in % of the maximum signal; 0 when the maximum is not positive.
double PercentOfMax(int level, int maxSignal);
Comparison CompareChecks(const CheckRecord& a, const CheckRecord& b, double dropPoints);
// "X0", "Y3"
QString BoardLabel(int side, int index);
