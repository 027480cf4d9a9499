// The jobs of the script-driven setups:
//   attached SCRIPT [--slave PORT --rate N | --direct] [--radio-type N] [--number NUM] [--pin SECRET]
//            [--ip ADDR] [--add-ip ADDR]... [--codes CH,PWR,BAUD,LINK,RTS] [--password SECRET] [--base]
//            [--repeater | --repeater-cmd] [--phone] [--leave-open] [--no-test] [--vt3-bt] [--no-radio]
//   query-radio SCRIPT --slave PORT --rate N [--radio-type 25|26|45] [--no-test]
//   close-all [--slave PORT --rate N] [--devices-dir DIR]
//   csd SCRIPT --number NUM [--pin SECRET] [--slave PORT --rate N | --direct] [--send TEXT]...
//   qd4 (config V1 V2 | status) [--slave PORT --rate N | --direct] [--devices-dir DIR]
//   vt3 [--receive N]
//   modem-info [--slave PORT --rate N | --direct] [--devices-dir DIR]
// Each builds the library's setup object for the job, shows its status texts as lines and its
// failures on the error stream, and prints what it found. With --simulate the job cables the
// device it talks to onto the bench itself (the bench's AT modem is already on the receiver's
// device port; a radio, QD4 bridge or VT3 handle is added where the job needs one). Secret options
// take VALUE, env:NAME or file:PATH and are never echoed.
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Secrets.h"
#include "cli/Simulation.h"
#include "periphery/radio/SetupModemInfo.h"
#include "periphery/radio/SetupQD4.h"
#include "periphery/radio/SetupVT3.h"
#include "periphery/script/SetupAttachedDevice.h"
#include "periphery/script/SetupCSDCrlConnect.h"
#include "periphery/script/SetupCloseAll.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Paths.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "sim/ChannelRadio.h"
#include "sim/Qd4Radio.h"
#include "sim/Vt3Handle.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

// The library's receiver port codes: a-d are 1-4; the Novatel ports have codes of their own.
constexpr int kNovatelCodes[kReceiverPortCount] = {qiv_df::NovatelCOM1, qiv_df::NovatelCOM2, qiv_df::NovatelCOM3,
                                                   qiv_df::NovatelAUX};
// Upper bound handed to ParseUnsigned for --rate. ReadPlacement refuses 0 separately, so an
// accepted rate lies between 1 and 4000000.
constexpr unsigned long kMaxRate = 4000000;
// Upper bound for vt3's --receive, which keeps the number of rounds in its receive loop finite and
// small.
constexpr unsigned long kMaxReceives = 1000;

// Walks the language's port table and turns the position of the matching name into the library's
// code: the third port (i = 2) is 3 for eLanguageVesk and kNovatelCodes[2] for another language.
// The name has to match the table entry exactly, which is why ReadPlacement passes it through
// ReceiverPortName first. 0 means that no port has this name.
int PortCode(EReceiverLanguage language, const std::string& name) {
    for (int i = 0; i < kReceiverPortCount; ++i)
        if (name == ReceiverPortAt(language, i)) return language == eLanguageVesk ? i + 1 : kNovatelCodes[i];
    return 0;
}

// Command-line words and paths are UTF-8 in this program, while the setup objects take 16-bit
// strings. ToUtf8 is the way back when something is printed.
CStringW Wide(const std::string& text) { return CStringW::FromUtf8(text); }

/// Where the device is: behind the receiver on a port at a rate, or on the controller port.
struct Placement {
    // True when the commands have to pass through the receiver. It can be true while slave is
    // still empty: that is the state without --slave and --direct in a job that doesn't default to
    // direct, and the job must then refuse it or have a port of its own.
    bool chained = false;
    std::string slave;
    // The result of PortCode for slave; it stays 0, like the rate, when no port was given.
    int code = 0;
    unsigned long rate = 0;
};

