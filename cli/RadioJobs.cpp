// Jobs of the radios with protocols of their own:
//   satel set (--channel 0..15 | --frequency MHZ) --fcs on|off (--slave PORT --rate N | --direct)
//   satel channels (--slave PORT --rate N | --direct | --vt3)
//   satel table
//   rpc set --channel N --sensitivity 0..3 (--slave PORT --rate N | --direct)
//   rpc params [--get CODE]... [--set CODE VALUE]... [--store] (--slave PORT --rate N | --direct)
//   spread [--get TEXT]... [--set TEXT VALUE]... [--info] --slave PORT --rate N
//   total-station (--channel 0..20 | --get)
// PORT is a receiver port name (a-d, or COM1, COM2, COM3, AUX), handed to the library as its code.
// With --simulate the job puts the radio where the options say: on the receiver port (unless one of
// its kind is there already), or straight on the controller port.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Simulation.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/radio/SetupRPC.h"
#include "periphery/radio/SetupSatel.h"
#include "periphery/radio/SetupSpreadSpectrum.h"
#include "periphery/radio/SetupTotalStationSS.h"
#include "platform/Dialog.h"
#include "platform/Window.h"
#include "qivutils/DebugSettings.h"
#include "sim/Bench.h"
#include "sim/RpcRadio.h"
#include "sim/SatelRadio.h"
#include "sim/SpreadSpectrumModem.h"
#include "sim/TotalStationRadio.h"

