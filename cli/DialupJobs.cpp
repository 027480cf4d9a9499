// The controller's dial-up jobs:
//   modems [--model M]
//   dialup --phone NUMBER --radio-port N [--radio-baud N] [--radio-kind K] [--user NAME]
//          [--password-file FILE] [--extra TEXT] [--domain TEXT] [--model M] [--hold SECONDS]
//          [--no-wait] [--modem NAME]
//   registry show [KEY] | set KEY NAME (--text T | --multi T... | --hex HEX | --number N) | delete KEY [NAME]
// `dialup` makes the connection with CSetupDialup on a worker thread while this thread pumps the
// window its status texts and dial events are posted to (as a host's window thread does), holds it,
// and hangs up. The password comes from a file or the environment, never from the command line.
//
// With --simulate the jobs run against the bench's dial-up world: a temporary registry preloaded
// with what a controller keeps (external modems, the modem driver's configuration, dialing
// locations), remote access modem devices, and bench modems on the ports the call needs (a
// controller port, the receiver's port "a" or "d" of a PYX2 controller, the built-in modem of a
// KVD1 controller on COM6).
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/Simulation.h"
#include "periphery/dialing/SetupDialup.h"
#include "periphery/dialup/DialupConnection.h"
#include "periphery/dialup/ModemDiscovery.h"
#include "platform/Clock.h"
#include "platform/ConfigService.h"
#include "platform/ConnectionManager.h"
#include "platform/DevConfig.h"
#include "platform/Dialler.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "platform/RegistryKeys.h"
#include "platform/RemoteAccess.h"
#include "platform/Settings.h"
#include "platform/Sync.h"
#include "platform/Tapi.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace periphery_cli {

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;
using qiv_settings::EControllerModel;

const char kDialupJob[] = "dialup";
const char kModemsJob[] = "modems";
const char kRegistryJob[] = "registry";
// Read only when --password-file is not given. A file that can be read wins over the variable even
// if its first line is empty.
const char kPasswordVariable[] = "PERIPHERY_DIAL_PASSWORD";
// Reason() keeps only log lines that start with this text, so it has to match how the dial-up
// setup's failure lines begin. If nothing matches, the job falls back to the last dial error or
// the last status text.
const char kLogPrefix[] = "CSetupDialup::";
// The worker sets its finished flag without posting a message, so the pump loop has to come round
// by itself to see it. This is the wait it passes to each round.
constexpr std::uint32_t kPumpWaitMs = 50;
// Ctrl-C and a lost connection are checked between steps of this length, so it bounds, in the
// platform's time, how late the hold notices either.
constexpr std::uint32_t kHoldStepMs = 1000;
/// How long the job waits for the platform to finish a hang-up it did not wait for.
constexpr std::uint32_t kPlatformHangUpLimitMs = 6000;
/// The largest --hold.
constexpr unsigned long kMaxHoldSeconds = 7 * 24 * 3600;
/// Posted by the job's worker to its window once DialProc has returned (wParam: its result), so
/// that the result is printed in order with the status texts and dial events before it.
constexpr std::uint32_t UM_DIAL_DONE = 0x8001;

// ---- the bench's dial-up world -------------------------------------------------------------------

/// The controller port of the simulated KVD1's built-in modem.
constexpr int kBuiltInModemCom = 6;
/// Rate of the simulated modems' own ports when no --radio-baud is given.
constexpr std::uint32_t kSimulatedModemRate = 115200;
/// The remote access devices of the simulated controller.
const char kSimulatedDevices[] =
    "modem:Bench GSM modem on COM3:;modem:Bench modem through the receiver on COM1:;"
    "modem:Cinterion_HC25=COM6:;modem:Cinterion_HC28=COM6:;modem:Wavecom_Q24=COM6:;modem:Wavecom_Q26=COM6:";

/// The registry of the simulated controller: external modems, the modem driver's configuration and
/// two dialing locations.
void PreloadRegistry() {
    // Writes to whatever backing file the registry has at that moment, so SimulatedDialup switches
    // to its temporary file before calling this. Called earlier, it would put the bench's entries
    // into the user's own registry file.
    auto& reg = plat::Registry::Instance();
    const auto lm = plat::RegRoot::LocalMachine;
    // The three entries differ on purpose in form: one carries its port in the friendly name as
    // well, one has it only in the Port value, and one has the word Bluetooth instead of a COM
    // port.
    reg.SetString(lm, "ExtModems\\0", "FriendlyName", "Hayes compatible on COM2:");
    reg.SetString(lm, "ExtModems\\0", "Port", "COM2:");
    reg.SetString(lm, "ExtModems\\1", "FriendlyName", "Bench GSM modem");
    reg.SetString(lm, "ExtModems\\1", "Port", "COM3:");
    reg.SetString(lm, "ExtModems\\2", "FriendlyName", "Bluetooth modem");
    reg.SetString(lm, "ExtModems\\2", "Port", "Bluetooth");
    const auto config = plat::devcfg::Default(19200);
    // Built from an iterator pair and not from a C string, so that zero bytes inside the
    // configuration are kept.
    reg.SetBinary(lm, "Drivers\\Unimodem", "DevConfig", std::string(config.begin(), config.end()));
    plat::RegValue work;
    work.type = plat::RegType::MultiText;
    work.bytes = plat::MultiStringBytes({u"Work", u"9", u"", u"1"});
    reg.SetValue(plat::RegRoot::CurrentUser, "ControlPanel\\Dial\\Locations", "Work", work);
    // The copy takes over the multi-string type, so only the bytes need replacing.
    plat::RegValue home = work;
    home.bytes = plat::MultiStringBytes({u"Home", u"", u"0049", u"30"});
    reg.SetValue(plat::RegRoot::CurrentUser, "ControlPanel\\Dial\\Locations", "Home", home);
}

