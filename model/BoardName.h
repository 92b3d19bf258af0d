#pragma once

#include <string>

// "X0", "Y3": a board as the chart, the tables and the JSON name it; a side the model does not know (only a
// damaged stored result has one) "S2-0".
inline std::string BoardName(int side, int index) {
    if (side == 0 || side == 1) return (side == 0 ? "X" : "Y") + std::to_string(index);
    return "S" + std::to_string(side) + "-" + std::to_string(index);
}
