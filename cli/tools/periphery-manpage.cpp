// Writes the host's man page: the template docs/periphery.1.in with its @JOBS@ line replaced by one
// entry per job of the job table, so the page lists exactly the jobs the host has.
//   periphery-manpage TEMPLATE OUTPUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/JobTable.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: periphery-manpage TEMPLATE OUTPUT" << std::endl;
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "periphery-manpage: cannot read " << argv[1] << std::endl;
        return 1;
    }
    std::ostringstream page;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line == "@JOBS@") {
            page << periphery_cli::ManPageJobs();
            placed = true;
        } else {
            page << line << '\n';
        }
    }
    if (!placed) {
        std::cerr << "periphery-manpage: " << argv[1] << " has no @JOBS@ line" << std::endl;
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << page.str();
    if (!out) {
        std::cerr << "periphery-manpage: cannot write " << argv[2] << std::endl;
        return 1;
    }
    return 0;
}