/// A setting for the job's duration, the earlier value (or none) back afterwards.
class SettingScope {
public:
    // The previous value is looked up through m_name, because the parameter name has already been
    // moved from by then. The lookup comes before SetSetting, otherwise the scope would restore
    // its own value.
    SettingScope(std::string name, const std::string& value) : m_name(std::move(name)), m_previous(plat::GetSetting(m_name)) {
        plat::SetSetting(m_name, value);
    }
    // An empty optional means the setting did not exist, which is different from existing with an
    // empty text, so that case clears the setting and does not write "".
    ~SettingScope() {
        if (m_previous)
            plat::SetSetting(m_name, *m_previous);
        else
            plat::ClearSetting(m_name);
    }
    // A copy would restore the earlier value a second time, possibly over a newer one.
    SettingScope(const SettingScope&) = delete;
    SettingScope& operator=(const SettingScope&) = delete;

private:
    // Must stay declared before m_previous, whose initializer reads it. Members are initialized in
    // the order of declaration.
    std::string m_name;
    std::optional<std::string> m_previous;
};

/// The controller model for the job's duration.
class ModelScope {
public:
    // The model in force is saved even when none is given. The destructor then writes back that
    // same model, which also undoes a change made by anything else during the scope.
    explicit ModelScope(std::optional<EControllerModel> model) : m_previous(qiv_settings::GetControllerModel()) {
        if (model) qiv_settings::SetControllerModel(*model);
    }
    ~ModelScope() { qiv_settings::SetControllerModel(m_previous); }
    ModelScope(const ModelScope&) = delete;
    ModelScope& operator=(const ModelScope&) = delete;

private:
    EControllerModel m_previous;
};

/// The simulated controller's registry in a temporary file and its remote access devices, for the
/// job's duration; the earlier registry file is in force again afterwards.
class SimulatedDialup {
public:
    // The earlier backing file is read in the initializer list, before the body replaces it. The
    // order in the body matters too: first the temporary file, then its preloaded content, then
    // the device list.
    explicit SimulatedDialup(Simulation* bench) : m_bench(bench), m_previousFile(plat::Registry::Instance().BackingFile()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/periphery-dialup-registry-XXXXXX";
        // mkstemp overwrites the X characters in place, so it needs a writable buffer with its own
        // terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        // Only the name is needed, since the registry gets the file by path, so the descriptor is
        // closed at once. If creation fails, m_file stays empty and the destructor has nothing to
        // remove.
        if (fd >= 0) {
            ::close(fd);
            m_file = name.data();
        }
        plat::Registry::Instance().SetBackingFile(m_file);
        PreloadRegistry();
        m_devices = std::make_unique<SettingScope>(plat::kRasDevicesSetting, kSimulatedDevices);
    }
    // Tears down in dependency order. Calls, sessions and the platform's dial-up state go first,
    // while the simulated devices and registry are still in force; then the device setting, then
    // the registry, and the temporary file last, once the registry no longer points at it.
    ~SimulatedDialup() {
        plat::ResetRemoteAccess();
        plat::ResetConnectionManager();
        plat::AbortAllDialSessions();
        CDialupConnection::Instance().Reset();
        plat::ResetTapi();
        plat::ResetConfigService();
        // Reset by hand because a member's own destructor would run only after this body, when the
        // registry has been switched back already.
        m_devices.reset();
        // An empty name means that no backing file was in force before, so there is none to return
        // to and the registry is reset instead.
        if (m_previousFile.empty())
            plat::Registry::Instance().Reset();
        else
            plat::Registry::Instance().SetBackingFile(m_previousFile);
        if (!m_file.empty()) std::remove(m_file.c_str());
    }
    SimulatedDialup(const SimulatedDialup&) = delete;
    SimulatedDialup& operator=(const SimulatedDialup&) = delete;

    /// A modem on controller port com at rate, unless something serves the port already (a demo
    /// step's own).
    void ModemOnController(int com, std::uint32_t rate) {
        // The bench pointer is null for the registry job, which needs the registry only. A port
        // that already has a factory is left alone, so a modem set up by a demo step keeps its own
        // behaviour.
        if (!m_bench || plat::PortHasFactory(com)) return;
        sim::AtModem& modem = m_bench->Bench().AddDevice<sim::AtModem>(Options("modem-com" + std::to_string(com), rate));
        m_bench->Bench().ConnectController(com, modem.Port());
    }
    /// A modem on receiver port "a" (code 1) or "d" (code 4) at rate; for "a" the controller moves to
    /// the receiver's port "b".
    void ModemOnReceiver(int code, std::uint32_t rate, int com) {
        if (!m_bench) return;
        const std::string port = code == qiv_df::PortA ? "a" : "d";
        // The controller moves to "b" before the check below. That check is then about a peer
        // already attached to "a", and not about the controller's own link.
        if (code == qiv_df::PortA) m_bench->Bench().ConnectController(com, m_bench->Receiver().Port("b"));
        if (m_bench->Receiver().Port(port).IsConnected()) return;
        sim::AtModem& modem = m_bench->Bench().AddDevice<sim::AtModem>(Options("modem-" + port, rate));
        m_bench->Bench().ConnectPeers(m_bench->Receiver().Port(port), modem.Port());
    }

private:
    static sim::AtModemOptions Options(const std::string& name, std::uint32_t rate) {
        sim::AtModemOptions o;
        o.name = name;
        o.config.baudRate = rate;
        return o;
    }

