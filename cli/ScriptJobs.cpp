// The device-script job:
//   script FILE.spt [--slave PORT --rate N | --direct] [--param NAME=VALUE ...] [--base] [--repeater]
//                   [--read-length N] [--default-baud N]
// runs a device script on the controller port (--direct, the default) or through the daisy chain
// to the device on receiver port PORT, shows its status texts as lines and its message boxes as
// prompts, then prints the result and the twelve device variables as NAME=VALUE. The file is checked
// before anything is sent (missing, empty, binary), the engine's parse errors are shown without
// --verbose, --strict names the lines the engine would pass over in silence, and Ctrl-C ends the
// script at its next statement and closes the daisy chain.
#include <cctype>
#include <climits>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/Interrupt.h"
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



// Compares without regard to case. The length test comes first, so the loop can index b by the
// length of a.
bool SameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The statements of the script format, as the engine recognises them (a line that starts with one
// of these words), and the declarations its first pass reads. Any other line is passed over.
constexpr const char* const kStatementWords[] = {
    "//",         "set_timeout",  "set_pin",      "set_read_length", "set",          "NoDlimRead",   "read",
    "write_def_baud", "write",    "if",           "default_baud",    "begin_for",    "end_for",      "goto",
    "message_box", "dialup_ip",   "dialup",       "def_timeout",     "pause",        "add_cr",       "endof",
    "startcut",   "endcut",       "startof",      "surround_pin",    "get_ip",       "exit",         "Find",
    "clear_buf",  "change_baud",  "need_handshake", "Format_Write",  "iplist_setup", "reset",        "poweron",
    "poweroff",   "string",       "int",          "double",          "label"};

/// The engine, stopping at the next statement once Ctrl-C was pressed.
class InterruptibleEngine final : public CCommandsEx {
public:
    using CCommandsEx::CCommandsEx;
    // Needed because ExecuteString returns true on an interrupt, so the result of the run alone
    // does not tell an interrupted script from a finished one.
    bool Interrupted() const { return m_interrupted; }

protected:
    // Polls for Ctrl-C before handing each line to the base class. The check sits between
    // statements, so it does not cut short one that is already running.
    bool ExecuteString(const std::string& line) override {
        if (InterruptScope::Requested()) {
            m_interrupted = true;
            StopScript();
            return true;
        }
        return CCommandsEx::ExecuteString(line);
    }

private:
    bool m_interrupted = false;
};

/// Why the file cannot be a script, naming it; "" when it can be read as one.
std::string ScriptFileProblem(const std::string& path, const std::string& given) {
    // The error_code overload reports a failed lookup through ec instead of throwing.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        // The devices folder is named only for a bare file name, because FindScript does not look
        // there when the name holds a slash.
        std::string where = given.find('/') == std::string::npos
                                ? " (looked here and in the devices folder " + AppStrPaths::GetCustomDevicesPath().ToUtf8() + ")"
                                : "";
        return given + ": no such script file" + where;
    }
    // Ruled out before opening: on some platforms a folder opens as a stream, and the failed read
    // would then report it as an empty file.
    if (std::filesystem::is_directory(status)) return given + ": a folder, not a script file";
    std::ifstream f(path, std::ios::binary);
    if (!f) return given + ": the file cannot be read (no permission)";
    // Only the first 4096 bytes are judged. A shorter file ends the read early, so gcount, not the
    // buffer size, says how many bytes are valid.
    char head[4096];
    f.read(head, sizeof head);
    const std::streamsize n = f.gcount();
    if (n == 0) return given + ": the script file is empty";
    int control = 0;
    for (std::streamsize i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c == 0) return given + ": not a script (a binary file)";
        // Bytes from 0x80 up are not counted, so text with accented or other non-ASCII letters
        // passes.
        if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') ++control;
    }
    // More than one control byte in ten refuses the file: of 4096 bytes, 409 still pass (4090 is
    // not above 4096) and 410 do not. A single zero byte has already refused it above.
    if (control * 10 > n) return given + ": not a script (a binary file)";
    return "";
}

