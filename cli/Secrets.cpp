#include "cli/Secrets.h"

#include <cstdlib>
#include <fstream>

#include "qivutils/Logging.h"

namespace periphery_cli {

namespace {
constexpr char kEnvPrefix[] = "env:";
constexpr char kFilePrefix[] = "file:";
// A secret is a line of text: longer files are no secret files.
constexpr std::size_t kMaxSecret = 4096;

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
}  // namespace

bool ResolveSecret(const std::string& option, const std::string& given, std::string& value, std::string& error) {
    if (StartsWith(given, kEnvPrefix)) {
        const std::string name = given.substr(sizeof kEnvPrefix - 1);
        const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
        if (!v) {
            error = "--" + option + " env:" + name + ": the environment variable is not set";
            return false;
        }
        value = v;
    } else if (StartsWith(given, kFilePrefix)) {
        const std::string path = given.substr(sizeof kFilePrefix - 1);
        std::ifstream f(path, std::ios::binary);
        if (path.empty() || !f) {
            error = "--" + option + " file:" + path + ": the file cannot be read";
            return false;
        }
        std::string line;
        std::getline(f, line);
        if (line.size() > kMaxSecret) {
            error = "--" + option + " file:" + path + ": the first line is too long for a secret";
            return false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        value = line;
    } else {
        value = given;
    }
    qiv_logging::AddSecretValue(value);
    return true;
}

}  // namespace periphery_cli
