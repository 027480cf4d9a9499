// The device-script job:
//   script FILE.spt [--slave PORT --rate N | --direct] [--param NAME=VALUE ...] [--base] [--repeater]
//                   [--read-length N] [--default-baud N]
// runs a device script on the controller port (--direct, the default) or through the daisy chain
// to the device on receiver port PORT, shows its status texts as lines and its message boxes as
// prompts, then prints the result and the twelve device variables as NAME=VALUE.
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Simulation.h"
#include "periphery/daisy/DaisyMode.h"
#include "periphery/script/CommandsEx.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Paths.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;



bool SameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

CStringA Narrow(const std::string& text) { return CStringA(text.c_str(), static_cast<int>(text.size())); }

/// Stores one --param NAME=VALUE in the engine's parameter block; false with error set.
bool ApplyParam(CCommandsEx& engine, const std::string& item, std::string& error) {
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--param takes NAME=VALUE, not '" + item + "'";
        return false;
    }
    const std::string name = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    DeviceScriptParams& p = engine.Params();
    struct Text {
        const char* name;
        CStringA DeviceScriptParams::*field;
        bool secret;  // never shown by --debug-comms, --trace or the log
    };
    static const Text texts[] = {
        {"dialNumber", &DeviceScriptParams::dialNumber, false}, {"pinCode", &DeviceScriptParams::pinCode, true},
        {"ipAddress", &DeviceScriptParams::ipAddress, false},   {"password", &DeviceScriptParams::password, true},
        {"NetID", &DeviceScriptParams::NetID, false},           {"RegPhone", &DeviceScriptParams::RegPhone, false},
        {"ModemType", &DeviceScriptParams::ModemType, false},   {"RegStatus", &DeviceScriptParams::RegStatus, false},
        {"Operator", &DeviceScriptParams::Operator, false},     {"SigQuality", &DeviceScriptParams::SigQuality, false},
    };
    for (const Text& t : texts) {
        if (!SameName(name, t.name)) continue;
        p.*(t.field) = Narrow(value);
        if (t.secret) CCommandsEx::MarkSecret(p.*(t.field));
        return true;
    }
    if (SameName(name, "ipList")) {
        engine.AddIpListEntry(Narrow(value));
        return true;
    }
    struct Code {
        const char* name;
        std::uint8_t DeviceScriptParams::*field;
    };
    static const Code codes[] = {{"channel", &DeviceScriptParams::channel},
                                 {"power", &DeviceScriptParams::power},
                                 {"baud", &DeviceScriptParams::baud},
                                 {"rtscts", &DeviceScriptParams::rtscts}};
    unsigned long n = 0;
    for (const Code& c : codes) {
        if (!SameName(name, c.name)) continue;
        if (!ParseUnsigned(value, n, 255)) {
            error = "--param " + name + " takes a code 0-255, not '" + value + "'";
            return false;
        }
        p.*(c.field) = static_cast<std::uint8_t>(n);
        return true;
    }
    if (SameName(name, "linkrate")) {
        const bool negative = !value.empty() && value[0] == '-';
        if (!ParseUnsigned(negative ? value.substr(1) : value, n, negative ? 2147483648ul : 2147483647ul)) {
            error = "--param linkrate takes a whole number, not '" + value + "'";
            return false;
        }
        p.linkrate = negative ? static_cast<std::int32_t>(-static_cast<long long>(n)) : static_cast<std::int32_t>(n);
        return true;
    }
    error = "--param: no parameter '" + name +
            "' (dialNumber, pinCode, ipAddress, password, NetID, RegPhone, ModemType, RegStatus, Operator, "
            "SigQuality, ipList, channel, power, baud, linkrate, rtscts)";
    return false;
}

/// The script file as given, or else by that name in the devices folder.
std::string FindScript(const std::string& given) {
    std::error_code ec;
    if (std::filesystem::exists(given, ec) || given.find('/') != std::string::npos) return given;
    const std::string folder = AppStrPaths::GetCustomDevicesPath().ToUtf8();
    return AppStrPaths::JoinDevicePath(CStringW::FromUtf8(folder), CStringW::FromUtf8(given)).ToUtf8();
}

void PrintVariables(std::ostream& out, const CCommandsEx& e, const std::string& passwordIn) {
    auto text = [&out](const char* name, const CStringA& value) {
        out << name << "=" << qiv_platform::EscapeBytes(value.Buffer()) << std::endl;
    };
    out << "power=" << int(e.GetPower()) << std::endl
        << "channel=" << int(e.GetChannel()) << std::endl
        << "baud=" << int(e.GetBaud()) << std::endl
        << "linkrate=" << e.GetLinkrate() << std::endl
        << "rtscts=" << int(e.GetRtscts()) << std::endl;
    // A password handed in is not printed back; one the script produced is its result.
    if (!passwordIn.empty() && e.GetPassword().Buffer() == passwordIn)
        out << "password=***" << std::endl;
    else
        text("password", e.GetPassword());
    text("NetID", e.GetNetID());
    text("RegPhone", e.GetRegPhone());
    text("ModemType", e.GetModemType());
    text("RegStatus", e.GetRegStatus());
    text("Operator", e.GetOperator());
    text("SigQuality", e.GetSigQuality());
}

}  // namespace