    // Not owned, and may be null. The devices added through it belong to the bench, so this class
    // keeps no reference to them.
    Simulation* m_bench;
    std::string m_previousFile;
    std::string m_file;
    std::unique_ptr<SettingScope> m_devices;
};

// ---- words -------------------------------------------------------------------------------------

bool ParseModel(const std::string& text, EControllerModel& model) {
    // The match is exact and case-sensitive. On failure model is left unassigned, which is why the
    // callers parse into a local and copy it only on success.
    static const std::pair<const char*, EControllerModel> kModels[] = {{"plain", EControllerModel::Generic},
                                                                       {"pyx2old", EControllerModel::PYX2Old},
                                                                       {"pyx2pro", EControllerModel::PYX2Pro},
                                                                       {"kvd1", EControllerModel::KVD1}};
    for (const auto& [name, m] : kModels) {
        if (text == name) {
            model = m;
            return true;
        }
    }
    return false;
}

/// A number in decimal or with "0x" in hexadecimal (at most 32 bits).
bool ParseNumber(const std::string& text, unsigned long& value) {
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and refused at
    // the 'x'. "0x1F" leaves the digits "1F" and gives 31, while "010" is decimal 10, not octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // At most 8 hexadecimal or 10 decimal digits reach strtoull, so its 64-bit result cannot
    // overflow. The digit check that follows also refuses signs and blanks, which strtoull alone
    // would accept.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // Needed for decimal input: 4294967295 passes, 4294967296 has the same ten digits and fails.
    // On any failure value keeps what it held, so a caller's default survives.
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned long>(v);
    return true;
}

// A state without a case here is printed as the plain word "state", so a newly used RASCS value
// needs its own line to be recognizable in the output.
const char* StateName(plat::DWORD state) {
    switch (state) {
        case plat::RASCS_OpenPort: return "OpenPort";
        case plat::RASCS_PortOpened: return "PortOpened";
        case plat::RASCS_ConnectDevice: return "ConnectDevice";
        case plat::RASCS_DeviceConnected: return "DeviceConnected";
        case plat::RASCS_AllDevicesConnected: return "AllDevicesConnected";
        case plat::RASCS_Connected: return "Connected";
        case plat::RASCS_Disconnected: return "Disconnected";
        default: return "state";
    }
}

// Codes without a text of their own keep their number, so that they can still be looked up.
std::string ErrorText(plat::DWORD error) {
    switch (error) {
        case plat::ERROR_LINE_BUSY: return "the line is busy";
        case plat::ERROR_NO_ANSWER: return "no answer";
        case plat::ERROR_NO_CARRIER: return "no carrier";
        case plat::ERROR_NO_DIALTONE: return "no dial tone";
        case plat::ERROR_FROM_DEVICE: return "the modem answered ERROR";
        case plat::ERROR_PORT_OR_DEVICE: return "the modem does not answer on its port";
        case plat::ERROR_PORT_DISCONNECTED: return "the connection was lost";
        default: return "error " + std::to_string(error);
    }
}

// Bluetooth modems have no COM number; a reserved port value stands for them and must not be
// printed as one.
std::string PortName(int port) { return port == kBluetoothModemPort ? "Bluetooth" : "COM" + std::to_string(port); }

// Takes microseconds and keeps one decimal: 12340000 becomes "12.3 s".
std::string Seconds(std::uint64_t us) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << static_cast<double>(us) / 1e6 << " s";
    return s.str();
}

/// The first line of a password file, without its line end; nothing when it cannot be read.
std::optional<std::string> ReadPasswordFile(const std::string& path) {
    // Opened as binary so that line ends arrive unchanged on every platform. A line "abc\r\n"
    // reaches the trimming loop as "abc\r" and leaves as "abc". An empty file gives an empty
    // password, while only a file that cannot be opened gives nothing.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

/// Why the setup failed: its last failure line in the log.
std::string Reason(const qiv_logging::CaptureSink& capture) {
    // Each match replaces the one before, so the last failure line wins. The result is empty when
    // no line at level 1 carries the prefix.
    std::string reason;
    for (const auto& r : capture.Records())
        if (r.level == 1 && r.text.rfind(kLogPrefix, 0) == 0) reason = r.text;
    return reason;
}

void PrintModems(std::ostream& out, const ModemList& modems) {
    if (modems.IsEmpty()) {
        out << "No modems known (HKLM\\ExtModems lists none, and no remote access device names a port)." << std::endl;
        return;
    }
    out << std::left << std::setw(10) << "PORT" << "NAME" << std::endl;
    for (int i = 0; i < modems.GetSize(); ++i)
        out << std::left << std::setw(10) << PortName(modems[i].port) << modems[i].name.ToUtf8() << std::endl;
}

}  // namespace

