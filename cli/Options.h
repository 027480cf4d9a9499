// Command-line options of the `periphery` host: the global options every job shares and the job's
// own words.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "periphery/link/PeripheryTypes.h"

namespace periphery_cli {

struct GlobalOptions {
    std::string device;        // --device PATH (a tty, an RFCOMM port, a pty)
    bool simulate = false;     // --simulate: the built-in bench
    int com = 1;               // --com N: controller port number
    CommSettings line;         // --baud, --parity, --data-bits, --stop-bits
    EReceiverLanguage language = eLanguageVesk;  // --language vesk|novatel
    bool trace = false;        // --trace: print the serial traffic
    bool debugComms = false;   // --debug-comms: log every command and reply
    bool verbose = false;      // --verbose: show the library's log lines on stderr
    std::string logFile;       // --log FILE
    std::string program = "periphery";  // how the user called the host (argv[0]), for commands it prints
};

/// A parsed command line: global options, the job name and the job's remaining words.
struct CommandLine {
    GlobalOptions global;
    std::string job;
    std::vector<std::string> args;
    bool help = false;
    bool version = false;  // --version
};

/// Parses argv. Global options may stand before or after the job name; a word that starts with "-"
/// before the job name must be a global option. On a malformed line returns nothing and sets error
/// (naming the offending word).
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string& error);

/// Splits a job's words into positional words and "--name value" / "--flag" options. Names listed in
/// flags take no value. Unknown names are an error.
struct JobArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> options;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const;
};
std::optional<JobArgs> ParseJobArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                                    const std::vector<std::string>& flags, std::string& error);

/// The known option nearest to word (at most two edits away), or "" (for "did you mean" hints).
std::string NearestOption(const std::string& word, const std::vector<std::string>& known);

/// Checked conversions of option values.
bool ParseUnsigned(const std::string& text, unsigned long& value, unsigned long max = 0xFFFFFFFFul);
bool ParseLanguage(const std::string& text, EReceiverLanguage& language);
/// TEXT with \r, \n, \t and \\ made the characters (for bytes given on the command line);
/// nothing for another escape or a lone backslash at the end.
std::optional<std::string> Unescape(const std::string& text);

}  // namespace periphery_cli
