#include "cli/Cli.h"

#include <cstdio>

namespace periphery_cli {

int Main(int, char**) {
    std::puts("periphery: command-line host under construction");
    return 0;
}

}  // namespace periphery_cli