/// Reads --slave PORT --rate N and --direct; error set (and nothing) on a malformed combination.
/// Without either the default applies (chained: the job needs a port).
std::optional<Placement> ReadPlacement(Host& host, const JobArgs& args, bool directByDefault, std::string& error) {
    // Fills the placement in steps and returns at the first contradiction. With eLanguageVesk,
    // `--slave c --rate 38400` ends as chained = true, slave = "c", code = 3 and rate = 38400. The
    // caller's error text is written only on a failing path, and no device is touched, so jobs can
    // call this before they connect.
    Placement p;
    const EReceiverLanguage lang = host.Options().language;
    if (args.Has("slave") && args.Has("direct")) {
        error = "--slave and --direct exclude each other";
        return std::nullopt;
    }
    // A rate alone would otherwise be dropped silently, because the branch below returns before
    // the rate is read.
    if (args.Has("rate") && !args.Has("slave")) {
        error = "--rate goes with --slave";
        return std::nullopt;
    }
    if (!args.Has("slave")) {
        // Without --slave the result depends on the job. The csd, qd4 and modem-info jobs pass
        // directByDefault = true and get chained = false. The attached and close-all jobs pass
        // false and get chained = true with an empty port, unless --direct was given.
        p.chained = !args.Has("direct") && !directByDefault;
        return p;
    }
    p.chained = true;
    p.slave = ReceiverPortName(lang, args.Get("slave"));
    if (p.slave.empty()) {
        error = "no receiver port '" + args.Get("slave") + "' (use " + ReceiverPortList(lang) + ")";
        return std::nullopt;
    }
    p.code = PortCode(lang, p.slave);
    if (!args.Has("rate")) {
        error = "--slave needs --rate N: the rate of the device's port";
        return std::nullopt;
    }
    // ParseUnsigned stores its result straight in p.rate, so the test for 0 has to come after it
    // in the same condition.
    if (!ParseUnsigned(args.Get("rate"), p.rate, kMaxRate) || p.rate == 0) {
        error = "--rate takes a rate in bits per second, not '" + args.Get("rate") + "'";
        return std::nullopt;
    }
    return p;
}

/// A script named by the user: the path as given, or the name in the devices folder.
std::string FindScript(const std::string& given) {
    // The error_code overload keeps a file system error from throwing; such an error counts as
    // "not found here". A word containing '/' is kept as a path even when nothing exists there, so
    // the failure is reported for that path. A bare name that doesn't exist in the current folder
    // is joined to the devices folder as it is set at the time of the call.
    std::error_code ec;
    if (std::filesystem::exists(given, ec) || given.find('/') != std::string::npos) return given;
    return AppStrPaths::JoinDevicePath(AppStrPaths::GetCustomDevicesPath(), Wide(given)).ToUtf8();
}

/// "" when the path is a script file that can be read, else why not.
std::string ScriptProblem(const std::string& path, const std::string& given) {
    std::error_code ec;
    // FindScript also returns folders, since they exist too; this test turns them away.
    // is_regular_file follows symbolic links, so a link to a script passes. The message quotes the
    // user's own word, not the path it was resolved to.
    if (!std::filesystem::is_regular_file(path, ec)) return given + ": no such script file";
    return "";
}

/// --devices-dir DIR for the length of the job: the folder of the fixed scripts.
class DevicesFolder {
public:
    // Changes a setting shared by the whole process, so it has to run before the setup object that
    // looks for its script there. When it returns false the setting is unchanged and the
    // destructor leaves it alone. Without the option it succeeds and does nothing.
    bool Use(const JobArgs& args, std::string& error) {
        if (!args.Has("devices-dir")) return true;
        const std::string dir = args.Get("devices-dir");
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) {
            error = "--devices-dir " + dir + ": no such folder";
            return false;
        }
        AppStrPaths::SetCustomDevicesPath(Wide(dir));
        m_set = true;
        return true;
    }
    ~DevicesFolder() {
        // Runs on each way out of the job, early returns included. The jobs declare the folder
        // ahead of their setup object, and because locals are destroyed in reverse order the
        // setting outlasts that object.
        if (m_set) AppStrPaths::SetCustomDevicesPath(CStringW());
    }

private:
    bool m_set = false;
};

/// The registry's shared links of the language for the length of the job: the host tears them
/// down when its job ends, closing their ports.
struct SharedLinks {
    // Must be declared before the setup object that uses the links: it is then destroyed after it,
    // and the links don't disappear under a setup that is still alive. Where a job has a
    // JobWindow, that is declared earlier still, so it exists while the links close.
    EReceiverLanguage language;
    ~SharedLinks() { CSetupDevice::DeletePeripheryObjs(language); }
};

