// The host's jobs. Each takes the host (options, output, the connected port) and the job's own words,
// and returns the exit status.
#pragma once
#include <string>
#include <vector>

#include "cli/Host.h"

namespace periphery_cli {

using Words = std::vector<std::string>;

int JobReceiver(Host& host, const Words& args);
int JobPortRate(Host& host, const Words& args);
int JobInputMode(Host& host, const Words& args);
int JobPower(Host& host, const Words& args);
int JobStopMessages(Host& host, const Words& args);
/// The tour on the bench; builds its own hosts, so it takes the options and streams.
int JobDemo(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args);

/// Runs one job by name on a connected host; 2 for an unknown job.
int RunJob(const std::string& job, Host& host, const Words& args);

}  // namespace periphery_cli
