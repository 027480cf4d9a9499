/*
 * Keeps process-wide text settings in one mutex-guarded map and falls back to environment
 * variables for names without an entry. Lookups try the map first, so an explicit value, even an
 * empty one, hides the environment, and clearing the entry brings the environment's value back
 * into view.
 */
#include "platform/Settings.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace qiv_platform {

namespace {
std::mutex g_mutex;
std::map<std::string, std::string>& Values() {
    static std::map<std::string, std::string> v;
    return v;
}
// "socket.local-port" becomes PERIPHERY_SOCKET_LOCAL_PORT. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string EnvName(const std::string& name) {
    std::string e = "PERIPHERY_";
    for (char c : name) e += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}
}  // namespace

std::optional<std::string> GetSetting(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Values().find(name);
        if (it != Values().end()) return it->second;
    }
    if (const char* env = std::getenv(EnvName(name).c_str())) return std::string(env);
    return std::nullopt;
}

std::string GetSetting(const std::string& name, const std::string& fallback) {
    auto v = GetSetting(name);
    return v ? *v : fallback;
}

void SetSetting(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Values()[name] = value;
}

void ClearSetting(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Values().erase(name);
}

void ClearSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Values().clear();
}

}  // namespace qiv_platform