/// The job's view of the library: a status window printing every text, and the setups' failure
/// lines shown on the error stream. A setup posts its own status texts and the engine sends its
/// texts; a text sent while posted ones still wait is printed after them, so they appear in the
/// order the library gave them.
struct JobWindow {
    // The callback captures this, so a JobWindow has to stay at the address where it was built;
    // don't copy, move or return one. Messages that aren't status texts are answered with 0 and
    // otherwise ignored.
    explicit JobWindow(Host& host)
        : out(host.Out()),
          window(std::make_unique<qiv_platform::HostWindow>([this](std::uint32_t msg, std::uintptr_t wParam,
                                                                   std::intptr_t lParam) -> std::intptr_t {
              // Only a UM_STATUS_TEXT with wParam 1 and a non-null lParam carries a string. Other
              // messages leave here before lParam is treated as a pointer.
              if (msg != UM_STATUS_TEXT || wParam != 1 || lParam == 0) return 0;
              // The message hands over ownership of a heap-allocated CStringW. The handler deletes
              // it once it is printed, so a sender must not use the string afterwards.
              auto* text = reinterpret_cast<CStringW*>(lParam);
              // Suppose A and B are posted and C is then sent. The handler for C pumps, A and B
              // are printed by nested calls, and C follows. Those nested calls find pumping set
              // and print at once. Without the flag the handler for A would pump again and print B
              // ahead of A.
              if (!pumping) Pump();  // a sent text: the posted ones before it come first
              out << text->ToUtf8() << std::endl;
              delete text;
              return 0;
          })) {
        // The filter captures nothing, so it doesn't depend on the lifetime of this window.
        host.ShowLogRecords(
            [](const qiv_logging::LogRecord& r) {
                // Both conditions must hold: the record has the failure level and its text starts
                // with one of the class prefixes. rfind with position 0 is a "starts with" test,
                // so a prefix in the middle of a text doesn't count. A setup class that is new to
                // these jobs needs its prefix in the list, or its failures won't pass this filter.
                if (r.level != qiv_logging::LOG_FAILURE) return false;
                for (const char* who : {"CCommands::", "CSetupAttachedDevice::", "SetAttachedDeviceCode::",
                                        "CSetupCloseAll::", "CSetupCSDCrlConnect::", "CSetupQD4::", "CSetupModemInfo::"})
                    if (r.text.rfind(who, 0) == 0) return true;
                return false;
            },
            "periphery: ");
    }
    HWND Handle() { return window.get(); }
    // Delivers the posted texts that are still waiting. Jobs call it after a library call and
    // before they print their own result, otherwise the result would appear ahead of the status
    // texts that led to it.
    void Pump() {
        pumping = true;
        window->Pump();
        pumping = false;
    }
    std::ostream& out;
    bool pumping = false;
    // Declared last because the callback uses the two members above: they are initialised before
    // the window exists and destroyed after it.
    std::unique_ptr<qiv_platform::HostWindow> window;
};

/// A PIN the engine will send: 4 to 8 digits.
bool IsPin(const std::string& pin) {
    // The length test also rejects an empty value. Only the characters 0 to 9 pass, so "1234" is
    // accepted, while "12 34" and "123" are not.
    return pin.size() >= 4 && pin.size() <= 8 && pin.find_first_not_of("0123456789") == std::string::npos;
}

// ---- the bench's devices, for --simulate ------------------------------------------------------

/// Puts the controller port on the receiver (chained) or on the bench's own modem (direct).
void CableModem(Host& host, const Placement& where) {
    // Bench() is null unless the job is simulated, and then there is nothing to cable. Only
    // where.chained is read here, so a caller may pass a placement with no port or rate.
    Simulation* bench = host.Bench();
    if (!bench) return;
    if (where.chained)
        bench->ConnectControllerToReceiver(host.Options().com);
    else
        bench->ConnectControllerToModem(host.Options().com, host.Options().line.BaudRate);
}

/// Cables a device of the job's to the slave port (chained; the port must be free) or to the
/// controller port. "" on success, else why not.
template <class D, class Options>
std::string CableDevice(Host& host, const Placement& where, Options options) {
    Simulation* bench = host.Bench();
    if (!bench) return "";
    // The simulated device has to talk at the rate its partner uses: the --rate value behind a
    // receiver port, or the host's own line rate when it sits on the controller port.
    options.config.baudRate = where.chained ? static_cast<std::uint32_t>(where.rate) : host.Options().line.BaudRate;
    // The bench keeps the device and hands back a reference; this function needs it only to reach
    // the device's port.
    auto& device = bench->Bench().AddDevice<D>(options);
    if (!where.chained) {
        bench->Bench().ConnectController(host.Options().com, device.Port());
        return "";
    }
    bench->ConnectControllerToReceiver(host.Options().com);
    // A port takes one peer. If the bench has already put its AT modem on the chosen port, the job
    // gets a message asking for another port instead of a second cable on the same one.
    if (bench->Receiver().Port(where.slave).IsConnected())
        return "on the simulated bench receiver port " + where.slave + " holds the AT modem; put the device on another port";
    bench->Bench().ConnectPeers(bench->Receiver().Port(where.slave), device.Port());
    return "";
}

/// The radio record of a chained job: the device's port and rate.
RadioParameters RadioRecord(const Placement& where) {
    // Sets just the port and the rate; the other fields keep their defaults and attached fills
    // them from its options. With an empty placement both values are 0, which is why close-all
    // passes a null pointer instead of this record when no port was given.
    RadioParameters r;
    r.Port = where.code;
    r.BaudRate = static_cast<std::uint32_t>(where.rate);
    return r;
}

/// The slave settings of a registry link: the device's receiver port and rate.
CommSettings SlaveSettings(const Placement& where) {
    // For a direct device both values are 0. The jobs that use this also pass where->chained,
    // which tells the setup whether a receiver port is involved.
    CommSettings s;
    s.ComPort = where.code;
    s.BaudRate = static_cast<std::uint32_t>(where.rate);
    return s;
}

}  // namespace

// ---- attached ---------------------------------------------------------------------------------------

