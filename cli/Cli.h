// The `periphery` command-line host.
#pragma once
#include <ostream>

namespace periphery_cli {

/// Runs the command line with results on out and messages on err; returns the exit status
/// (0 success, 1 failure, 2 malformed command line).
int Run(int argc, char** argv, std::ostream& out, std::ostream& err, bool interactive = false);
/// Runs the command line on the process's standard streams.
int Main(int argc, char** argv);

}  // namespace periphery_cli
