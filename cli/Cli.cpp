#include "cli/Cli.h"

#include <unistd.h>

#include <iostream>

#include "cli/Jobs.h"
#include "cli/Options.h"

namespace periphery_cli {

int Main(int argc, char** argv) {
    std::string error;
    auto cl = ParseCommandLine(argc, argv, error);
    if (!cl) {
        std::cerr << "periphery: " << error << " (see periphery --help)" << std::endl;
        return 2;
    }
    if (cl->help || cl->job.empty() || cl->job == "help") {
        std::cout << UsageText();
        return cl->help || cl->job == "help" ? 0 : 2;
    }
    if (cl->job == "demo") return JobDemo(cl->global, std::cout, std::cerr, cl->args);
    Host host(cl->global, std::cout, std::cerr, ::isatty(0) != 0);
    return RunJob(cl->job, host, cl->args);
}

}  // namespace periphery_cli
