// Secret option values of the host's jobs (PINs, passwords). A secret given on the command line is
// visible to every user of the machine in the process list, so a job takes it in one of three forms:
//   VALUE       the value itself
//   env:NAME    the value of the environment variable NAME
//   file:PATH   the first line of the file at PATH (without its line end)
// The value is never printed: messages about a secret name the option and where it was to come from,
// and the value joins the log's redaction, so no log line or serial trace shows it.
#pragma once
#include <optional>
#include <string>

namespace periphery_cli {

/// The value of a secret option (option is its name for messages, "--password"); nothing, with
/// error set, when the variable is not set or the file cannot be read.
std::optional<std::string> ReadSecret(const std::string& option, const std::string& given, std::string& error);
/// The same for an option named without its dashes ("pin"): value set and true, or false with error
/// set. A value that is itself meant to start with "env:" or "file:" is given through a file.
bool ResolveSecret(const std::string& option, const std::string& given, std::string& value, std::string& error);

}  // namespace periphery_cli