int JobAttached(Host& host, const Words& words) {
    // Options, secrets and the script path are checked before host.Connect, so a mistake in the
    // command line ends the job without opening a connection. After that the order is cabling,
    // window, interrupt scope, shared links, setup object, and the locals are undone in the
    // reverse order.
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "radio-type", "number", "pin", "ip", "add-ip", "codes", "password"},
                             {"direct", "base", "repeater", "repeater-cmd", "phone", "leave-open", "no-test", "vt3-bt",
                              "no-radio"},
                             error);
    if (!args) return host.Usage("attached", error);
    if (args->positional.size() != 1) return host.Usage("attached", "takes one script file (FILE.spt)");
    auto where = ReadPlacement(host, *args, false, error);
    if (!where) return host.Usage("attached", error);
    const bool noRadio = args->Has("no-radio");
    if (noRadio) {
        // These options fill the radio record, and --no-radio passes a null pointer in its place,
        // so their values would be lost. --rate needs no entry: ReadPlacement has already refused
        // it without --slave.
        for (const char* o : {"slave", "number", "pin", "ip", "codes"})
            if (args->Has(o)) return host.Usage("attached", std::string("--no-radio passes no radio record: no --") + o);
    } else if (where->chained && where->slave.empty()) {
        return host.Usage("attached", "give --slave PORT --rate N (the device behind the receiver), --direct (the device "
                                      "on the controller port) or --no-radio (receiver port c at 38400)");
    }
    if (args->Has("repeater") && args->Has("repeater-cmd"))
        return host.Usage("attached", "--repeater and --repeater-cmd exclude each other");
    unsigned long type = CSetupAttachedDevice::kDefaultType;
    // The limit is the largest positive 32-bit signed value, so the number stays in that range
    // when it is cast to RADIO_TYPES further down.
    if (args->Has("radio-type") && !ParseUnsigned(args->Get("radio-type"), type, 0x7FFFFFFF))
        return host.Usage("attached", "--radio-type takes a number, not '" + args->Get("radio-type") + "'");

    // A direct device starts from a default record with no receiver port. The options below add to
    // whichever record was chosen.
    RadioParameters radio = where->chained ? RadioRecord(*where) : RadioParameters{};
    if (args->Has("codes")) {
        std::stringstream list(args->Get("codes"));
        std::string item;
        std::vector<unsigned long> codes;
        // The limit of 255 makes the casts to std::uint8_t below lossless. With `--codes
        // 3,1,4,2,0` the channel is 3, the power 1, the baud code 4, the link rate 2 and RTS 0.
        while (std::getline(list, item, ',')) {
            unsigned long c = 0;
            if (!ParseUnsigned(item, c, 255)) return host.Usage("attached", "--codes takes five codes 0-255, not '" + item + "'");
            codes.push_back(c);
        }
        // Guards the fixed indexes 0 to 4 that follow. The first three codes are also copied to
        // the alternate fields, so the main and alternate settings are equal.
        if (codes.size() != 5) return host.Usage("attached", "--codes takes five codes: CH,PWR,BAUD,LINK,RTS");
        radio.Channel = radio.AltChannel = static_cast<std::uint8_t>(codes[0]);
        radio.Power = radio.AltPower = static_cast<std::uint8_t>(codes[1]);
        radio.BaudCode = radio.AltBaudCode = static_cast<std::uint8_t>(codes[2]);
        radio.LinkRate = static_cast<std::uint8_t>(codes[3]);
        radio.RtsCts = static_cast<std::uint8_t>(codes[4]);
    }
    if (args->Has("number")) radio.PhoneNumber = Wide(args->Get("number"));
    if (args->Has("ip")) radio.IpAddress = Wide(args->Get("ip"));
    std::string pin, password;
    if (args->Has("pin")) {
        if (!ResolveSecret("pin", args->Get("pin"), pin, error)) return host.Usage("attached", error);
        // The check runs on the resolved value, so a PIN from a file or the environment obeys the
        // same rule. The message states the rule without repeating the value.
        if (!IsPin(pin)) return host.Usage("attached", "--pin takes a PIN of 4 to 8 digits");
        radio.Pin = Wide(pin);
    }
    // The password isn't part of the radio record; it is kept here and handed to the setup object
    // later.
    if (args->Has("password") && !ResolveSecret("password", args->Get("password"), password, error))
        return host.Usage("attached", error);

    const std::string path = FindScript(args->positional[0]);
    if (const std::string why = ScriptProblem(path, args->positional[0]); !why.empty()) return host.Fail("attached", why);
    if (!host.Connect()) return host.ConnectFailure();
    CableModem(host, *where);

    JobWindow window(host);
    // An interrupt doesn't cut the script short: this job looks at the request only after the
    // setup has returned. The second text names the port to close by hand, and falls back to c
    // when no --slave was given.
    InterruptScope interrupt("interrupted: the run finishes its script and closes the daisy chain",
                             "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                 (where->slave.empty() ? std::string("c") : where->slave) + " --close`");
    const bool vt3 = args->Has("vt3-bt");
    // Turns a process-wide setting off again on each way out of the function, but only if this job
    // turned it on. It is declared before links, so the shared links are torn down while the
    // setting still holds.
    struct Vt3Switch {
        bool on;
        ~Vt3Switch() {
            if (on) qiv_settings::SetUseVT3_BT(false);
        }
    } vt3Switch{vt3};
    if (vt3) qiv_settings::SetUseVT3_BT(true);

    SharedLinks links{host.Options().language};  // the VT3 link of --vt3-bt
    bool ok = false;
    int csq = -1;
    bool csqRead = false;
    {
        // The inner block ends the setup's life before the last Pump, so texts it posts while
        // being destroyed are still printed ahead of the result line. What is needed later, ok and
        // the signal quality, is therefore copied out inside the block.
        CSetupAttachedDevice setup(host.Options().language, 0, host.MasterSettings(), noRadio ? nullptr : &radio,
                                   Wide(path), where->chained ? 1 : 0, args->Has("base") ? 1 : 0, INVALID_HANDLE_VALUE,
                                   window.Handle(), 0);
        setup.SetRedioType(static_cast<RADIO_TYPES>(type));
        // A device on the controller port has no receiver to test.
        setup.SetNeedTestReceiver(where->chained && !args->Has("no-test"));
        if (args->Has("leave-open")) setup.SetLeaveDaisyOpen(true);
        if (args->Has("phone")) setup.SetPhone();
        if (args->Has("repeater")) setup.SetRoverAsRepeader(false);
        if (args->Has("repeater-cmd")) setup.SetRoverAsRepeader(true);
        if (args->Has("password")) setup.SetPassword(Wide(password));
        if (args->Has("add-ip"))
            for (const std::string& ip : args->options.at("add-ip")) setup.AddIP(Wide(ip));
        // Runs the script. The setters above have to come first, because they decide how this call
        // treats the receiver, the daisy chain and the device.
        ok = setup.SetAttachedDeviceCode();
        window.Pump();
        csqRead = setup.GetCSQ(csq);
        // GetDaisyMode can return null, so it is tested before the chain is asked for its state.
        if (args->Has("leave-open") && setup.GetDaisyMode() && setup.GetDaisyMode()->IsDaisyChainOpen())
            host.Out() << "The daisy chain stayed open after the script; it closes as the job ends." << std::endl;
    }
    window.Pump();
    host.Out() << "Setup " << (ok ? "succeeded" : "failed") << std::endl;
    // Signal quality is reported for the two GSM types only. When GetCSQ had no reading the line
    // says "unknown" instead of printing the initial -1.
    if (type == CSetupAttachedDevice::kGsmType || type == CSetupAttachedDevice::kGsmType2)
        host.Out() << "csq=" << (csqRead ? std::to_string(csq) : std::string("unknown")) << std::endl;
    // The interrupt takes priority over the result: even a run that finished successfully returns
    // kInterruptedStatus if one was requested.
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return ok ? 0 : host.Fail("attached", "the device was not set up");
}

// ---- query-radio ------------------------------------------------------------------------------------

int JobQueryRadio(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "radio-type"}, {"no-test"}, error);
    if (!args) return host.Usage("query-radio", error);
    if (args->positional.size() != 1) return host.Usage("query-radio", "takes one script file (FILE.spt)");
    // Checked ahead of ReadPlacement, which would accept the missing option and return a chained
    // placement with an empty port.
    if (!args->Has("slave")) return host.Usage("query-radio", "--slave PORT --rate N is needed: the radio's port");
    auto where = ReadPlacement(host, *args, false, error);
    if (!where) return host.Usage("query-radio", error);
    unsigned long type = 25;
    // Without the option the type stays 25. When it is given, the parse comes first in the
    // condition, so the comparison with the three permitted values sees a number that was really
    // read.
    if (args->Has("radio-type") &&
        (!ParseUnsigned(args->Get("radio-type"), type, 100) || (type != 25 && type != 26 && type != 45)))
        return host.Usage("query-radio", "--radio-type is 25, 26 or 45 (the radios with a channel list)");
    const std::string path = FindScript(args->positional[0]);
    if (const std::string why = ScriptProblem(path, args->positional[0]); !why.empty()) return host.Fail("query-radio", why);
    if (!host.Connect()) return host.ConnectFailure();
    // Without --simulate this returns an empty string and the job goes on with the real radio. On
    // the bench it fails if the chosen port is already taken.
    if (const std::string why = CableDevice<sim::ChannelRadio>(host, *where, sim::ChannelRadioOptions{}); !why.empty())
        return host.Fail("query-radio", why);

    JobWindow window(host);
    InterruptScope interrupt("interrupted: the query finishes and closes the daisy chain",
                             "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                 where->slave + " --close`");
    RadioParameters radio = RadioRecord(*where);
    // The fixed 1 and 0 are the arguments attached derives from chained and --base: a radio query
    // always goes through the receiver and never asks for a base.
    CSetupAttachedDevice setup(host.Options().language, 0, host.MasterSettings(), &radio, Wide(path), 1, 0,
                               INVALID_HANDLE_VALUE, window.Handle(), 0);
    setup.SetRedioType(static_cast<RADIO_TYPES>(type));
    if (args->Has("no-test")) setup.SetNeedTestReceiver(false);
    const bool ok = setup.QueryRadio();
    window.Pump();
    CSetupAttachedDevice::CStringList list;
    // The list is read after the query and printed even if the query failed, so channels collected
    // up to that point are shown; the exit status still reports the failure.
    setup.GetList(list);
    for (int i = 0; i < list.GetSize(); ++i) host.Out() << list[i].ToUtf8() << std::endl;
    host.Out() << list.GetSize() << " channel(s)" << std::endl;
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return ok ? 0 : host.Fail("query-radio", "the radio's script did not complete");
}

