// `periphery ports`: the serial devices a user would pick from, one per line with its stable names
// and what udev recorded about it (maker, model, serial number), from the udev database files
// (/run/udev/data/c<major>:<minor>) when they are there.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/Jobs.h"
#include "cli/Ports.h"

namespace periphery_cli {

namespace {

namespace fs = std::filesystem;

// The device names of serial adapters and links; anything else in /dev is not offered.
constexpr const char* const kSerialPrefixes[] = {"ttyUSB", "ttyACM", "rfcomm"};
constexpr const char kByIdFolder[] = "/serial/by-id";

bool IsSerialName(const std::string& name) {
    for (const char* p : kSerialPrefixes) {
        const std::size_t n = std::char_traits<char>::length(p);
        if (name.size() > n && name.compare(0, n, p) == 0 &&
            std::all_of(name.begin() + static_cast<long>(n), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

/// The udev properties ("E:NAME=value" lines) of a character device, by its numbers.
std::map<std::string, std::string> UdevProperties(const PortRoots& roots, const std::string& path) {
    std::map<std::string, std::string> props;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return props;
    const std::string file = roots.udevData + "/c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("E:", 0) != 0) continue;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) props[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return props;
}

std::string Describe(const std::map<std::string, std::string>& p) {
    auto get = [&p](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            auto it = p.find(n);
            if (it != p.end() && !it->second.empty()) return it->second;
        }
        return std::string();
    };
    std::string vendor = get({"ID_VENDOR_FROM_DATABASE", "ID_VENDOR"});
    std::string model = get({"ID_MODEL_FROM_DATABASE", "ID_MODEL"});
    for (std::string* t : {&vendor, &model}) std::replace(t->begin(), t->end(), '_', ' ');
    std::string text = vendor;
    if (!model.empty()) text += (text.empty() ? "" : " ") + model;
    const std::string serial = get({"ID_SERIAL_SHORT"});
    if (!serial.empty()) text += (text.empty() ? "" : ", ") + std::string("serial ") + serial;
    const std::string driver = get({"ID_USB_DRIVER"});
    if (!driver.empty()) text += (text.empty() ? "" : ", ") + std::string("driver ") + driver;
    return text;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const PortRoots& roots) {
    std::map<std::string, SerialPortInfo> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(roots.dev, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsSerialName(name)) found[entry.path().string()].path = entry.path().string();
    }
    // Stable names: links in /dev/serial/by-id to the devices above (or to others, listed too).
    for (const auto& entry : fs::directory_iterator(roots.dev + kByIdFolder, ec)) {
        std::error_code e;
        const fs::path target = fs::weakly_canonical(entry.path().parent_path() / fs::read_symlink(entry.path(), e), e);
        if (target.empty()) continue;
        // A link names the device by its name under /dev, whatever root the tree has.
        const std::string device = roots.dev + "/" + target.filename().string();
        SerialPortInfo& info = found[device];
        info.path = device;
        info.links.push_back(entry.path().string());
    }
    std::vector<SerialPortInfo> out;
    for (auto& [path, info] : found) {
        std::sort(info.links.begin(), info.links.end());
        info.description = Describe(UdevProperties(roots, path));
        info.accessible = ::access(path.c_str(), R_OK | W_OK) == 0;
        out.push_back(info);
    }
    return out;
}

int JobPorts(const GlobalOptions&, std::ostream& out, std::ostream& err, const Words& args) {
    if (!args.empty()) {
        err << "periphery: ports: takes no arguments, not '" << args[0] << "' (see periphery ports --help)" << std::endl;
        return 2;
    }
    const auto ports = ListSerialPorts();
    if (ports.empty()) {
        out << "No serial devices found. USB-serial adapters appear as /dev/ttyUSB* or /dev/ttyACM*, Bluetooth\n"
               "serial links as /dev/rfcomm* (after `rfcomm bind`); a pty (/dev/pts/N) can be given too."
            << std::endl;
        return 0;
    }
    for (const SerialPortInfo& p : ports) {
        out << p.path;
        if (!p.description.empty()) out << "  " << p.description;
        if (!p.accessible) out << "  (no permission: join the dialout group)";
        out << std::endl;
        for (const std::string& link : p.links) out << "    " << link << std::endl;
    }
    return 0;
}

}  // namespace periphery_cli
