// Writes the udev rule for the accepted vendor ids to the file named on the command line.
#include <cstdio>
#include <fstream>
#include <string>

#include "packaging/UdevRule.h"
#include "protocol/Hid.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_udev_rule OUT\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << UdevRules(protocol::kAcceptedVendorIds);
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_udev_rule: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