// ---- close-all -------------------------------------------------------------------------------------

int JobCloseAll(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "devices-dir"}, {}, error);
    if (!args) return host.Usage("close-all", error);
    if (!args->positional.empty()) return host.Usage("close-all", "takes no file: it runs CloseAll.spt of the devices folder");
    auto where = ReadPlacement(host, *args, false, error);
    if (!where) return host.Usage("close-all", error);
    // Declared before the setup, so the folder stays in force until the setup has been destroyed.
    DevicesFolder folder;
    if (!folder.Use(*args, error)) return host.Usage("close-all", error);
    if (!host.Connect()) return host.ConnectFailure();
    // Closing always goes through the receiver, so the bench is cabled that way whether or not
    // --slave was given.
    CableModem(host, Placement{true, "", 0, 0});

    JobWindow window(host);
    RadioParameters radio = RadioRecord(*where);
    // A null record leaves the choice of port and rate to the setup. The job reads both back with
    // GetSlavePort and GetSlaveBaud, so its texts name the port really used. The radio record is
    // declared first and so outlives the setup that is given its address.
    CSetupCloseAll close(host.Options().language, host.MasterSettings(), where->slave.empty() ? nullptr : &radio,
                         INVALID_HANDLE_VALUE);
    // Created after the setup because its text needs the port the setup settled on.
    InterruptScope interrupt("interrupted: the close-all finishes and closes the daisy chain",
                             std::string("the daisy chain may still be open: bring the receiver back with `periphery daisy ") +
                                 static_cast<const char*>(close.GetSlavePort()) + " --close`");
    host.Out() << "Closing " << static_cast<const char*>(close.GetSlavePort()) << " at " << close.GetSlaveBaud() << std::endl;
    // 1 is the only value taken as success; another result ends in the failure text below.
    const int result = close.SetCloseAllCommand();
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (result != 1) return host.Fail("close-all", "the receiver was not reached");
    host.Out() << "Receiver reached; the device on " << static_cast<const char*>(close.GetSlavePort())
               << " was told to hang up" << std::endl;
    return 0;
}