namespace periphery_cli {

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

// ---- where the radio is -------------------------------------------------------------------------

/// The radio's place: behind the receiver on a port (daisy chain), or on the controller's port.
struct Place {
    // False means the radio is on the controller port, so a default Place stands for a direct
    // radio, which is how JobTotalStation uses it. The port, code and rate are filled in only when
    // this is true.
    bool chained = false;
    bool vt3 = false;
    std::string port;  // the receiver's name of the port
    // Stays 0 for a direct radio, and goes into the slave settings as 0 along with the zero rate.
    int code = 0;      // its port code
    unsigned long rate = 0;
};

/// The port code of a receiver port name of the language ("a" -> 1, "COM2" -> 20002).
int PortCode(const std::string& name) {
    // The name must not be empty, since back() below needs a character; ParsePlace refuses an
    // empty name before calling. A single letter counts from 'a', so "d" gives 1 + 3 = 4.
    if (name.size() == 1) return 1 + (name[0] - 'a');
    // Tested before the COM arithmetic, which expects a digit at the end: 'X' would be taken as 39
    // above '1' and give a meaningless code.
    if (name == "AUX") return qiv_df::NovatelAUX;
    // "COM1" adds 0 and "COM3" adds 2, so the three COM codes must stay consecutive.
    return qiv_df::NovatelCOM1 + (name.back() - '1');
}

/// Reads --slave PORT --rate N, --direct and (when allowed) --vt3: exactly one of them.
std::optional<Place> ParsePlace(Host& host, const JobArgs& args, bool allowDirect, bool allowVt3, std::string& error) {
    const EReceiverLanguage lang = host.Options().language;
    // The three options are counted, not tested one by one, so that giving none and giving two are
    // refused by the same check. A job that does not list --vt3 or --direct among its flags has
    // ParseJobArgs refuse it before this point.
    const int given = (args.Has("slave") ? 1 : 0) + (args.Has("direct") ? 1 : 0) + (args.Has("vt3") ? 1 : 0);
    if (given != 1) {
        // The message offers only the choices the job has: --vt3 for the channel list, --direct
        // for jobs that can do without a receiver, and --slave alone otherwise.
        error = allowVt3      ? "say where the radio is: --slave PORT --rate N, --direct or --vt3"
                : allowDirect ? "say where the radio is: --slave PORT --rate N or --direct"
                              : "--slave PORT --rate N is needed";
        return std::nullopt;
    }
    Place place;
    place.vt3 = args.Has("vt3");
    // Without --slave there is no slave port for a rate to apply to, so a stray --rate is an error
    // and is not silently dropped. The place returned here has chained false, and a zero code and
    // rate.
    if (!args.Has("slave")) {
        if (args.Has("rate")) {
            error = "--rate goes with --slave";
            return std::nullopt;
        }
        return place;
    }
    place.chained = true;
    // The user's spelling is turned into the receiver's own name for the port, which both PortCode
    // and the simulated receiver rely on. An empty result means the language has no such port.
    place.port = ReceiverPortName(lang, args.Get("slave"));
    if (place.port.empty()) {
        error = "no receiver port '" + args.Get("slave") + "' (use " + ReceiverPortList(lang) + ")";
        return std::nullopt;
    }
    place.code = PortCode(place.port);
    if (!args.Has("rate")) {
        error = "--slave needs --rate N: the rate of the radio's port";
        return std::nullopt;
    }
    // Zero parses as a number but is no usable rate, so it is refused separately; the upper limit
    // of 4000000 also keeps the later cast to 32 bits lossless.
    if (!ParseUnsigned(args.Get("rate"), place.rate, 4000000) || place.rate == 0) {
        error = "--rate takes a rate in bits per second, not '" + args.Get("rate") + "'";
        return std::nullopt;
    }
    return place;
}

/// On the simulated bench, puts a radio of type R (named kind-port) where place says: a new one on
/// a free receiver port, the one of its kind already there, or a new one on the controller port.
template <class R>
bool AttachRadio(Host& host, const Place& place, const char* kind, typename R::Options options, std::string& error) {
    // Null when the job runs against real hardware. There is nothing to attach then, and the job
    // goes on as if the radio were in place.
    Simulation* simulation = host.Bench();
    if (!simulation) return true;
    sim::Bench& bench = simulation->Bench();
    if (!place.chained) {
        options.name = std::string(kind) + "-controller";
        // The new radio takes the controller line's rate, so both ends of the simulated link start
        // out at the same speed.
        options.config.baudRate = host.Options().line.BaudRate;
        R& radio = bench.AddDevice<R>(options);
        bench.ConnectController(host.Options().com, radio.Port());
        return true;
    }
    sim::Receiver& receiver = simulation->Receiver();
    sim::PeerPort& port = receiver.Port(place.port);
    // The name joins kind and port, for instance "satel-b". The check below looks for it in the
    // peer's text to recognise a radio of the same kind, so changing the pattern also changes
    // which radios are reused.
    options.name = std::string(kind) + "-" + place.port;
    if (port.IsConnected()) {
        const std::string peer = port.Peer();
        // A radio already there is kept as it is: this returns before the rate is set, so --rate
        // does not alter the speed of an existing simulated radio.
        if (peer.find("<-> " + options.name) != std::string::npos) return true;
        std::string free;
        // Collects the ports the user could choose instead, joined by commas. The master port is
        // left out because it carries the controller's own link.
        for (const std::string& name : receiver.PortNames()) {
            if (name == Simulation::MasterPort(host.Options().language) || receiver.Port(name).IsConnected()) continue;
            free += (free.empty() ? "" : ", ") + name;
        }
        // The part after the arrow is what the port holds; 4 is the length of "<-> ". When the
        // text has no arrow, the whole of it is shown.
        const std::size_t arrow = peer.find("<-> ");
        error = "on the simulated bench receiver port " + place.port + " holds " +
                (arrow == std::string::npos ? peer : peer.substr(arrow + 4)) + " (free: " + free + ")";
        return false;
    }
    options.config.baudRate = static_cast<std::uint32_t>(place.rate);
    R& radio = bench.AddDevice<R>(options);
    bench.ConnectPeers(port, radio.Port());
    return true;
}

/// A whole number from text, decimal or 0x-hex, within 0..max.
bool ParseCode(const std::string& text, unsigned long max, unsigned long& value) {
    // More than two characters are required, so a bare "0x" is not taken as hex and goes to
    // ParseUnsigned instead. "0x1F" gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string digits = text.substr(2);
        // strtoul would also accept leading spaces or a sign, so the digits are checked first.
        // Eight hex digits are at most 32 bits, which an unsigned long can hold, so the conversion
        // cannot overflow.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        value = std::strtoul(digits.c_str(), nullptr, 16);
        // The value is already written when the range test fails: "0x100" with a maximum of 255
        // leaves 256 in value and returns false. Callers must look at the result before using it.
        return value <= max;
    }
    return ParseUnsigned(text, value, max);
}

