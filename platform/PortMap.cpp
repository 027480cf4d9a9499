/*
 * Decides what a controller port name opens, from a process-wide table of port numbers guarded by
 * one mutex. A name is parsed to its number, Lookup copies the table entry and fills a missing
 * path from the environment, and the callers then prefer the factory over the path.
 */
#include "platform/PortMap.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/TtyPipe.h"

namespace qiv_platform {

namespace {
// Both members can be set at once; the entry keeps them apart so that neither call that maps a
// port undoes the other.
struct Mapping {
    PipeFactory factory;
    std::string path;
};
std::mutex g_mutex;
std::map<int, Mapping>& Map() {
    static std::map<int, Mapping> m;
    return m;
}
}  // namespace

void MapPortToDevice(int number, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Indexing creates the entry for a new number and leaves a factory already registered there
    // alone.
    Map()[number].path = path;
}

void MapPortToFactory(int number, PipeFactory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Map()[number].factory = std::move(factory);
}

bool PortHasFactory(int number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Map().find(number);
    return it != Map().end() && static_cast<bool>(it->second.factory);
}

void UnmapPort(int number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Map().erase(number);
}

void ClearPortMap() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Map().clear();
}

// "com12:" gives 12 and "COM7" gives 7, while "COM:", "COM1x" and "COM1::" give -1.
int ParseControllerPortName(const std::string& name) {
    if (name.size() < 4) return -1;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' || std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return -1;
    std::size_t i = 3;
    long n = 0;
    std::size_t digits = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        n = n * 10 + (name[i] - '0');
        // Checked after each digit, so n stays small however long the digit string is.
        if (n > 9999) return -1;
        ++i;
        ++digits;
    }
    if (digits == 0) return -1;
    if (i < name.size() && name[i] == ':') ++i;
    if (i != name.size()) return -1;
    return static_cast<int>(n);
}

namespace {
// The mapping of a controller port name; false for a name that is none.
bool Lookup(const std::string& name, Mapping& m) {
    int number = ParseControllerPortName(name);
    if (number < 0) return false;
    {
        // The entry is copied out so that the factory runs after the lock is released; a factory
        // that itself used the port map would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Map().find(number);
        if (it != Map().end()) m = it->second;
    }
    if (m.path.empty()) {
        std::string var = "PERIPHERY_COM" + std::to_string(number);
        if (const char* env = std::getenv(var.c_str())) m.path = env;
    }
    // True says only that the name is a port name; m can still be empty when nothing is mapped.
    return true;
}
}  // namespace

std::string ResolveDevicePath(const std::string& name) {
    Mapping m;
    if (!Lookup(name, m)) return !name.empty() && name[0] == '/' ? name : std::string();
    return m.factory ? std::string() : m.path;
}

std::unique_ptr<BytePipe> OpenPipeForName(const std::string& name, std::string& description, DWORD& error) {
    Mapping m;
    std::string path;
    if (Lookup(name, m)) {
        if (m.factory) {
            // A factory that returns null ends the search: the path is not tried, and error is
            // whatever the factory set.
            auto pipe = m.factory(error);
            if (pipe) description = pipe->Describe();
            return pipe;
        }
        path = m.path;
    } else if (!name.empty() && name[0] == '/') {
        path = name;
    }
    if (path.empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto tty = TtyPipe::Open(path, error);
    if (tty) description = path;
    return tty;
}

}  // namespace qiv_platform
