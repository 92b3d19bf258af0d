#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "judge/Judge.h"

// How a frame's signal changed between two judgements (stored checks or logs alike): per channel the
// change of its minimum level, in points of % of the maximum signal (each judgement's own maximum), and
// the channels that fell further than a limit, grouped the way the faults show: a whole board (a receiver
// board going bad), a run of neighbouring channels (a dirty bezel), a single channel (a dying LED).
// Every comparison is exact: a fall of exactly the limit is not beyond it.

// -1, 0 or 1 as a < b, a == b, a > b: exact for any two shares.
int CompareShares(const Share& a, const Share& b);

// A decimal number of points, "20" or "12.5", exactly, as a share of the full scale (Percent() gives the
// points back); nothing for anything else (or more than 6 decimals).
std::optional<Share> ParsePoints(const std::string& text);

struct ChannelChange {
    int side = 0;
    int index = 0;
    int channel = 0;  // from 1, as the chart labels them
    Share before;     // the minimum as a share of A's maximum signal
    Share after;      // and of B's
    Share change;     // after - before (its Percent() is the change in points)
};

struct FallenGroup {
    enum class Kind { Board, Run, Channel };
    Kind kind = Kind::Channel;
    int side = 0;
    int index = 0;
    int first = 0;  // first and last channel of the group
    int last = 0;
    bool missing = false;  // A has these channels (or the whole board) and B has none of them
    int fell = 0;          // channels of the group that fell beyond the limit
    Share worst;           // the largest fall in the group (most negative change)
    Share least;           // the smallest
};

struct Comparison {
    std::vector<ChannelChange> changes;  // channels in both: X boards, then Y boards, by index
    std::vector<FallenGroup> fallen;     // in the same order
    // Boards or channels of A that B lacks, as groups of `fallen` with missing set, are counted here too.
    size_t missingChannels = 0;
};

// dropPoints: the limit, as ParsePoints gives it.
Comparison CompareJudgements(const Judgement& a, const Judgement& b, const Share& dropPoints);
