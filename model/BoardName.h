#pragma once

#include <string>

// "X0", "Y3": a board as the chart, the tables and the JSON name it; a side the model does not know (only a
// damaged stored result has one) "S2-0".
inline std::string BoardName(int side, int index) {
    // Appended, not "literal" + std::string: GCC 12 misreads the latter under _FORTIFY_SOURCE (-Wrestrict).
    std::string name;
    if (side == 0 || side == 1) {
        name = side == 0 ? "X" : "Y";
    } else {
        name = "S";
        name += std::to_string(side);
        name += '-';
    }
    name += std::to_string(index);
    return name;
}