/// A whole number with an optional minus, within min..max.
bool ParseSigned(const std::string& text, long min, long max, long& value) {
    // The sign is taken off first because the digits are read as an unsigned number: "-999" is
    // read as 999 and then negated.
    const bool negative = !text.empty() && text[0] == '-';
    unsigned long magnitude = 0;
    // The limit of 1000000000 fits a 32-bit long, so neither the cast nor the negation below can
    // overflow. The caller's own range is applied afterwards.
    if (!ParseUnsigned(negative ? text.substr(1) : text, magnitude, 1000000000ul)) return false;
    value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    return value >= min && value <= max;
}

/// A frequency in MHz: digits with an optional fraction, above 0.
bool ParseMhz(const std::string& text, double& mhz) {
    // Only digits and one dot pass, which keeps out signs, exponents and words such as "inf" that
    // strtod would accept. find and rfind agree when there is one dot or none. "438.5" passes,
    // while "438.", ".5" and "4.3.8" do not.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text.front() == '.' || text.back() == '.')
        return false;
    mhz = std::strtod(text.c_str(), nullptr);
    // "0" and "0.0" have the right form but are refused here.
    return mhz > 0.0 && std::isfinite(mhz);
}

// Pads to two digits, so 10 is shown as 0x0A. The buffer has room for five hex digits after the
// prefix; callers pass 8-bit codes.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

/// One step of an ordered list of --get and --set options.
struct Step {
    enum Kind { Get, Set } kind;
    // The parameter code as typed for rpc, or the modem command text for spread.
    std::string what;
    // Empty for a Get step; the jobs read it only for a Set step.
    std::string value;
};

/// Splits words into --get X and --set X V steps in their order, and the other words (the options
/// in valued keep their one value with them).
bool ParseSteps(const Words& words, const std::vector<std::string>& valued, std::vector<Step>& steps, Words& rest,
                std::string& error) {
    // These options are taken out before ParseJobArgs because its map groups values by option
    // name, which would lose the order between --get and --set. From "params --get 5 --set 7 9
    // --store" come the steps get 5 and set 7 to 9, and the rest "params --store".
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--get") {
            // The comma expression sets the error and returns false in one statement. The next
            // word is taken as the value whatever it looks like, even when it starts with "-".
            if (i + 1 >= words.size()) return error = "--get needs a value", false;
            steps.push_back({Step::Get, words[++i], ""});
        } else if (w == "--set") {
            // Both i + 1 and i + 2 must be valid indexes, so "--set 7" at the end of the line is
            // refused.
            if (i + 2 >= words.size()) return error = "--set needs two values", false;
            steps.push_back({Step::Set, words[i + 1], words[i + 2]});
            // Skips the two values; the loop's own increment then moves past the option itself.
            i += 2;
        } else {
            rest.push_back(w);
            bool takesValue = false;
            // A valued option's next word is copied along unread, so that a value spelled like
            // --get or --set is not mistaken for the start of a step.
            for (const std::string& v : valued) takesValue = takesValue || w == "--" + v;
            if (takesValue && i + 1 < words.size()) rest.push_back(words[++i]);
        }
    }
    return true;
}

