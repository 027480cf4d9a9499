// Fuzzes the registry values the dial-up reads. The first byte picks one:
// - 0: the rest is the registry's file. Whatever it holds, the modem list has at most one modem per
//   port, every port a controller port number (at most 9999) or the Bluetooth port, and rewriting
//   the dialing locations leaves every location it rewrote a multi-string ending in two NULs. The
//   store writes back what it read: loading what it writes gives the same keys and values, and
//   the same text again.
// - 1: the rest is a text a port is read from: a port is given only with "COM" and digits, or
//   "Bluetooth".
// - 2: the rest is the remote access device setting: every device it lists has a type and a name
//   within their field sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "periphery/dialing/SetupDialup.h"
#include "periphery/dialup/ModemDiscovery.h"
#include "platform/Registry.h"
#include "platform/RegistryKeys.h"
#include "platform/RemoteAccess.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

void Require(bool condition) {
    if (!condition) std::abort();
}

class Rules : public CSetupDialup {
public:
    Rules() : CSetupDialup(eLanguageVesk) {}
    using CSetupDialup::ModifyDialingRuleIfNeeded;
};

/// Every key and value of the store, as text.
std::string Dump(plat::Registry& reg) {
    std::string out;
    for (auto root : {plat::RegRoot::LocalMachine, plat::RegRoot::CurrentUser}) {
        std::vector<std::string> todo{""};
        while (!todo.empty()) {
            const std::string key = todo.back();
            todo.pop_back();
            for (const auto& name : reg.ValueNamesInOrder(root, key)) {
                auto v = reg.GetValue(root, key, name);
                out += key + "|" + name + "|" + std::to_string(static_cast<int>(v->type)) + "|" + v->text + "|" +
                       std::to_string(v->number) + "|" + v->bytes + "\n";
            }
            for (const auto& sub : reg.SubKeysInOrder(root, key)) todo.push_back(key.empty() ? sub : key + "\\" + sub);
        }
    }
    return out;
}

void FuzzFile(std::string_view text) {
    // The file's reader and writer without the file (no disk traffic per input).
    plat::Registry& reg = plat::Registry::Instance();
    reg.LoadFromText(std::string(text));
    const std::string first = Dump(reg);
    const std::string written = reg.FileText();
    reg.LoadFromText(written);
    Require(Dump(reg) == first);
    Require(reg.FileText() == written);

    ModemList modems;
    CModemDiscovery::GetModemInfo(modems);
    std::set<int> ports;
    for (int i = 0; i < modems.GetSize(); ++i) {
        const int p = modems[i].port;
        Require((p >= 0 && p <= CModemDiscovery::kMaxPortNumber) || p == kBluetoothModemPort);
        Require(ports.insert(p).second);
    }
    const char* locations = "ControlPanel\\Dial\\Locations";
    std::vector<std::pair<std::string, plat::RegValue>> before;
    for (const auto& name : reg.ValueNamesInOrder(plat::RegRoot::CurrentUser, locations))
        before.emplace_back(name, *reg.GetValue(plat::RegRoot::CurrentUser, locations, name));
    Rules().ModifyDialingRuleIfNeeded();
    for (const auto& [name, old] : before) {
        auto v = reg.GetValue(plat::RegRoot::CurrentUser, locations, name);
        Require(v.has_value());
        if (*v == old) continue;
        // Rewritten: a multi-string of the old one's name and "G" three times, ending in two NULs.
        Require(old.type == plat::RegType::MultiText && v->type == plat::RegType::MultiText);
        const std::string& b = v->bytes;
        Require(b.size() >= 4 && b.size() % 2 == 0 && b.compare(b.size() - 4, 4, std::string(4, '\0')) == 0);
        const auto fields = plat::MultiStringTexts(b);
        Require(fields.size() >= 8 && fields[fields.size() - 5] == u"G" && fields.back().empty());
    }
    reg.Reset();
}

void FuzzPortText(std::string_view text) {
    int port = -1;
    const CStringW wide = CStringW::FromUtf8(text);
    if (!CModemDiscovery::GetPortNumFromStr(wide, port)) {
        Require(port == -1);
        return;
    }
    const std::string narrow = wide.ToUtf8();
    Require(narrow.find("COM") != std::string::npos || narrow.find("Bluetooth") != std::string::npos);
    Require((port >= 0 && port <= CModemDiscovery::kMaxPortNumber) || port == kBluetoothModemPort);
}

void FuzzDevices(std::string_view text) {
    std::vector<std::string> errors;
    for (const auto& d : plat::ParseRasDevices(text, &errors)) {
        Require(!d.type.empty() && !d.name.empty());
        Require(plat::FromUtf8(d.type).size() < plat::kRasDeviceTypeUnits);
        Require(plat::FromUtf8(d.name).size() < plat::kRasDeviceNameUnits);
        Require(d.name.find(';') == std::string::npos && d.type.find(';') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (qiv_logging::SetLogToStderr(false), true);
    (void)quiet;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: FuzzFile(rest); break;
        case 1: FuzzPortText(rest); break;
        case 2: FuzzDevices(rest); break;
    }
    return 0;
}