// ---- csd ------------------------------------------------------------------------------------------

int JobCsd(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"number", "pin", "slave", "rate", "send"}, {"direct"}, error);
    if (!args) return host.Usage("csd", error);
    if (args->positional.size() != 1) return host.Usage("csd", "takes one dialling script (FILE.spt)");
    if (!args->Has("number")) return host.Usage("csd", "--number NUM is needed: the number to dial");
    // A modem on the controller port is the default here, so --slave is needed only for one behind
    // the receiver.
    auto where = ReadPlacement(host, *args, true, error);
    if (!where) return host.Usage("csd", error);
    std::string pin;
    if (args->Has("pin")) {
        if (!ResolveSecret("pin", args->Get("pin"), pin, error)) return host.Usage("csd", error);
        if (!IsPin(pin)) return host.Usage("csd", "--pin takes a PIN of 4 to 8 digits");
    }
    std::vector<std::string> texts;
    if (args->Has("send")) {
        // Escapes are decoded before the connection is made, so a malformed or empty text stops
        // the job before a number is dialled. As an example, `AT\r` typed with a backslash becomes
        // three bytes: A, T and a carriage return.
        for (const std::string& t : args->options.at("send")) {
            auto text = Unescape(t);
            if (!text || text->empty()) return host.Usage("csd", "--send '" + t + "': a text with only \\r, \\n, \\t and \\\\ escapes");
            texts.push_back(*text);
        }
    }
    const std::string path = FindScript(args->positional[0]);
    if (const std::string why = ScriptProblem(path, args->positional[0]); !why.empty()) return host.Fail("csd", why);
    if (!host.Connect()) return host.ConnectFailure();
    CableModem(host, *where);
    if (Simulation* bench = host.Bench()) {
        // The bench's far end of a CSD call sends back what it receives.
        if (sim::AtModem* m = bench->Modem(where->chained ? where->slave : Simulation::kControllerModem))
            m->SetRemoteEcho(true);
    }

    JobWindow window(host);
    InterruptScope interrupt("interrupted: the call's texts stop and the connection is stopped",
                             "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                 where->slave + " --close`");
    SharedLinks links{host.Options().language};
    CSetupCSDCrlConnect csd(host.Options().language, host.MasterSettings(), SlaveSettings(*where), where->chained, 0,
                            INVALID_HANDLE_VALUE, window.Handle());
    // The calls have an order: parameters, start, dial, exchange texts, stop. If the start fails,
    // the job prints the waiting texts and returns, and links still tears down the shared links.
    csd.SetConnectParam(Wide(path), Wide(args->Get("number")), Wide(pin));
    if (!csd.StartCSDCommunication()) {
        window.Pump();
        return host.Fail("csd", "the connection to the modem did not start");
    }
    // A failed dial doesn't return at once. The signal quality is still printed, the loop sends
    // nothing, and the connection is stopped before the failure is reported.
    const bool dialled = csd.SendCSDCommand();
    window.Pump();
    int csq = -1;
    host.Out() << "csq=" << (csd.GetCSQ(csq) ? std::to_string(csq) : std::string("unknown")) << std::endl;
    for (std::string& text : texts) {
        // Tested before each text, so an interrupt lets the current exchange finish and drops the
        // remaining ones.
        if (!dialled || InterruptScope::Requested()) break;
        host.Out() << "> " << qiv_platform::EscapeBytes(text) << std::endl;
        std::string answer;
        // A failed send is shown and the next text is tried. It doesn't change the exit status,
        // which depends on the dialling script and on an interrupt.
        if (!csd.SendCmdToPort(text.data(), static_cast<int>(text.size()))) {
            host.Out() << "< (send failed)" << std::endl;
            continue;
        }
        // Gathers an answer that arrives in pieces and stops at the first read that fails or
        // brings nothing. Reads of 512, 100 and 0 bytes give an answer of 612 bytes. Eight rounds
        // of 512 bytes limit one answer to 4096, so a far end that keeps talking can't hold the
        // job here.
        for (int i = 0; i < 8; ++i) {
            unsigned char buffer[512];
            int count = 0;
            if (!csd.ReceiveCmdfromPort(buffer, sizeof buffer, count) || count <= 0) break;
            answer.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
        }
        host.Out() << "< " << (answer.empty() ? "(no answer)" : qiv_platform::EscapeBytes(answer)) << std::endl;
    }
    csd.StopCSDCommunication();
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return dialled ? 0 : host.Fail("csd", "the dialling script did not complete");
}

// ---- qd4 ------------------------------------------------------------------------------------------

int JobQd4(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "devices-dir"}, {"direct"}, error);
    if (!args) return host.Usage("qd4", error);
    const auto& pos = args->positional;
    const bool config = !pos.empty() && pos[0] == "config";
    const bool query = !pos.empty() && pos[0] == "status";
    // The word count is exact: config needs its two values, so three words in all, and status
    // stands alone. No words, or an unknown first word, also end in the usage text.
    if (!(config && pos.size() == 3) && !(query && pos.size() == 1))
        return host.Usage("qd4", "takes config V1 V2 (the frequency and the network key) or status");
    auto where = ReadPlacement(host, *args, true, error);
    if (!where) return host.Usage("qd4", error);
    DevicesFolder folder;
    if (!folder.Use(*args, error)) return host.Usage("qd4", error);
    if (!host.Connect()) return host.ConnectFailure();
    if (const std::string why = CableDevice<sim::Qd4Radio>(host, *where, sim::Qd4RadioOptions{}); !why.empty())
        return host.Fail("qd4", why);

    JobWindow window(host);
    InterruptScope interrupt("interrupted: the QD4 run finishes and the link is stopped",
                             "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                 where->slave + " --close`");
    SharedLinks links{host.Options().language};
    CSetupQD4 qd4(host.Options().language, host.MasterSettings(), SlaveSettings(*where), where->chained,
                  INVALID_HANDLE_VALUE, window.Handle());
    // The link has to be started before either command and is stopped after both. On failure the
    // status texts are printed first, since they may tell why.
    if (!qd4.StartQD4Communication()) {
        window.Pump();
        return host.Fail("qd4", "the link to the QD4 did not start");
    }
    int result = 0;
    if (config) {
        // The two values are only stored by this call; ConfigQD4 then runs with them, so the order
        // matters.
        qd4.SetQD4Parameters(Wide(pos[1]), Wide(pos[2]));
        result = qd4.ConfigQD4();
        window.Pump();
    } else {
        result = qd4.QueryQD4Status();
        window.Pump();
        CStringW frequency, firmware, signal;
        // The three texts are fetched and printed whatever the query returned; a failed query is
        // visible in the exit status.
        qd4.GetQD4Status(frequency, firmware, signal);
        host.Out() << "frequency=" << frequency.ToUtf8() << std::endl
                   << "firmware=" << firmware.ToUtf8() << std::endl
                   << "signal=" << signal.ToUtf8() << std::endl;
    }
    qd4.StopQD4Communication();
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return result == 1 ? 0 : host.Fail("qd4", "the QD4 script did not complete");
}

