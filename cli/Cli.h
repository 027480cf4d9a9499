// The `periphery` command-line host.
#pragma once
#include <istream>
#include <ostream>

namespace periphery_cli {

/// Runs the command line with results on out and messages on err; returns the exit status
/// (0 success, 1 failure, 2 malformed command line, 130 interrupted). interactive: message boxes
/// wait for the user on standard input.
int Run(int argc, char** argv, std::ostream& out, std::ostream& err, bool interactive = false);
/// As above, with message boxes answered from in.
int Run(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err, bool interactive);
/// Runs the command line on the process's standard streams.
int Main(int argc, char** argv);
/// The host's version ("periphery --version").
const char* Version();

}  // namespace periphery_cli
