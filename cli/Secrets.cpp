// Secret option values of the host's jobs (see Secrets.h).
#include "cli/Secrets.h"

#include <cstdlib>
#include <fstream>

#include "qivutils/Logging.h"

namespace periphery_cli {

namespace {

// An array rather than a pointer, so sizeof gives the length including the closing zero: 5 for
// "env:". Subtracting 1 where it is used leaves 4, the start of the name.
constexpr char kEnvPrefix[] = "env:";
constexpr char kFilePrefix[] = "file:";
/// Longest first line taken from a file: a secret, not a document.
constexpr std::size_t kMaxFileLine = 4096;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

namespace {

// A value without either prefix is taken literally. Error texts name the option and the source,
// never the secret.
std::optional<std::string> ReadSecretValue(const std::string& option, const std::string& given, std::string& error) {
    if (StartsWith(given, kEnvPrefix)) {
        const std::string name = given.substr(sizeof kEnvPrefix - 1);
        // A bare "env:" skips the lookup and fails as not set. A variable that is set but empty
        // succeeds with an empty value.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (!value) {
            error = option + ": the environment variable '" + name + "' is not set";
            return std::nullopt;
        }
        return std::string(value);
    }
    if (StartsWith(given, kFilePrefix)) {
        const std::string path = given.substr(sizeof kFilePrefix - 1);
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            error = option + ": cannot read the file '" + path + "'";
            return std::nullopt;
        }
        std::string line;
        char c;
        while (file.get(c) && c != '\n') {
            // Tested before the byte is added, so exactly 4096 bytes pass and the next one fails.
            if (line.size() >= kMaxFileLine) {
                error = option + ": the first line of '" + path + "' is longer than " + std::to_string(kMaxFileLine) +
                        " bytes";
                return std::nullopt;
            }
            line.push_back(c);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    return given;
}

}  // namespace

std::optional<std::string> ReadSecret(const std::string& option, const std::string& given, std::string& error) {
    std::optional<std::string> value = ReadSecretValue(option, given, error);
    // Registered with the log before a caller receives it.
    if (value) qiv_logging::AddSecretValue(*value);
    return value;
}

bool ResolveSecret(const std::string& option, const std::string& given, std::string& value, std::string& error) {
    // On failure the caller's value stays unchanged.
    std::optional<std::string> v = ReadSecret("--" + option, given, error);
    if (!v) return false;
    value = *v;
    return true;
}

}  // namespace periphery_cli
