// Secret options of the host's jobs (PINs, passwords, keys). A secret is given as its VALUE, as
// env:NAME (the environment variable NAME holds it) or as file:PATH (the file's first line holds
// it), so that it need not stand on the command line where other users of the machine see it. The
// value is never echoed: messages about a secret name the option and where it was to come from,
// and the value joins the log's redaction, so no log line or serial trace shows it.
#pragma once
#include <string>

namespace periphery_cli {

/// What a secret option was given as, resolved: value set and true; false with error set (naming
/// option, never a value) when the variable is unset or the file cannot be read. A value that is
/// itself meant to start with "env:" or "file:" is given through a file.
bool ResolveSecret(const std::string& option, const std::string& given, std::string& value, std::string& error);

}  // namespace periphery_cli
