// The `periphery` command-line host.
#pragma once

namespace periphery_cli {

/// Runs the command line; returns the process exit status.
int Main(int argc, char** argv);

}  // namespace periphery_cli
