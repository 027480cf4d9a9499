/*
 * Reads a command line in two passes. ParseCommandLine takes the global options and the job's name
 * and puts the words it does not know after that name into args; ParseJobArgs then sorts a job's
 * words by the lists of valued options and flags that the job hands in. The small parsers turn one
 * text into one value and report failure by their result. The two passes stop at the first bad
 * word with a message in error, and both use NearestOption to suggest a spelling for an unknown
 * option.
 */
#include "cli/Options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>

namespace periphery_cli {

namespace {

// Only a is lowered, so b must already be in lower case or nothing matches.
bool Lower(const std::string& a, const char* b) {
    std::string l;
    for (char c : a) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l == b;
}

// Takes the name in any case, its first letter or its index: "even", "E" and "2" all give 2. The
// order of names is therefore the code stored in p, and the letter form works because the five
// first letters differ.
bool ParseParity(const std::string& t, std::uint8_t& p) {
    static const char* names[] = {"none", "odd", "even", "mark", "space"};
    for (std::uint8_t i = 0; i < 5; ++i)
        if (Lower(t, names[i]) || t == std::to_string(i) || (t.size() == 1 && std::tolower(t[0]) == names[i][0])) {
            p = i;
            return true;
        }
    return false;
}

// The stored code is not the number of bits: "1" gives 0 and "2" gives 2. The text must match
// exactly, so "1.0" is refused.
bool ParseStopBits(const std::string& t, std::uint8_t& s) {
    if (t == "1") s = 0;
    else if (t == "1.5") s = 1;
    else if (t == "2") s = 2;
    else return false;
    return true;
}

// Serves only the suggestions for misspelt words; ParseCommandLine recognises options by its own
// chain of comparisons, so a new global option belongs in both places.
const std::vector<std::string>& GlobalOptionNames() {
    static const std::vector<std::string> names = {"--help",      "--version", "--device",    "--simulate",
                                                   "--com",       "--baud",    "--parity",    "--data-bits",
                                                   "--stop-bits", "--language", "--trace",    "--debug-comms",
                                                   "--verbose",   "--log"};
    return names;
}

// Number of single-character insertions, deletions and replacements that turn a into b, computed
// with one row of the table. Two swapped letters count as 2, so "--buad" is 2 away from "--baud".
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saves the previous row's cell before it is overwritten, since the next column needs
            // it as its diagonal. In the minimum, row[j] is still the previous row and row[j - 1]
            // already the current one.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string NearestOption(const std::string& word, const std::vector<std::string>& known) {
    std::string best;
    // Starting at 3 with a strict comparison accepts distances up to 2; on a tie the earlier name
    // stays, and with no near name the result is empty.
    std::size_t bestDistance = 3;
    for (const std::string& k : known) {
        const std::size_t d = EditDistance(word, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

bool ParseUnsigned(const std::string& text, unsigned long& value, unsigned long max) {
    // Ten digits at most keep v below 10^10, so the sum cannot overflow before it is compared with
    // max. Leading zeros count as digits, and value is left untouched on failure.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > max) return false;
    value = static_cast<unsigned long>(v);
    return true;
}

bool ParseLanguage(const std::string& text, EReceiverLanguage& language) {
    if (Lower(text, "vesk")) language = eLanguageVesk;
    else if (Lower(text, "novatel")) language = eLanguageNovatel;
    else return false;
    return true;
}

// The last occurrence wins: --port 1 --port 2 gives "2". A flag that was given yields its stored
// empty string, not the fallback.
std::string JobArgs::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string& error) {
    CommandLine cl;
    if (argc > 0 && argv[0] && *argv[0]) cl.global.program = argv[0];
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= words.size()) {
                error = w + " needs a value";
                return false;
            }
            // Moving i on keeps the value from being read as a word of its own: in "--com 5 info"
            // the job is info, not 5. The next word is taken even when it starts with a dash.
            out = words[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        if (w == "--help" || w == "-h") {
            cl.help = true;
        } else if (w == "--version") {
            cl.version = true;
        } else if (w == "--device") {
            if (!value(cl.global.device)) return std::nullopt;
        } else if (w == "--simulate") {
            cl.global.simulate = true;
        } else if (w == "--com") {
            if (!value(v)) return std::nullopt;
            if (!ParseUnsigned(v, n, 99) || n == 0) { error = "--com takes a port number 1-99, not '" + v + "'"; return std::nullopt; }
            cl.global.com = static_cast<int>(n);
        } else if (w == "--baud") {
            if (!value(v)) return std::nullopt;
            if (!ParseUnsigned(v, n, 4000000) || n == 0) { error = "--baud takes a rate in bits per second, not '" + v + "'"; return std::nullopt; }
            cl.global.line.BaudRate = static_cast<std::uint32_t>(n);
        } else if (w == "--parity") {
            if (!value(v)) return std::nullopt;
            if (!ParseParity(v, cl.global.line.Parity)) { error = "--parity takes none, odd, even, mark or space, not '" + v + "'"; return std::nullopt; }
        } else if (w == "--data-bits") {
            if (!value(v)) return std::nullopt;
            if (!ParseUnsigned(v, n, 8) || n < 5) { error = "--data-bits takes 5 to 8, not '" + v + "'"; return std::nullopt; }
            cl.global.line.DataBits = static_cast<std::uint8_t>(n);
        } else if (w == "--stop-bits") {
            if (!value(v)) return std::nullopt;
            if (!ParseStopBits(v, cl.global.line.StopBits)) { error = "--stop-bits takes 1, 1.5 or 2, not '" + v + "'"; return std::nullopt; }
        } else if (w == "--language") {
            if (!value(v)) return std::nullopt;
            if (!ParseLanguage(v, cl.global.language)) { error = "--language takes vesk or novatel, not '" + v + "'"; return std::nullopt; }
        } else if (w == "--trace") {
            cl.global.trace = true;
        } else if (w == "--debug-comms") {
            cl.global.debugComms = true;
        } else if (w == "--verbose" || w == "-v") {
            cl.global.verbose = true;
        } else if (w == "--log") {
            if (!value(cl.global.logFile)) return std::nullopt;
        } else if (cl.job.empty() && !w.empty() && w[0] != '-') {
            // Global options are matched before this branch and also after the job name, so a job
            // cannot have an option spelt like one of them.
            cl.job = w;
        } else if (cl.job.empty()) {
            // Before the job name only global options stand: a misspelt one must not pass unseen.
            error = "unknown option " + w;
            const std::string near = NearestOption(w, GlobalOptionNames());
            if (!near.empty()) error += " (did you mean " + near + "?)";
            return std::nullopt;
        } else {
            cl.args.push_back(w);
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (!cl.global.device.empty() && cl.global.simulate) {
        error = "--device and --simulate exclude each other";
        return std::nullopt;
    }
    return cl;
}

std::optional<JobArgs> ParseJobArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                                    const std::vector<std::string>& flags, std::string& error) {
    JobArgs a;
    auto listed = [](const std::vector<std::string>& l, const std::string& w) {
        for (auto& x : l)
            if (x == w) return true;
        return false;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" or "--" and words with a single dash are positional, which lets a job take
        // "-" as a file name.
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
            std::string name = w.substr(2);
            if (listed(flags, name)) {
                // The empty entry records that the flag was given.
                a.options[name].push_back("");
            } else if (listed(valued, name)) {
                if (i + 1 >= words.size()) {
                    error = w + " needs a value";
                    return std::nullopt;
                }
                a.options[name].push_back(words[++i]);
            } else {
                error = "unknown option " + w;
                std::vector<std::string> known;
                for (const auto& f : flags) known.push_back("--" + f);
                for (const auto& v : valued) known.push_back("--" + v);
                const std::string near = NearestOption(w, known);
                if (!near.empty()) error += " (did you mean " + near + "?)";
                return std::nullopt;
            }
        } else {
            a.positional.push_back(w);
        }
    }
    return a;
}

std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace periphery_cli