// ---- modems ------------------------------------------------------------------------------------

int JobModems(Host& host, const Words& words) {
    // The words are checked in full before anything is connected or changed. The model and the
    // simulated world are then put in force before the list is read, and both are undone on
    // return, the world first because it was declared last.
    std::string error;
    auto args = ParseJobArgs(words, {"model"}, {}, error);
    if (!args) return host.Usage(kModemsJob, error);
    if (!args->positional.empty()) return host.Usage(kModemsJob, "takes no words but --model");
    std::optional<EControllerModel> model;
    if (args->Has("model")) {
        EControllerModel m;
        if (!ParseModel(args->Get("model"), m)) return host.Usage(kModemsJob, "--model takes plain, pyx2old, pyx2pro or kvd1");
        model = m;
    }
    ModelScope modelScope(model);
    std::unique_ptr<SimulatedDialup> world;
    if (host.Options().simulate) {
        // The simulated world is built around the host's bench, so the connection has to come
        // first. Without --simulate no receiver is contacted at all.
        if (!host.Connect()) return host.ConnectFailure();
        world = std::make_unique<SimulatedDialup>(host.Bench());
    }
    CSetupDialup setup(host.Options().language);
    PrintModems(host.Out(), setup.GetModemList());
    return 0;
}

// ---- dialup ------------------------------------------------------------------------------------

