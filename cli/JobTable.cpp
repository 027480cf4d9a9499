// The host's job table: job name -> the function that runs it.
#include "cli/Jobs.h"

namespace periphery_cli {

namespace {
struct JobEntry {
    const char* name;
    int (*run)(Host&, const Words&);
};
const JobEntry kJobs[] = {
    {"receiver", JobReceiver},
    {"port-rate", JobPortRate},
    {"input-mode", JobInputMode},
    {"power", JobPower},
    {"stop-messages", JobStopMessages},
    {"daisy", JobDaisy},
    {"controller-power", JobControllerPower},
    {"send-file", JobSendFile},
    {"receive-file", JobReceiveFile},
    {"script", JobScript},
};
}  // namespace

int RunJob(const std::string& job, Host& host, const Words& args) {
    for (const auto& j : kJobs)
        if (job == j.name) return j.run(host, args);
    host.Err() << "periphery: unknown job '" << job << "' (see periphery --help)" << std::endl;
    return 2;
}

}  // namespace periphery_cli