int JobScript(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "param", "read-length", "default-baud"},
                             {"direct", "base", "repeater"}, error);
    if (!args) return host.Fail("script", error);
    if (args->positional.size() != 1) return host.Fail("script", "takes one script file (FILE.spt)");
    const EReceiverLanguage lang = host.Options().language;
    const bool chained = args->Has("slave");
    if (chained && args->Has("direct")) return host.Fail("script", "--slave and --direct exclude each other");
    std::string slave;
    unsigned long rate = 0;
    if (chained) {
        slave = ReceiverPortName(lang, args->Get("slave"));
        if (slave.empty())
            return host.Fail("script", "no receiver port '" + args->Get("slave") + "' (use " +
                                           (lang == eLanguageVesk ? "a, b, c or d" : "COM1, COM2, COM3 or AUX") + ")");
        if (!args->Has("rate")) return host.Fail("script", "--slave needs --rate N: the rate of the device's port");
        if (!ParseUnsigned(args->Get("rate"), rate, 4000000) || rate == 0)
            return host.Fail("script", "--rate takes a rate in bits per second, not '" + args->Get("rate") + "'");
    } else if (args->Has("rate")) {
        return host.Fail("script", "--rate goes with --slave");
    }
    unsigned long readLength = CCommandsEx::kMaxReadLength;
    if (args->Has("read-length") &&
        (!ParseUnsigned(args->Get("read-length"), readLength, CCommandsEx::kMaxReadLength) ||
         readLength < static_cast<unsigned long>(CCommandsEx::kMinReadLength)))
        return host.Fail("script", "--read-length takes 2 to 260, not '" + args->Get("read-length") + "'");
    unsigned long defaultBaud = chained ? rate : CCommandsEx::kDefaultBaud;
    if (args->Has("default-baud") && (!ParseUnsigned(args->Get("default-baud"), defaultBaud, 4000000) || defaultBaud == 0))
        return host.Fail("script", "--default-baud takes a rate in bits per second, not '" + args->Get("default-baud") + "'");
    const std::string path = FindScript(args->positional[0]);

    if (!host.Connect()) return 1;
    if (Simulation* bench = host.Bench()) {
        if (chained)
            bench->ConnectControllerToReceiver(host.Options().com);
        else
            bench->ConnectControllerToModem(host.Options().com, host.Options().line.BaudRate);
    }

    // Status texts come to this window on the job's thread and are printed as they arrive.
    std::ostream& out = host.Out();
    auto statusWindow = MakeStatusTextWindow(out);
    qiv_platform::HostWindow& window = *statusWindow;

    std::unique_ptr<CCommonFunc> link(CreateCommonFunc(lang, &window));
    if (!link) return host.Fail("script", "no command layer for this receiver language");
    CommSettings line = host.MasterSettings();
    HANDLE port = link->InitPort(&line, line.ComPort);
    if (port == INVALID_HANDLE_VALUE)
        return host.Fail("script", "cannot open controller port COM" + std::to_string(line.ComPort));
    struct PortGuard {
        CCommonFunc& link;
        HANDLE port;
        ~PortGuard() { link.ClosePort(port); }
    } guard{*link, port};

    std::unique_ptr<CDaisyMode> daisy;
    if (chained) {
        if (!link->TestReceiver(port)) return host.Fail("script", "the receiver does not answer");
        CStringA master;
        if (!link->GetMasterPort(port, master)) return host.Fail("script", "cannot read the master port");
        out << "Opening Daisy Chain" << std::endl;
        daisy.reset(CDaisyMode::CreateNew(lang, port, 0));
        if (!daisy || !daisy->OpenDaisyMode(master, 0, slave.c_str(), rate, 0))
            return host.Fail("script", "the daisy chain did not open");
        out << "Chain " << static_cast<const char*>(master) << " -> " << slave << " at " << rate << std::endl;
    }

    int result = 0;
    {
        CCommandsEx engine(lang, port, &window);
        engine.SetBaseAndRepeater(args->Has("base"), args->Has("repeater"));
        engine.SetDefaultBaud(static_cast<std::uint32_t>(defaultBaud));
        engine.SetReadLength(static_cast<int>(readLength));
        if (daisy) {
            engine.SetDaisyMode(daisy.get());
            engine.SetDevicePortName(Narrow(slave));
        }
        if (args->Has("param")) {
            for (const std::string& item : args->options.at("param"))
                if (!ApplyParam(engine, item, error)) return host.Fail("script", error);
        }
        const std::string passwordIn = engine.GetPassword().Buffer();
        out << "Sending Radio Command" << std::endl;
        const bool ok = engine.LoadMapFile(path.c_str());
        window.Pump();
        out << "Script " << std::filesystem::path(path).filename().string() << ": " << (ok ? "succeeded" : "failed")
            << std::endl;
        PrintVariables(out, engine, passwordIn);
        if (engine.GetNeedHandshake()) out << "The device asks for RTS/CTS handshaking." << std::endl;
        if (daisy && !daisy->CloseDaisyMode(1, engine.GetNeedHandshake() ? 1 : 0)) {
            host.Fail("script", "the daisy chain could not be closed in full");
            result = 1;
        }
        if (!ok) result = host.Fail("script", "the script did not complete (see the log with --verbose)");
    }
    return result;
}

}  // namespace periphery_cli