int JobDialup(Host& host, const Words& words) {
    // Runs in three phases. All options are checked first, so that a usage error leaves nothing
    // connected. Then the receiver link, the simulated world and any extra device are set up as
    // scoped objects that undo themselves on every return. Last, a worker thread dials, holds and
    // hangs up while this thread pumps the window and does the printing; the results are read only
    // after the worker has been joined.
    std::string error;
    auto args = ParseJobArgs(words,
                             {"phone", "radio-port", "radio-baud", "radio-kind", "user", "password-file", "extra", "domain",
                              "model", "hold", "modem"},
                             {"no-wait"}, error);
    if (!args) return host.Usage(kDialupJob, error);
    if (!args->positional.empty())
        return host.Usage(kDialupJob, "takes options only, not '" + args->positional[0] + "' (the password is never an option: "
                                      "use --password-file FILE or " + kPasswordVariable + ")");
    if (!args->Has("phone") || args->Get("phone").empty()) return host.Usage(kDialupJob, "--phone NUMBER is needed");
    if (!args->Has("radio-port")) return host.Usage(kDialupJob, "--radio-port N is needed (the modem's port)");
    // ParseNumber leaves its output alone when it is not called or fails, so these are the values
    // for options that are left out.
    unsigned long radioPort = 0, radioBaud = kSimulatedModemRate, radioKind = 0, holdSeconds = 0;
    // The upper limit matches the signed 32-bit Port field the value is cast to later.
    if (!ParseNumber(args->Get("radio-port"), radioPort) || radioPort > 0x7FFFFFFF)
        return host.Usage(kDialupJob, "--radio-port takes a number (decimal or 0x-hex), not '" + args->Get("radio-port") + "'");
    if (args->Has("radio-baud") && (!ParseNumber(args->Get("radio-baud"), radioBaud) || radioBaud == 0 || radioBaud > 4000000))
        return host.Usage(kDialupJob, "--radio-baud takes a rate in bits per second, not '" + args->Get("radio-baud") + "'");
    if (args->Has("radio-kind") && (!ParseNumber(args->Get("radio-kind"), radioKind) || radioKind > 0x7FFFFFFF))
        return host.Usage(kDialupJob, "--radio-kind takes a number (decimal or 0x-hex), not '" + args->Get("radio-kind") + "'");
    // "--hold 0" is accepted and hangs up straight after connecting. That differs from leaving
    // --hold out, which holds until Ctrl-C.
    if (args->Has("hold") && (!ParseNumber(args->Get("hold"), holdSeconds) || holdSeconds > kMaxHoldSeconds))
        return host.Usage(kDialupJob, "--hold takes a number of seconds, not '" + args->Get("hold") + "'");
    std::optional<EControllerModel> model;
    if (args->Has("model")) {
        EControllerModel m;
        if (!ParseModel(args->Get("model"), m)) return host.Usage(kDialupJob, "--model takes plain, pyx2old, pyx2pro or kvd1");
        model = m;
    }
    std::string password;
    if (args->Has("password-file")) {
        auto read = ReadPasswordFile(args->Get("password-file"));
        if (!read) return host.Fail(kDialupJob, "cannot read the password file " + args->Get("password-file"));
        password = *read;
    } else if (const char* env = std::getenv(kPasswordVariable)) {
        password = env;
    }
    const std::string phone = args->Get("phone");
    if (!plat::IsDialableNumber(plat::FromUtf8(phone)))
        return host.Usage(kDialupJob, "--phone takes digits, * # + , W P T, blanks and '-', not '" + phone + "'");

    // Must come before the model is read back on the next line, so that --model, when given,
    // decides how the port number is understood.
    ModelScope modelScope(model);
    const EControllerModel inForce = qiv_settings::GetControllerModel();
    const bool pyx2 = inForce == EControllerModel::PYX2Old || inForce == EControllerModel::PYX2Pro;
    // The same number means different things by model. With pyx2pro, --radio-port 4 is the
    // receiver's port "d"; with plain it is the controller's COM4.
    const bool behindReceiver = pyx2 && (radioPort == qiv_df::PortA || radioPort == qiv_df::PortD);
    const bool kvd1 = inForce == EControllerModel::KVD1;
    const bool builtIn = kvd1 && radioKind == static_cast<unsigned long>(CSetupDialup::kBuiltInModemKind);
    if (behindReceiver && host.Options().language != eLanguageVesk)
        return host.Fail(kDialupJob, "a modem on receiver port a or d needs a Vesk receiver: a Novatel receiver has no such ports");
    const int com = host.Options().com;
    // A modem behind the receiver is reached through the receiver's link, so the call leaves the
    // controller on --com. With --com 2 and --radio-port 1 on a PYX2, the dialling port is 2.
    const int dialPort = behindReceiver ? com : static_cast<int>(radioPort);
    // One port cannot serve both the receiver and the modem. The clash is refused only when the
    // link really uses --com, that is on the bench or with a device given. A modem behind the
    // receiver shares the link by design, and the built-in modem does not use this port number.
    if (!behindReceiver && !builtIn && dialPort == com && (host.Options().simulate || !host.Options().device.empty()))
        return host.Usage(kDialupJob, "--radio-port " + std::to_string(dialPort) + " is the receiver's link (--com); the modem is on another port");

    if (!host.Connect()) return host.ConnectFailure();
    // Declared before extraDevice on purpose. Destruction runs in reverse, so the extra device is
    // taken out of the simulated list first and the world then restores the list from before the
    // job. The other way round would leave the simulated devices in force.
    std::unique_ptr<SimulatedDialup> world;
    if (host.Options().simulate) {
        world = std::make_unique<SimulatedDialup>(host.Bench());
        if (behindReceiver)
            world->ModemOnReceiver(static_cast<int>(radioPort), static_cast<std::uint32_t>(radioBaud), com);
        else if (builtIn)
            world->ModemOnController(kBuiltInModemCom, kSimulatedModemRate);
        else
            world->ModemOnController(dialPort, static_cast<std::uint32_t>(radioBaud));
    }

    // --modem: a remote access device for this run when nothing lists a modem on the dialling port.
    std::unique_ptr<SettingScope> extraDevice;
    if (args->Has("modem") && !builtIn) {
        const std::string name = args->Get("modem");
        ModemList known;
        // Discovery runs after the simulated world is in place, so on the bench it sees the
        // preloaded registry and the simulated devices.
        CModemDiscovery::GetModemInfo(known);
        CStringW listed;
        if (!CModemDiscovery::FindModemOnPort(known, dialPort, listed)) {
            int named = 0;
            // The port inside the name has to agree with the dialling port: for --radio-port 3,
            // "GSM modem on COM3:" passes and the same name with COM5 is refused.
            if (!CModemDiscovery::GetPortNumFromStr(CStringW::FromUtf8(name), named) || named != dialPort)
                return host.Usage(kDialupJob, "--modem NAME must carry its port, as the platform names a modem device (e.g. 'GSM modem on COM" +
                                                  std::to_string(dialPort) + ":')");
            // The new device is appended, so the devices already listed stay usable for this run.
            // The separator is added only when there is something in front of it.
            const std::string current = plat::GetSetting(plat::kRasDevicesSetting, "");
            extraDevice = std::make_unique<SettingScope>(
                plat::kRasDevicesSetting, (current.empty() ? "" : current + ";") + "modem:" + name + "=COM" + std::to_string(dialPort) + ":");
        } else {
            // Only a note: the job goes on with the modem that is already listed, and the name
            // given on the command line is not used.
            host.Err() << "periphery: " << kDialupJob << ": note: the platform lists '" << listed.ToUtf8() << "' on "
                       << PortName(dialPort) << " already; --modem is not needed" << std::endl;
        }
    }

    std::ostream& out = host.Out();
    std::mutex documentMutex;
    std::string document;
    if (kvd1) {
        // The callback may come from the thread that dials, while printDialled reads the text on
        // this one, hence the mutex. Each call replaces the text, so the latest document is the
        // one printed.
        plat::SetConfigDocumentObserver([&](const std::u16string& doc, plat::HRESULT) {
            std::lock_guard<std::mutex> lock(documentMutex);
            document = plat::ToUtf8(doc);
        });
    }
    // The observer captures locals by reference. This guard is declared after them, so it is
    // destroyed before them and unhooks the observer on every return path from here on.
    struct ObserverOff {
        ~ObserverOff() { plat::SetConfigDocumentObserver(nullptr); }
    } observerOff;

    std::vector<std::string> statusTexts;
    // Keeps the last error that was not zero. Later events without an error do not clear it, so it
    // can still explain a failed call at the end.
    plat::DWORD lastError = 0;
    // Written by the worker and read by printDialled on this thread while the worker is still
    // running.
    std::atomic<std::uint64_t> dialUs{0};
    CSetupDialup* dialling = nullptr;  // set before the worker starts
    const bool hold = args->Has("hold");
    // Runs from the UM_DIAL_DONE handler. The worker stores dialUs before it posts that message,
    // so the time is complete when it is printed here.
    auto printDialled = [&] {
        out << "Connected to " << phone << " through " << dialling->GetModemName().ToUtf8() << " (" << Seconds(dialUs)
            << ")" << std::endl;
        std::lock_guard<std::mutex> lock(documentMutex);
        if (!document.empty()) {
            out << "Provisioning document (user and password masked):" << std::endl
                << "  " << qiv_logging::RedactSecrets(document) << std::endl;
            // The raw text holds the user and password unmasked, and clear() alone would leave the
            // characters in the buffer. Emptying it also keeps a second call from printing the
            // document again.
            for (char& c : document) c = 0;
            document.clear();
        }
        out << (hold ? "Holding the connection for " + std::to_string(holdSeconds) + " s"
                     : std::string("Holding the connection until Ctrl-C"))
            << std::endl;
    };
    // Receives everything the dial reports, in the order it was posted. Output, statusTexts and
    // lastError are touched here and not on the worker, which is why they need no lock.
    plat::HostWindow window([&](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1) {
            // The message carries a heap-allocated string and hands over ownership with it, so it
            // has to be deleted here once it has been copied.
            auto* text = reinterpret_cast<CStringW*>(lParam);
            statusTexts.push_back(text->ToUtf8());
            out << statusTexts.back() << std::endl;
            delete text;
        } else if (msg == plat::UM_RAS_DIAL_EVENT) {
            const auto state = static_cast<plat::DWORD>(wParam);
            const auto err = static_cast<plat::DWORD>(lParam);
            out << "dial: " << StateName(state);
            if (err != 0) {
                lastError = err;
                out << " (" << ErrorText(err) << ")";
            }
            out << std::endl;
        } else if (msg == UM_DIAL_DONE && wParam == 1) {
            // Only a successful dial is announced here. A failed one is reported after the worker
            // has ended, when the log can be searched for the reason.
            printDialled();
        }
        return std::intptr_t{0};
    });

    RadioParameters radio;
    radio.RadioKind = static_cast<std::int32_t>(radioKind);
    radio.Port = static_cast<std::int32_t>(radioPort);
    radio.BaudRate = static_cast<std::uint32_t>(radioBaud);
    // Declared after radio and window, whose addresses it is given, so it is destroyed before
    // either of them.
    CSetupDialup setup(host.Options().language);
    dialling = &setup;
    setup.SetComm(host.MasterSettings());
    setup.SetRadioPara(&radio);
    setup.SetNetworkParam(CStringW::FromUtf8(phone), CStringW::FromUtf8(args->Get("user")), CStringW::FromUtf8(password),
                          CStringW::FromUtf8(args->Get("extra")), CStringW::FromUtf8(args->Get("domain")));
    setup.SetNotifyWnd(&window);
    // Nothing below needs the local copy any more, so it is overwritten as soon as the settings
    // have been handed over.
    for (char& c : password) c = 0;

    // Has to exist before the worker starts, or the failure lines that Reason() looks for would
    // not be captured.
    qiv_logging::CaptureSink capture(host.Options().verbose);
    // Ctrl-C has to end in a hang-up and not in a killed process, so the worker polls Requested()
    // while it holds the connection and then takes its normal way out.
    InterruptScope interrupt("interrupted: hanging up", "the modem may still be connected: hang it up with its own escape");
    const bool noWait = args->Has("no-wait");
    // On a virtual clock a sleep does not use up real time, so a hold without an end would race
    // through simulated hours until Ctrl-C. A hold with --hold ends by itself and is left to run
    // at full speed.
    const bool paced = !hold && plat::CurrentClock().IsVirtual();
    plat::Event pace;  // never set: a real-time wait between the held seconds of a paced hold
    std::atomic<bool> finished{false};
    std::atomic<bool> dropped{false};
    std::atomic<int> result{0};
    // Needs no atomic: the worker writes it and this thread reads it only after the join.
    std::uint64_t hangUpUs = 0;
    std::thread worker([&] {
        plat::Clock& clock = plat::CurrentClock();
        const std::uint64_t start = clock.NowUs();
        const int dialled = setup.DialProc();
        dialUs = clock.NowUs() - start;
        result = dialled;
        // Posted after dialUs and result are stored, and behind the messages DialProc caused, so
        // the success text follows the last dial event.
        window.Post(UM_DIAL_DONE, static_cast<std::uintptr_t>(dialled), 0);
        if (dialled == 1) {
            // Counted in milliseconds. "--hold 3" starts at 3000 and takes three steps of 1000.
            // With "--hold 0" the loop is not entered. Without --hold this count is ignored and
            // only Ctrl-C or a lost connection ends the loop.
            std::uint64_t left = static_cast<std::uint64_t>(holdSeconds) * 1000;
            while ((!hold || left > 0) && !InterruptScope::Requested()) {
                const std::uint32_t step = hold ? static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kHoldStepMs)) : kHoldStepMs;
                plat::Sleep(step);
                if (paced) pace.Wait(step);  // simulated time runs at the wall clock's pace here
                if (hold) left -= step;
                // Checked after each step, so a line that drops ends the hold early. The hang-up
                // below still runs in that case, to release what the setup holds.
                if (!setup.IsConnected()) {
                    dropped = true;
                    break;
                }
            }
            const std::uint64_t h0 = clock.NowUs();
            setup.Hangup(noWait);
            // With --no-wait the hang-up returns early, so the platform's own finish is waited for
            // here. That makes hangUpUs cover the time the platform took, within the limit.
            if (noWait) plat::WaitForDialSessions(kPlatformHangUpLimitMs);
            hangUpUs = clock.NowUs() - h0;
        }
        // The last thing the worker does. Set any earlier, it would stop this job's pumping while
        // the worker could still be posting messages.
        finished = true;
    });
    while (!finished) window.PumpWait(kPumpWaitMs);
    worker.join();
    // Delivers what was posted between the last round of the loop and the end of the worker.
    // Without it a final status text or dial event could go unprinted, and its error would be
    // missing from the reason below.
    window.Pump();
    // Whatever the platform still does for a call goes now (a job never leaves one behind).
    plat::WaitForDialSessions(kPlatformHangUpLimitMs);

    if (result != 1) {
        // The reason is taken from the most specific source that has one: the setup's own log
        // line, then the last dial error, then the last status text shown.
        std::string reason = Reason(capture);
        if (reason.empty() && lastError != 0) reason = "the call ended: " + ErrorText(lastError);
        if (reason.empty() && !statusTexts.empty()) reason = statusTexts.back();
        return host.Fail(kDialupJob, "no connection" + (reason.empty() ? std::string() : ": " + reason));
    }
    if (dropped) out << "The connection was lost while it was held." << std::endl;
    out << (noWait ? "Hang-up requested; the platform finished it in " : "Hung up in ") << Seconds(hangUpUs) << "." << std::endl;
    // An interrupt takes precedence over a lost connection in the exit status. Otherwise a drop
    // gives 1 and an orderly hang-up 0.
    if (InterruptScope::Requested()) return kInterruptedStatus;
    return dropped ? 1 : 0;
}