/// The job's window: status texts printed as they are pumped. The texts posted so far are printed
/// before any message box too, so the terminal shows them in the order they happened.
class Window final : public qiv_platform::DialogService {
public:
    // Members are initialised in the order they are declared, so m_inner picks up the dialog
    // service in force before m_scope puts this object in its place. With the two swapped, m_inner
    // could refer to this object and MessageBox would call itself without end.
    explicit Window(Host& host)
        : m_window(MakeStatusTextWindow(host.Out())), m_inner(qiv_platform::CurrentDialogService()), m_scope(*this) {}
    HWND Handle() { return m_window.get(); }
    // Jobs call this before they print a result or a failure, so that status texts already posted
    // come out first.
    void Pump() { m_window->Pump(); }
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override {
        Pump();
        // The box itself is left to the earlier service, and its answer is handed back unchanged.
        return m_inner.MessageBox(owner, text, caption, flags);
    }

private:
    std::unique_ptr<qiv_platform::HostWindow> m_window;
    qiv_platform::DialogService& m_inner;
    qiv_platform::ScopedDialogService m_scope;
};

// ---- satel ---------------------------------------------------------------------------------------

const char kSatel[] = "satel";

// Needs no connection, as the table comes from static functions of CSetupSatel. Its sixteen rows,
// 0 to 15, are the numbers --channel accepts.
int SatelTable(Host& host) {
    for (int i = 0; i < 16; ++i) {
        CStringW entry;
        entry.Format(u"%d=%C - %.5f", i, CSetupSatel::GetChannel(i), CSetupSatel::GetFrequency(i));
        host.Out() << entry.ToUtf8() << std::endl;
    }
    return 0;
}

// Checks every option before Connect, so a malformed command line ends the job before any link is
// opened. It then places the simulated radio if there is a bench, makes one SetSatel call and
// turns the outcome into an exit status.
int SatelSet(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"channel", "frequency", "fcs", "slave", "rate"}, {"direct"}, error);
    if (!args) return host.Fail(kSatel, error);
    // The words still include "set" itself, so exactly one positional word is expected.
    if (args->positional.size() != 1) return host.Fail(kSatel, "set takes no further words");
    auto place = ParsePlace(host, *args, true, false, error);
    if (!place) return host.Fail(kSatel, error);
    // Equal answers mean that both options were given or neither was; either way the choice is
    // unclear.
    if (args->Has("channel") == args->Has("frequency"))
        return host.Fail(kSatel, "give --channel 0..15 or --frequency MHZ");
    unsigned long channel = 0;
    double mhz = 0.0;
    if (args->Has("channel") && !ParseUnsigned(args->Get("channel"), channel, 15))
        return host.Fail(kSatel, "--channel takes 0 to 15, not '" + args->Get("channel") + "'");
    if (args->Has("frequency") && !ParseMhz(args->Get("frequency"), mhz))
        return host.Fail(kSatel, "--frequency takes MHz as a decimal number, not '" + args->Get("frequency") + "'");
    // A missing --fcs gives an empty text, which fails the same test as a wrong word, so the
    // option has no silent default.
    const std::string fcs = args->Get("fcs");
    if (fcs != "on" && fcs != "off") return host.Fail(kSatel, "--fcs on|off is needed");

    if (!host.Connect()) return 1;
    if (!AttachRadio<sim::SatelRadio>(host, *place, "satel", {}, error)) return host.Fail(kSatel, error);
    Window window(host);
    CommSettings slave;
    slave.ComPort = place->code;
    slave.BaudRate = static_cast<std::uint32_t>(place->rate);
    // The fourth argument is 1 to go by frequency and 0 to go by channel. The one not chosen is
    // still passed, with its initial 0.
    CSetupSatel satel(host.Options().language, host.MasterSettings(), slave, args->Has("frequency") ? 1 : 0,
                      static_cast<int>(channel), mhz, fcs == "on", INVALID_HANDLE_VALUE, window.Handle());
    ChainCallInterrupt interrupt(kSatel, place->port);
    // 1 reaches the radio through the receiver and 0 directly on the controller port; the same
    // convention holds for the other calls that take this argument.
    const int result = satel.SetSatel(place->chained ? 1 : 0);
    window.Pump();
    // Tested before the result, so that a call cut short by the user reports the interrupt status
    // and not a failed radio.
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (!result) return host.Fail(kSatel, "the radio was not set (see the warnings above)");
    return 0;
}

