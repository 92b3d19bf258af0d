#pragma once

#include <cstdint>

// How healthy one channel's level is against the frame's maximum signal level. The chart colours its bars
// by it and the production check passes or fails a frame by it, so both always agree.
enum class SignalClass { Weak, Marginal, Strong };

// Weak: below 25 % of the maximum; marginal: from 25 % up to and including 30 %; strong above. In whole
// numbers, so that a level at a boundary is on the side the words say (0.3 is not exact in binary).
constexpr double kWeakBelowShare = 0.25;
constexpr double kMarginalUpToShare = 0.3;

// Without branches: a chart of random levels would mispredict most of them, bar after bar.
constexpr SignalClass ClassifyLevel(int32_t level, int32_t maxSignal) {
    const int64_t m = maxSignal;
    const int64_t l = level;
    const int weak = 4 * l < m;
    const int marginal = 10 * l <= 3 * m;
    return SignalClass((1 - weak) * (2 - marginal));  // weak 0, else marginal 1, else strong 2
}
