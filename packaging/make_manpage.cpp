// Writes the man page from its template and the command-line reference (docs/cli.md), so that the
// commands, their options and the exit statuses the page lists are the reference's own and cannot drift
// from it: a status or command added there is in the next build's page without a hand edit.
//   make_manpage TEMPLATE CLI_MD OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/ManPage.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_manpage TEMPLATE CLI_MD OUTPUT\n";
        return 2;
    }
    auto slurp = [](const char* path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
        return bool(in);
    };
    std::string page, reference;
    if (!slurp(argv[1], page) || !slurp(argv[2], reference)) {
        std::cerr << "make_manpage: cannot read " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    std::string error;
    const std::string out = manpage::Fill(page, reference, error);
    if (out.empty()) {
        std::cerr << "make_manpage: " << argv[2] << ": " << error << "\n";
        return 1;
    }
    std::ofstream file(argv[3], std::ios::binary);
    file << out;
    if (!file.flush()) {
        std::cerr << "make_manpage: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