// Follows the same steps as SatelSet, but only reads, and is the one job here that accepts --vt3.
int SatelChannels(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate"}, {"direct", "vt3"}, error);
    if (!args) return host.Fail(kSatel, error);
    if (args->positional.size() != 1) return host.Fail(kSatel, "channels takes no further words");
    auto place = ParsePlace(host, *args, true, true, error);
    if (!place) return host.Fail(kSatel, error);

    if (!host.Connect()) return 1;
    if (!AttachRadio<sim::SatelRadio>(host, *place, "satel", {}, error)) return host.Fail(kSatel, error);
    Window window(host);
    const EReceiverLanguage lang = host.Options().language;
    CommSettings slave;
    slave.ComPort = place->code;
    slave.BaudRate = static_cast<std::uint32_t>(place->rate);
    qiv_templ::CQivArray<CStringW> list;
    int result = 0;
    ChainCallInterrupt interrupt(kSatel, place->port);
    {
        // The VT3 link is the registry's: used for this job, and closed at its end.
        qiv_settings::SetUseVT3_BT(place->vt3);
        // The channel, frequency and FCS arguments are fillers, since only the list is read. The
        // enclosing block ends this object's life before the VT3 object is deleted below, so it
        // cannot outlive a link it may be using.
        CSetupSatel satel(lang, host.MasterSettings(), slave, 0, 0, 0.0, false, INVALID_HANDLE_VALUE, window.Handle());
        result = satel.GetSatelFreq(list, place->chained ? 1 : 0);
    }
    // Deletes the shared object and then clears the setting. Both steps run whether or not the
    // list was read, so a failed read does not leave the VT3 choice switched on.
    if (place->vt3) {
        CSetupDevice::DeletePeripheryObj(ePeripheryVT3, lang);
        qiv_settings::SetUseVT3_BT(false);
    }
    window.Pump();
    // Printed before the result is judged, so the entries received before a failure or an
    // interrupt are still shown.
    for (int i = 0; i < list.GetSize(); ++i) host.Out() << list[i].ToUtf8() << std::endl;
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (!result) return host.Fail(kSatel, "the radio's channel list was not read in full (see the warnings above)");
    return 0;
}

// ---- rpc -----------------------------------------------------------------------------------------

const char kRpc[] = "rpc";

// Only the port code and the rate are set; the other line settings keep the defaults of
// CommSettings. For a direct radio both are 0.
CommSettings SlaveSettings(const Place& place) {
    CommSettings slave;
    slave.ComPort = place.code;
    slave.BaudRate = static_cast<std::uint32_t>(place.rate);
    return slave;
}

// Works like SatelSet, with a single SetRPCCode call for channel and sensitivity together.
int RpcSet(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"channel", "sensitivity", "slave", "rate"}, {"direct"}, error);
    if (!args) return host.Fail(kRpc, error);
    if (args->positional.size() != 1) return host.Fail(kRpc, "set takes no further words");
    auto place = ParsePlace(host, *args, true, false, error);
    if (!place) return host.Fail(kRpc, error);
    unsigned long channel = 0, sensitivity = 0;
    // A missing option and a malformed one get the same message. The channel may be written in
    // hex, so "0x10" means 16, while the sensitivity below goes through ParseUnsigned.
    if (!args->Has("channel") || !ParseCode(args->Get("channel"), 255, channel))
        return host.Fail(kRpc, "--channel takes a channel number 0-255");
    if (!args->Has("sensitivity") || !ParseUnsigned(args->Get("sensitivity"), sensitivity, 3))
        return host.Fail(kRpc, "--sensitivity takes 0 to 3");

    if (!host.Connect()) return 1;
    if (!AttachRadio<sim::RpcRadio>(host, *place, "rpc", {}, error)) return host.Fail(kRpc, error);
    Window window(host);
    CSetupRPC rpc(host.Options().language, host.MasterSettings(), static_cast<int>(channel),
                  static_cast<int>(sensitivity), SlaveSettings(*place), INVALID_HANDLE_VALUE, window.Handle());
    ChainCallInterrupt interrupt(kRpc, place->port);
    const int result = rpc.SetRPCCode(place->chained ? 1 : 0);
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (!result) return host.Fail(kRpc, "the radio was not set (see the warnings above)");
    return 0;
}