// ---- vt3 ------------------------------------------------------------------------------------------

int JobVt3(Host& host, const Words& words) {
    // This job creates no JobWindow and passes a null window to its setup, so its output consists
    // of the received data alone.
    std::string error;
    auto args = ParseJobArgs(words, {"receive"}, {}, error);
    if (!args) return host.Usage("vt3", error);
    if (!args->positional.empty()) return host.Usage("vt3", "takes no words but --receive N");
    unsigned long receives = 1;
    if (args->Has("receive") && (!ParseUnsigned(args->Get("receive"), receives, kMaxReceives) || receives == 0))
        return host.Usage("vt3", "--receive takes 1 to 1000, not '" + args->Get("receive") + "'");
    if (!host.Connect()) return host.ConnectFailure();
    // The result can be ignored: a default Placement is direct, and for a direct device
    // CableDevice has no failing path.
    CableDevice<sim::Vt3Handle>(host, Placement{}, sim::Vt3HandleOptions{});

    SharedLinks links{host.Options().language};
    CSetupVT3 vt3(host.Options().language, host.MasterSettings(), CommSettings(), false, INVALID_HANDLE_VALUE, nullptr);
    if (!vt3.StartVT3Communication()) return host.Fail("vt3", "the link to the VT3 handle did not start");
    int got = 0;
    // Runs all the requested rounds, even after an empty one. count starts at 0 in each round and
    // alone decides what is shown, so a receive that brings nothing prints "(nothing)" whatever it
    // returns.
    for (unsigned long i = 0; i < receives; ++i) {
        unsigned char buffer[1024];
        int count = 0;
        vt3.ReceiveCmdFromVT3(buffer, sizeof buffer, count);
        host.Out() << "< " << (count > 0 ? qiv_platform::EscapeBytes(std::string(reinterpret_cast<char*>(buffer),
                                                                                  static_cast<std::size_t>(count)))
                                         : std::string("(nothing)"))
                   << std::endl;
        if (count > 0) ++got;
    }
    vt3.StopVT3Communication();
    // One round with data is enough for success: with --receive 3 and data in the second round
    // only, got is 1 and the status 0.
    return got > 0 ? 0 : host.Fail("vt3", "the handle sent nothing");
}