// ---- registry ----------------------------------------------------------------------------------

namespace {

/// "HKLM\ExtModems\0" as a root and a path; false for a key of neither root.
bool SplitKey(const std::string& text, plat::RegRoot& root, std::string& path) {
    // Only the part before the first separator is folded to upper case and compared.
    // "hklm/ExtModems" therefore gives the local machine root and the path "ExtModems", with the
    // path's own spelling kept.
    std::string upper;
    for (char c : text.substr(0, text.find_first_of("\\/"))) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE")
        root = plat::RegRoot::LocalMachine;
    else if (upper == "HKCU" || upper == "HKEY_CURRENT_USER")
        root = plat::RegRoot::CurrentUser;
    else
        return false;
    const std::size_t sep = text.find_first_of("\\/");
    // A root on its own gives an empty path and still succeeds. `show` accepts that, while `set`
    // and `delete` refuse it themselves.
    path = sep == std::string::npos ? "" : text.substr(sep + 1);
    return true;
}

std::string ValueText(const plat::RegValue& v) {
    std::ostringstream s;
    switch (v.type) {
        case plat::RegType::Text: s << "(text) \"" << plat::EscapeBytes(v.text) << "\""; break;
        // The number appears in both bases, so 255 reads "255 (0xFF)".
        case plat::RegType::Number: s << "(number) " << v.number << " (0x" << std::hex << std::uppercase << v.number << ")"; break;
        case plat::RegType::Binary: {
            s << "(binary, " << v.bytes.size() << " bytes)";
            // The width applies to one output only and is set again for each byte. The cast to int
            // prints a value and not a character, and the unsigned type keeps bytes from 0x80 up
            // from turning negative: byte 10 appears as "0A".
            for (unsigned char c : v.bytes) s << ' ' << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int(c);
            break;
        }
        case plat::RegType::MultiText: {
            s << "(multi-string, " << v.bytes.size() << " bytes)";
            for (const auto& t : plat::MultiStringTexts(v.bytes)) s << " \"" << plat::EscapeBytes(plat::ToUtf8(t)) << "\"";
            break;
        }
    }
    return s.str();
}

// Walks the tree depth first, printing a key and its values before its subkeys. The empty path is
// the root itself, which gets no heading or values, only its subkeys.
void ShowKey(std::ostream& out, plat::RegRoot root, const std::string& path) {
    auto& reg = plat::Registry::Instance();
    const std::string rootName = root == plat::RegRoot::LocalMachine ? "HKLM" : "HKCU";
    const auto names = reg.ValueNamesInOrder(root, path);
    if (!path.empty()) {
        out << rootName << "\\" << path << std::endl;
        for (const auto& n : names)
            if (auto v = reg.GetValue(root, path, n)) out << "  " << n << " " << ValueText(*v) << std::endl;
    }
    // At the root the subkey's name is the whole path; joining it to the empty path would put a
    // stray backslash in front.
    for (const auto& sub : reg.SubKeysInOrder(root, path)) ShowKey(out, root, path.empty() ? sub : path + "\\" + sub);
}

bool ParseHex(const std::string& text, std::string& bytes) {
    std::string digits;
    for (char c : text) {
        // Separators are dropped wherever they stand, so "0A:1F", "0A 1F" and "0A1F" give the same
        // two bytes.
        if (c == ' ' || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    // An odd count would leave half a byte at the end. Empty input passes and gives a value of
    // zero bytes. Since bytes is cleared only after this point, failed input leaves it unchanged.
    if (digits.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return true;
}

}  // namespace

int JobRegistry(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"text", "multi", "hex", "number"}, {}, error);
    if (!args) return host.Usage(kRegistryJob, error);
    const auto& pos = args->positional;
    if (pos.empty()) return host.Usage(kRegistryJob, "takes show, set or delete");
    std::unique_ptr<SimulatedDialup> world;
    // No receiver or modem is involved, so the world gets no bench and the host is not connected.
    // Under --simulate, `set` and `delete` change the temporary registry only, and the changes are
    // gone when the job returns.
    if (host.Options().simulate) world = std::make_unique<SimulatedDialup>(nullptr);
    auto& reg = plat::Registry::Instance();
    std::ostream& out = host.Out();
    const std::string& action = pos[0];
    plat::RegRoot root = plat::RegRoot::LocalMachine;
    std::string path;
    if (action == "show") {
        if (pos.size() > 2 || args->options.size() > 0) return host.Usage(kRegistryJob, "show takes at most a KEY");
        if (pos.size() == 1) {
            ShowKey(out, plat::RegRoot::LocalMachine, "");
            ShowKey(out, plat::RegRoot::CurrentUser, "");
            return 0;
        }
        if (!SplitKey(pos[1], root, path)) return host.Usage(kRegistryJob, "a KEY starts with HKLM\\ or HKCU\\, not '" + pos[1] + "'");
        // Checked first because ShowKey prints no error for a missing key.
        if (!reg.KeyExists(root, path)) return host.Fail(kRegistryJob, "no key " + pos[1]);
        ShowKey(out, root, path);
        return 0;
    }
    if (action == "set") {
        if (pos.size() != 3) return host.Usage(kRegistryJob, "set takes a KEY, a value NAME and one of --text, --multi, --hex, --number");
        // The empty path is refused as well, so values can be set only inside a named key.
        if (!SplitKey(pos[1], root, path) || path.empty())
            return host.Usage(kRegistryJob, "a KEY starts with HKLM\\ or HKCU\\ and names a key, not '" + pos[1] + "'");
        // Counts the kinds used, not how often each was given. "--text a --text b" counts as one
        // kind here and is refused by the size check of its own branch.
        const int kinds = (args->Has("text") ? 1 : 0) + (args->Has("multi") ? 1 : 0) + (args->Has("hex") ? 1 : 0) +
                          (args->Has("number") ? 1 : 0);
        if (kinds != 1) return host.Usage(kRegistryJob, "set takes exactly one of --text, --multi, --hex, --number");
        // The --text branch sets no type and relies on the one a new RegValue starts with. The
        // other three set theirs explicitly.
        plat::RegValue value;
        if (args->Has("text")) {
            if (args->options.at("text").size() != 1) return host.Usage(kRegistryJob, "--text is given once");
            value.text = args->Get("text");
        } else if (args->Has("multi")) {
            value.type = plat::RegType::MultiText;
            std::vector<std::u16string> texts;
            // --multi may be repeated; each one adds a text to the list in the order the option
            // holds them.
            for (const auto& t : args->options.at("multi")) {
                if (t.empty()) return host.Usage(kRegistryJob, "--multi takes non-empty texts (an empty one would end the list)");
                texts.push_back(plat::FromUtf8(t));
            }
            value.bytes = plat::MultiStringBytes(texts);
        } else if (args->Has("hex")) {
            value.type = plat::RegType::Binary;
            if (args->options.at("hex").size() != 1 || !ParseHex(args->Get("hex"), value.bytes))
                return host.Usage(kRegistryJob, "--hex takes pairs of hexadecimal digits, not '" + args->Get("hex") + "'");
        } else {
            unsigned long n = 0;
            if (args->options.at("number").size() != 1 || !ParseNumber(args->Get("number"), n))
                return host.Usage(kRegistryJob, "--number takes a 32-bit number (decimal or 0x-hex), not '" + args->Get("number") + "'");
            value.type = plat::RegType::Number;
            value.number = static_cast<std::uint32_t>(n);
        }
        reg.SetValue(root, path, pos[2], value);
        // Reads the key back from the registry, so the user sees what was stored. The key's other
        // values and its subkeys are printed too.
        ShowKey(out, root, path);
        return 0;
    }
    if (action == "delete") {
        if (pos.size() < 2 || pos.size() > 3 || !args->options.empty())
            return host.Usage(kRegistryJob, "delete takes a KEY and optionally a value NAME");
        if (!SplitKey(pos[1], root, path) || path.empty())
            return host.Usage(kRegistryJob, "a KEY starts with HKLM\\ or HKCU\\ and names a key, not '" + pos[1] + "'");
        // The presence of a NAME decides the scope: with it one value goes, without it the key
        // itself. A target that is not there is a failure and not a silent success.
        if (pos.size() == 3) {
            if (!reg.DeleteValue(root, path, pos[2])) return host.Fail(kRegistryJob, "no value " + pos[2] + " in " + pos[1]);
            out << "Deleted " << pos[1] << " " << pos[2] << std::endl;
            return 0;
        }
        if (!reg.DeleteKey(root, path)) return host.Fail(kRegistryJob, "no key " + pos[1]);
        out << "Deleted " << pos[1] << std::endl;
        return 0;
    }
    return host.Usage(kRegistryJob, "takes show, set or delete, not '" + action + "'");
}

}  // namespace periphery_cli