// Runs a list of reads and writes in one command-mode session. All steps are converted to frames
// before Connect, so a bad code in the last step stops the job before the first one is sent.
int RpcParams(Host& host, const Words& words) {
    std::string error;
    std::vector<Step> steps;
    Words rest;
    if (!ParseSteps(words, {"slave", "rate"}, steps, rest, error)) return host.Fail(kRpc, error);
    auto args = ParseJobArgs(rest, {"slave", "rate"}, {"store", "direct"}, error);
    if (!args) return host.Fail(kRpc, error);
    if (args->positional.size() != 1) return host.Fail(kRpc, "params takes no further words");
    auto place = ParsePlace(host, *args, true, false, error);
    if (!place) return host.Fail(kRpc, error);
    struct Frame {
        Step::Kind kind;
        std::uint8_t code, value;
    };
    // May stay empty: the radio is then still taken into command mode, and --store alone goes
    // straight to Programming.
    std::vector<Frame> frames;
    for (const Step& s : steps) {
        unsigned long code = 0, value = 0;
        if (!ParseCode(s.what, 255, code))
            return host.Fail(kRpc, "a parameter code is 0-255 or 0x00-0xFF, not '" + s.what + "'");
        if (s.kind == Step::Set && !ParseCode(s.value, 255, value))
            return host.Fail(kRpc, "a parameter value is 0-255 or 0x00-0xFF, not '" + s.value + "'");
        // The casts lose nothing because ParseCode has limited both numbers to 255. For a Get step
        // the value is 0 and is not used.
        frames.push_back({s.kind, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(value)});
    }

    if (!host.Connect()) return 1;
    if (!AttachRadio<sim::RpcRadio>(host, *place, "rpc", {}, error)) return host.Fail(kRpc, error);
    Window window(host);
    // Channel and sensitivity are given as 0 because SetRPCCode is not called here; the parameters
    // are handled one at a time.
    CSetupRPC rpc(host.Options().language, host.MasterSettings(), 0, 0, SlaveSettings(*place), INVALID_HANDLE_VALUE,
                  window.Handle());
    ChainCallInterrupt interrupt(kRpc, place->port);
    // The host dialog's order: prepare, command mode, the parameters as given, store, close.
    if (!rpc.PrepareModemConnection(place->chained ? 1 : 0)) {
        window.Pump();
        rpc.CloseDaisy();
        return host.Fail(kRpc, "the radio cannot be reached");
    }
    window.Pump();
    if (!rpc.SetCommandMode()) {
        window.Pump();
        return host.Fail(kRpc, "the radio did not take command mode");
    }
    window.Pump();
    bool allOk = true;
    for (const Frame& f : frames) {
        if (InterruptScope::Requested()) break;  // the chain is closed below
        if (f.kind == Step::Get) {
            std::uint8_t value = 0;
            const bool ok = rpc.GetRPCParam(f.code, value);
            host.Out() << "get " << Hex(f.code) << ": " << (ok ? std::to_string(value) : std::string("failed"))
                       << std::endl;
            // A failed step does not end the loop. The remaining steps still run, and the failure
            // is remembered for the store decision and the exit status.
            allOk = allOk && ok;
        } else {
            const std::uint8_t held = rpc.SetRPCParam(f.code, f.value);
            // 0xFF is what a failure gives (its warning is shown above), unless 0xFF was written.
            const bool ok = held != 0xFF || f.value == 0xFF;
            host.Out() << "set " << Hex(f.code) << " " << int(f.value) << ": "
                       << (ok ? std::to_string(held) : std::string("failed")) << std::endl;
            allOk = allOk && ok;
        }
    }
    // Starts as true so that a run without --store is not counted as a failure.
    bool stored = true;
    if (args->Has("store") && !InterruptScope::Requested()) {
        // Programming is called only when every step succeeded, so a partly applied set of
        // parameters is not stored. Otherwise the job prints "not stored" and fails.
        stored = allOk && rpc.Programming();
        host.Out() << (stored ? "stored" : "not stored") << std::endl;
    }
    // Closed before the last Pump, so that texts posted during the closing are printed as well.
    rpc.CloseDaisy();
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (!allOk || !stored) return host.Fail(kRpc, "not every parameter was read or written (see the warnings above)");
    return 0;
}

