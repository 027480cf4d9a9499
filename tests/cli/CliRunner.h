// Runs the `periphery` command line in-process and collects what it printed.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

/// Runs "periphery WORDS..." with its output and messages captured.
inline CliResult RunCli(std::vector<std::string> words) {
    words.insert(words.begin(), "periphery");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    std::ostringstream out, err;
    const int status = periphery_cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

/// The same, with the output and messages handed back through out and err.
inline int RunCli(std::vector<std::string> words, std::string& out, std::string& err) {
    CliResult r = RunCli(std::move(words));
    out = std::move(r.out);
    err = std::move(r.err);
    return r.status;
}