/// The lines the engine passes over without a word: (line number, text).
std::vector<std::pair<int, std::string>> IgnoredLines(const std::string& path) {
    std::vector<std::pair<int, std::string>> out;
    std::ifstream f(path, std::ios::binary);
    std::string line;
    // Blank lines are skipped below but still counted, so the numbers match those of a text
    // editor.
    for (int number = 1; std::getline(f, line); ++number) {
        // The file is opened in binary mode, so a CR LF ending leaves its CR on the line; without
        // this a blank line would be listed as ignored.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t skip = 0;
        while (skip < line.size() && std::isspace(static_cast<unsigned char>(line[skip]))) ++skip;
        const std::string text = line.substr(skip);
        if (text.empty()) continue;
        bool known = false;
        // A case-sensitive prefix test, not a whole-word one: "settle" counts as known because it
        // begins with "set", while "find" does not match "Find".
        for (const char* word : kStatementWords) known = known || text.compare(0, std::strlen(word), word) == 0;
        if (!known) out.emplace_back(number, text);
    }
    return out;
}

/// A device code with what it stands for: baud codes name their rate.
std::string BaudCodeText(int code) {
    static const char* const kRates[] = {nullptr, "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600", "115200"};
    // Code 4 gives "4 (code for 9600 bit/s)". The range test also keeps the null entry at index 0
    // out of the string; 0 and codes above 9 are shown as bare numbers.
    if (code >= 1 && code <= 9) return std::to_string(code) + " (code for " + kRates[code] + " bit/s)";
    return std::to_string(code);
}

CStringA Narrow(const std::string& text) { return CStringA(text.c_str(), static_cast<int>(text.size())); }

/// Stores one --param NAME=VALUE in the engine's parameter block; false with error set.
bool ApplyParam(CCommandsEx& engine, const std::string& item, std::string& error) {
    // Splits at the first equals sign, so a value may hold more of them: "password=a=b" stores
    // "a=b". An empty value is accepted, an empty name is not.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--param takes NAME=VALUE, not '" + item + "'";
        return false;
    }
    const std::string name = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    DeviceScriptParams& p = engine.Params();
    // Ties a parameter name to its field through a member pointer, so one loop serves the text
    // parameters. A new one needs a row here and its name in the error message at the end.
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
        // MarkSecret is given the stored field, so it has to come after the assignment.
        if (t.secret) CCommandsEx::MarkSecret(p.*(t.field));
        return true;
    }
    if (SameName(name, "ipList")) {
        // Each repeated ipList makes another call, whereas repeating any other parameter
        // overwrites the earlier value.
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
        // The limit of 255 keeps the cast to uint8_t below from losing bits: 256 is refused
        // instead of turning into 0.
        if (!ParseUnsigned(value, n, 255)) {
            error = "--param " + name + " takes a code 0-255, not '" + value + "'";
            return false;
        }
        p.*(c.field) = static_cast<std::uint8_t>(n);
        return true;
    }
    if (SameName(name, "linkrate")) {
        const bool negative = !value.empty() && value[0] == '-';
        // The sign is taken off first and the magnitude parsed alone. The negative limit is one
        // higher because int32_t reaches one further down: "-2147483648" is accepted, "2147483648"
        // is not.
        if (!ParseUnsigned(negative ? value.substr(1) : value, n, negative ? 2147483648ul : 2147483647ul)) {
            error = "--param linkrate takes a whole number, not '" + value + "'";
            return false;
        }
        // Negated as long long because n is unsigned and 2147483648 has no positive int32_t form.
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
    // A file found under the given name wins over one of the same name in the devices folder. The
    // path returned is not checked to exist; ScriptFileProblem does that next.
    if (std::filesystem::exists(given, ec) || given.find('/') != std::string::npos) return given;
    const std::string folder = AppStrPaths::GetCustomDevicesPath().ToUtf8();
    return AppStrPaths::JoinDevicePath(CStringW::FromUtf8(folder), CStringW::FromUtf8(given)).ToUtf8();
}