// ---- spread --------------------------------------------------------------------------------------

const char kSpread[] = "spread";

/// A modem command text: printable characters only (the line end is the job's to add).
bool PrintableText(const std::string& text) {
    if (text.empty()) return false;
    // Read as unsigned so that bytes from 0x80 up count as large and pass; as signed characters
    // they could be negative and fall under the 0x20 limit. A carriage return or line feed is
    // refused, so one text cannot hold two commands.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

// The sub-job must be the first word; options may only follow it. All the words are passed on, and
// that is why SatelSet and SatelChannels expect one positional word. With no words, the empty text
// matches nothing and leads to the usage message.
int JobSatel(Host& host, const Words& words) {
    const std::string what = words.empty() ? "" : words[0];
    if (what == "table") {
        if (words.size() != 1) return host.Fail(kSatel, "table takes no further words");
        return SatelTable(host);
    }
    if (what == "set") return SatelSet(host, words);
    if (what == "channels") return SatelChannels(host, words);
    return host.Fail(kSatel, "say set, channels or table");
}

// Picks the sub-job by the first word in the same way as JobSatel.
int JobRpc(Host& host, const Words& words) {
    const std::string what = words.empty() ? "" : words[0];
    if (what == "set") return RpcSet(host, words);
    if (what == "params") return RpcParams(host, words);
    return host.Fail(kRpc, "say set or params");
}

// Has no sub-job word, so no positional word is allowed. The modem is reached through a receiver
// port only, and the steps run in the order given between SetModemConnection and
// ModemToOperationMode.
int JobSpread(Host& host, const Words& words) {
    std::string error;
    std::vector<Step> steps;
    Words rest;
    if (!ParseSteps(words, {"slave", "rate"}, steps, rest, error)) return host.Fail(kSpread, error);
    auto args = ParseJobArgs(rest, {"slave", "rate"}, {"info"}, error);
    if (!args) return host.Fail(kSpread, error);
    if (!args->positional.empty()) return host.Fail(kSpread, "takes options only");
    auto place = ParsePlace(host, *args, false, false, error);
    if (!place) return host.Fail(kSpread, error);
    // Runs parallel to steps: values[i] belongs to steps[i]. A Get step adds a 0 to keep the
    // indexes in line.
    std::vector<long> values;
    for (const Step& s : steps) {
        if (!PrintableText(s.what)) return host.Fail(kSpread, "a command text is printable characters");
        long value = 0;
        if (s.kind == Step::Set &&
            !ParseSigned(s.value, CSetupSpreadSpectrum::kMinValue, CSetupSpreadSpectrum::kMaxValue, value))
            return host.Fail(kSpread, "a value is -999 to 9999, not '" + s.value + "'");
        values.push_back(value);
    }

    if (!host.Connect()) return 1;
    if (!AttachRadio<sim::SpreadSpectrumModem>(host, *place, "spread", {}, error)) return host.Fail(kSpread, error);
    Window window(host);
    bool allOk = true;
    ChainCallInterrupt interrupt(kSpread, place->port);
    {
        CSetupSpreadSpectrum spread(host.Options().language, host.MasterSettings(), SlaveSettings(*place), false);
        // When this fails, the pending texts are printed first, and the return then destroys the
        // object as at the normal end of the block.
        if (!spread.SetModemConnection()) {
            window.Pump();
            return host.Fail(kSpread, "the modem cannot be reached");
        }
        for (std::size_t i = 0; i < steps.size() && !InterruptScope::Requested(); ++i) {
            const Step& s = steps[i];
            if (s.kind == Step::Get) {
                // The query goes out with the modem's line end.
                const int value = spread.GetSpreadMainParams((s.what + "\r\n").c_str());
                // A negative result counts as failure; 0 and above are printed as the parameter's
                // value.
                host.Out() << s.what << ": " << (value < 0 ? std::string("failed") : std::to_string(value))
                           << std::endl;
                allOk = allOk && value >= 0;
            } else {
                // Here the text is passed without a line end and the number separately, unlike the
                // query above.
                const bool ok = spread.SetSpreadMainParams(s.what.c_str(), static_cast<int>(values[i]));
                host.Out() << s.what << " " << values[i] << ": " << (ok ? "ok" : "failed") << std::endl;
                allOk = allOk && ok;
            }
        }
        if (args->Has("info") && !InterruptScope::Requested()) {
            const CStringW info = spread.GetSpreadInfo();
            host.Out() << "info: " << (info.GetLength() ? info.ToUtf8() : std::string("failed")) << std::endl;
            allOk = allOk && info.GetLength() > 0;
        }
        // Runs after failed steps and after an interrupt too, so the job does not end without
        // trying to take the modem out of its setup state. A failure here fails the whole job even
        // if every step succeeded.
        const bool operation = spread.ModemToOperationMode();
        host.Out() << (operation ? "back in operation mode" : "not back in operation mode") << std::endl;
        allOk = allOk && operation;
    }  // closes the chain
    // Placed after the block so that texts posted while the chain closes are printed too.
    window.Pump();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    if (!allOk) return host.Fail(kSpread, "not every exchange succeeded (see the warnings above)");
    return 0;
}

// Takes no place options, since this radio is always on the controller port. Exactly one of
// --channel and --get must be given.
int JobTotalStation(Host& host, const Words& words) {
    const char* job = "total-station";
    std::string error;
    auto args = ParseJobArgs(words, {"channel"}, {"get"}, error);
    if (!args) return host.Fail(job, error);
    if (!args->positional.empty() || args->Has("channel") == args->Has("get"))
        return host.Fail(job, "give --channel 0..20 or --get");
    // Stays 0 with --get and is still handed to the constructor, though that path only reads the
    // channel.
    unsigned long channel = 0;
    if (args->Has("channel") && !ParseUnsigned(args->Get("channel"), channel, 20))
        return host.Fail(job, "--channel takes 0 to 20, not '" + args->Get("channel") + "'");

    if (!host.Connect()) return 1;
    Place direct;
    if (!AttachRadio<sim::TotalStationRadio>(host, direct, "total-station", {}, error)) return host.Fail(job, error);
    Window window(host);
    CSetupTotalStationSS radio(host.Options().language, host.MasterSettings(), static_cast<std::uint8_t>(channel),
                               INVALID_HANDLE_VALUE, window.Handle());
    if (args->Has("get")) {
        std::uint8_t now = 0;
        // The channel is asked for only once Connect has succeeded; either failure gives the same
        // message.
        if (!radio.Connect() || !radio.GetChannel(now)) return host.Fail(job, "the channel was not read");
        host.Out() << "channel " << int(now) << std::endl;
        return 0;
    }
    if (!radio.SetTotalStationSS()) return host.Fail(job, "the radio was not set (see the warnings above)");
    return 0;
}

}  // namespace periphery_cli
