#pragma once

#include <string>

// "X0", "Y3": a board as the chart, the tables and the JSON name it; a side the model does not know (only a
// damaged stored result has one) "S2-0".
inline std::string BoardName(int side, int index) {
    // Built from a character and appended numbers: GCC 12 at -O3 with _FORTIFY_SOURCE takes a string made
    // from a literal and then grown for an overlapping copy (-Wrestrict, an error in the Release build).
    std::string name(1, side == 0 ? 'X' : side == 1 ? 'Y' : 'S');
    if (side != 0 && side != 1) {
        name.append(std::to_string(side));
        name.push_back('-');
    }
    name.append(std::to_string(index));
    return name;
}
