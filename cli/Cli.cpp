// The command line of the `periphery` host: parse it, answer --help and --version, check what must
// hold before any traffic (the log file can be written), then run the job on a host of its own.
#include "cli/Cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/JobTable.h"
#include "cli/Options.h"

#ifndef PERIPHERY_VERSION
#define PERIPHERY_VERSION "0.0.0"
#endif

namespace periphery_cli {

namespace {

/// Why the log file cannot be written, or "" when it can (it is then created, empty).
std::string LogFileProblem(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f) {
        std::fclose(f);
        return "";
    }
    switch (errno) {
        case ENOENT: return "its folder does not exist";
        case EACCES:
        case EPERM:
        case EROFS: return "no permission to write there";
        case EISDIR: return "it is a folder";
        default: return "it cannot be written (system error " + std::to_string(errno) + ")";
    }
}

}  // namespace

const char* Version() { return PERIPHERY_VERSION; }

int Run(int argc, char** argv, std::ostream& out, std::ostream& err, bool interactive) {
    return Run(argc, argv, std::cin, out, err, interactive);
}

int Run(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err, bool interactive) {
    std::string error;
    auto cl = ParseCommandLine(argc, argv, error);
    if (!cl) {
        err << "periphery: " << error << " (see periphery --help)" << std::endl;
        return 2;
    }
    if (cl->version) {
        out << "periphery " << Version() << std::endl;
        return 0;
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
    if (!job) {
        err << "periphery: unknown job '" << cl->job << "' (see periphery --help)" << std::endl;
        return 2;
    }
    if (!cl->global.logFile.empty()) {
        const std::string why = LogFileProblem(cl->global.logFile);
        if (!why.empty()) {
            err << "periphery: --log " << cl->global.logFile << ": " << why << " (see periphery --help)" << std::endl;
            return 2;
        }
    }
    if (job->runStandalone) return job->runStandalone(cl->global, out, err, cl->args);
    Host host(cl->global, out, err, interactive, in);
    return RunJob(cl->job, host, cl->args);
}

int Main(int argc, char** argv) { return Run(argc, argv, std::cin, std::cout, std::cerr, ::isatty(0) != 0); }

}  // namespace periphery_cli
