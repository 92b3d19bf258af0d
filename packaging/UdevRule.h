#pragma once

#include <cstdint>
#include <span>
#include <string>

// The udev rule that lets the user of the seat open a frame's hidraw node: one line per accepted vendor
// id, tagged "uaccess" so that logind grants the seat's user access, never a mode that opens the node to
// every user. The file sorts before 73-seat-late.rules, which turns the tag into access.
std::string UdevRules(std::span<const uint16_t> vendorIds);