// Prints results under the names that --param uses. dialNumber, pinCode, ipAddress and ipList are
// accepted as parameters but have no line here.
void PrintVariables(std::ostream& out, const CCommandsEx& e, const std::string& passwordIn) {
    auto text = [&out](const char* name, const CStringA& value) {
        out << name << "=" << qiv_platform::EscapeBytes(value.Buffer()) << std::endl;
    };
    // The int casts make byte-sized codes print as numbers; streamed as a character, 65 would
    // appear as "A".
    out << "power=" << int(e.GetPower()) << std::endl
        << "channel=" << int(e.GetChannel()) << std::endl
        << "baud=" << BaudCodeText(int(e.GetBaud())) << std::endl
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

// Checks options, parameters and file first, then connects, opens the port and, with --slave, the
// chain, runs the script and closes the chain. The locals are declared so that they are destroyed
// in reverse order of need: engine, chain, interrupt scope, port, link, window.
int JobScript(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "param", "read-length", "default-baud"},
                             {"direct", "base", "repeater", "strict"}, error);
    if (!args) return host.Usage("script", error);
    if (args->positional.size() != 1) return host.Usage("script", "takes one script file (FILE.spt)");
    const EReceiverLanguage lang = host.Options().language;
    // --slave alone decides the mode; --direct is read only to refuse the two together.
    const bool chained = args->Has("slave");
    if (chained && args->Has("direct")) return host.Usage("script", "--slave and --direct exclude each other");
    std::string slave;
    unsigned long rate = 0;
    if (chained) {
        slave = ReceiverPortName(lang, args->Get("slave"));
        if (slave.empty())
            return host.Usage("script", "no receiver port '" + args->Get("slave") + "' (use " + ReceiverPortList(lang) + ")");
        if (!args->Has("rate")) return host.Usage("script", "--slave needs --rate N: the rate of the device's port");
        if (!ParseUnsigned(args->Get("rate"), rate, 4000000) || rate == 0)
            return host.Usage("script", "--rate takes a rate in bits per second, not '" + args->Get("rate") + "'");
    } else if (args->Has("rate")) {
        return host.Usage("script", "--rate goes with --slave");
    }
    // The maximum applies unless --read-length is given. The message below spells the range out in
    // figures, so it must change together with the two constants.
    unsigned long readLength = CCommandsEx::kMaxReadLength;
    if (args->Has("read-length") &&
        (!ParseUnsigned(args->Get("read-length"), readLength, CCommandsEx::kMaxReadLength) ||
         readLength < static_cast<unsigned long>(CCommandsEx::kMinReadLength)))
        return host.Usage("script", "--read-length takes 2 to 260, not '" + args->Get("read-length") + "'");
    // In a chain the default is the device's own rate: "--slave b --rate 38400" gives 38400 unless
    // --default-baud says otherwise.
    unsigned long defaultBaud = chained ? rate : CCommandsEx::kDefaultBaud;
    if (args->Has("default-baud") && (!ParseUnsigned(args->Get("default-baud"), defaultBaud, 4000000) || defaultBaud == 0))
        return host.Usage("script", "--default-baud takes a rate in bits per second, not '" + args->Get("default-baud") + "'");
    // The parameters are checked on an engine of their own before anything is sent.
    {
        // This engine has no port and no window; it only receives the parameters and is then
        // dropped. A bad --param thus ends the job before the controller port or the chain is
        // opened.
        CCommandsEx check(lang, INVALID_HANDLE_VALUE, nullptr);
        if (args->Has("param"))
            for (const std::string& item : args->options.at("param"))
                if (!ApplyParam(check, item, error)) return host.Usage("script", error);
    }
    const std::string path = FindScript(args->positional[0]);
    if (const std::string why = ScriptFileProblem(path, args->positional[0]); !why.empty()) return host.Fail("script", why);
    // The warnings do not stop the job: the script still runs afterwards.
    if (args->Has("strict")) {
        for (const auto& [number, text] : IgnoredLines(path))
            host.Err() << "periphery: script: warning: " << args->positional[0] << ":" << number
                       << ": the engine passes over '" << qiv_platform::EscapeBytes(text) << "'" << std::endl;
    }
    // What the engine logs about the script reaches the user without --verbose.
    host.ShowLogRecords(
        [](const qiv_logging::LogRecord& r) { return r.level == qiv_logging::LOG_FAILURE && r.text.rfind("CCommands::", 0) == 0; },
        "periphery: script: ");

    if (!host.Connect()) return host.ConnectFailure();
    // On a simulated bench the controller is wired to match the mode: to the receiver for a chain,
    // otherwise straight to a modem at the line's baud rate.
    if (Simulation* bench = host.Bench()) {
        if (chained)
            bench->ConnectControllerToReceiver(host.Options().com);
        else
            bench->ConnectControllerToModem(host.Options().com, host.Options().line.BaudRate);
    }

    // Status texts come to this window on the job's thread and are printed as they arrive.
    std::ostream& out = host.Out();
    // Declared before the link and the engine because both are given a pointer to this window,
    // which must outlive them.
    auto statusWindow = MakeStatusTextWindow(out);
    qiv_platform::HostWindow& window = *statusWindow;

    std::unique_ptr<CCommonFunc> link(CreateCommonFunc(lang, &window));
    if (!link) return host.Fail("script", "no command layer for this receiver language");
    CommSettings line = host.MasterSettings();
    HANDLE port = link->InitPort(&line, line.ComPort);
    if (port == INVALID_HANDLE_VALUE)
        return host.Fail("script", "cannot open controller port COM" + std::to_string(line.ComPort));
    // Closes the port on every return from here on. Declared after link, it runs while link still
    // exists; the failed open above returns before it, with nothing to close.
    struct PortGuard {
        CCommonFunc& link;
        HANDLE port;
        ~PortGuard() { link.ClosePort(port); }
    } guard{*link, port};

    // Declared before daisy and the engine, so it is in force while the chain opens, while the
    // script runs and while the chain closes.
    InterruptScope interrupt(chained ? "interrupted: ending the script and closing the daisy chain" : "interrupted: ending the script",
                             chained ? "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                           slave + " --close`"
                                     : "the script did not finish");
    // Stays null in direct mode, and the later steps test it to know whether there is a chain to
    // use and close.
    std::unique_ptr<CDaisyMode> daisy;
    if (chained) {
        // The chain runs from the port the controller is attached to, so the receiver must answer
        // and name that port before the chain can be opened.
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
        // Lives in an inner block because it holds the raw port handle and raw pointers to the
        // window and the chain, and so must be gone before any of them.
        InterruptibleEngine engine(lang, port, &window);
        engine.SetBaseAndRepeater(args->Has("base"), args->Has("repeater"));
        engine.SetDefaultBaud(static_cast<std::uint32_t>(defaultBaud));
        engine.SetReadLength(static_cast<int>(readLength));
        if (daisy) {
            engine.SetDaisyMode(daisy.get());
            engine.SetDevicePortName(Narrow(slave));
        }
        // The same items already passed on the checking engine, and ApplyParam judges only the
        // text of the item, so a refusal is not expected here with the chain open.
        if (args->Has("param")) {
            for (const std::string& item : args->options.at("param"))
                if (!ApplyParam(engine, item, error)) return host.Usage("script", error);
        }
        // Copied before the run because the script can change the password; PrintVariables
        // compares the two to decide whether to mask it.
        const std::string passwordIn = engine.GetPassword().Buffer();
        out << "Sending Radio Command" << std::endl;
        const bool ok = engine.LoadMapFile(path.c_str());
        // Lets status texts still waiting at the window print before the result line.
        window.Pump();
        // The second test catches a Ctrl-C pressed during the last statement, when no further
        // ExecuteString call comes to notice it.
        const bool interrupted = engine.Interrupted() || InterruptScope::Requested();
        out << "Script " << std::filesystem::path(path).filename().string() << ": "
            << (interrupted ? "interrupted" : ok ? "succeeded" : "failed") << std::endl;
        // The variables are printed after a failed or interrupted run too, with whatever values
        // the engine holds by then.
        PrintVariables(out, engine, passwordIn);
        if (engine.GetNeedHandshake()) out << "The device asks for RTS/CTS handshaking." << std::endl;
        // The chain is closed whatever the outcome of the script, and before the returns below.
        // The close is also told whether the script asked for handshaking, so it has to come after
        // the run.
        if (daisy && !daisy->CloseDaisyMode(1, engine.GetNeedHandshake() ? 1 : 0)) {
            host.Fail("script", "the daisy chain could not be closed in full");
            result = 1;
        }
        if (interrupted) {
            host.Err() << "periphery: script: interrupted" << (daisy ? "; the daisy chain is closed" : "") << std::endl;
            // Returns ahead of the test of ok, so an interrupted script is not reported as a
            // failed one as well.
            return kInterruptedStatus;
        }
        if (!ok) result = host.Fail("script", "the script did not complete");
    }
    return result;
}

}  // namespace periphery_cli
