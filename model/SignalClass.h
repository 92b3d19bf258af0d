#pragma once

#include <cstdint>

// How healthy one channel's level is against the frame's maximum signal level. The chart colours its bars
// by it and the production check passes or fails a frame by it, so both always agree.
enum class SignalClass { Weak, Marginal, Strong };

// Weak: below 25 % of the maximum; marginal: from 25 % up to and including 30 %; strong above.
constexpr double kWeakBelowShare = 0.25;
constexpr double kMarginalUpToShare = 0.3;

constexpr SignalClass ClassifyLevel(int32_t level, int32_t maxSignal) {
    const double m = maxSignal;
    const double l = level;
    if (l < kWeakBelowShare * m) return SignalClass::Weak;
    if (l <= kMarginalUpToShare * m) return SignalClass::Marginal;
    return SignalClass::Strong;
}
