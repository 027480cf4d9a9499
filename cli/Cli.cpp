#include "cli/Cli.h"

#include <unistd.h>

#include <iostream>

#include "cli/JobTable.h"
#include "cli/Options.h"

namespace periphery_cli {

int Run(int argc, char** argv, std::ostream& out, std::ostream& err, bool interactive) {
    std::string error;
    auto cl = ParseCommandLine(argc, argv, error);
    if (!cl) {
        err << "periphery: " << error << " (see periphery --help)" << std::endl;
        return 2;
    }
    const JobSpec* job = FindJob(cl->job);
    if (cl->help && job) {
        out << JobHelpText(*job);
        return 0;
    }
    if (cl->help || cl->job == "help") {
        out << UsageText();
        return 0;
    }
    if (cl->job.empty()) {
        err << UsageText();
        return 2;
    }
    if (job && job->runStandalone) return job->runStandalone(cl->global, out, err, cl->args);
    Host host(cl->global, out, err, interactive);
    return RunJob(cl->job, host, cl->args);
}

int Main(int argc, char** argv) { return Run(argc, argv, std::cout, std::cerr, ::isatty(0) != 0); }

}  // namespace periphery_cli