// ---- modem-info -----------------------------------------------------------------------------------

int JobModemInfo(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "devices-dir"}, {"direct"}, error);
    if (!args) return host.Usage("modem-info", error);
    if (!args->positional.empty())
        return host.Usage("modem-info", "takes no file: it runs QueryModemInfo.spt of the devices folder");
    auto where = ReadPlacement(host, *args, true, error);
    if (!where) return host.Usage("modem-info", error);
    DevicesFolder folder;
    if (!folder.Use(*args, error)) return host.Usage("modem-info", error);
    if (!host.Connect()) return host.ConnectFailure();
    CableModem(host, *where);

    JobWindow window(host);
    InterruptScope interrupt("interrupted: the query finishes and closes the daisy chain",
                             "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                 where->slave + " --close`");
    SharedLinks links{host.Options().language};
    CSetupModemInfo query(host.Options().language, host.MasterSettings(), SlaveSettings(*where), where->chained,
                          INVALID_HANDLE_VALUE, window.Handle());
    // A single call does the whole query, so there is no start and stop pair as in csd and qd4. As
    // there, 1 means success.
    const int result = query.QueryModemInfo();
    window.Pump();
    ModemInfo info;
    query.GetModemInfo(info);
    // The four texts as the script left them, then the two numbers read from them.
    auto text = [&host](const char* name, const CStringW& value) {
        host.Out() << name << "=" << qiv_platform::EscapeBytes(value.ToUtf8()) << std::endl;
    };
    text("ModemType", query.GetModemTypeText());
    text("RegStatus", query.GetRegStatusText());
    text("Operator", query.GetOperatorText());
    text("SigQuality", query.GetSigQualityText());
    host.Out() << "regStatus=" << info.regStatus << std::endl << "sigQuality=" << info.sigQuality << std::endl;
    // Comes after the printing, so an interrupted query still shows what it found, though its
    // status is kInterruptedStatus.
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return result == 1 ? 0 : host.Fail("modem-info", "the query script did not complete");
}

}  // namespace periphery_cli
