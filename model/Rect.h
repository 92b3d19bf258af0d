#pragma once

#include <cstdint>

// A rectangle as the tool reasons about it: (left, top, right, bottom), the left and top edges inside,
// the right and bottom edges outside. QRect's right() is inclusive, so it is never used for these.
struct VRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr int32_t Width() const { return right - left; }
    constexpr int32_t Height() const { return bottom - top; }
    constexpr bool Contains(int32_t x, int32_t y) const {
        return left <= x && x < right && top <= y && y < bottom;
    }
    friend constexpr bool operator==(const VRect&, const VRect&) = default;
};
