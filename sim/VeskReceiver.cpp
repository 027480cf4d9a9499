/*
 * Turns command lines arriving on a simulated receiver port into parameter changes and framed
 * replies, and passes or counts the bytes that arrive as data. OnCommand gives a line to the
 * session branch first, cuts off the identifier, lets Execute carry out the verb and frames the
 * outcome. Execute works on the receiver's own parameter table through Set, or hands the path to
 * the firmware object when that owns it. OnData reads the same table: a port's input mode, echo
 * target and eoff text decide what becomes of a byte. A rate change on the commanding port waits
 * until its reply is out.
 */
#include "sim/VeskReceiver.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace sim {

namespace {

// The wire format, in one place.
constexpr char kReplyOk[] = "RE";
constexpr char kReplyError[] = "ER";
constexpr char kLineEnd[] = "\r\n";
constexpr char kSerialPrefix[] = "/dev/ser/";
constexpr char kNullDevice[] = "/dev/null";
constexpr char kCurrentTerm[] = "/cur/term";
constexpr char kParRoot[] = "/par/";
constexpr char kPortPrefix[] = "/par/dev/ser/";
constexpr char kCurTermPrefix[] = "/par/cur/term/";
constexpr char kCurTermShortPrefix[] = "cur/term/";
constexpr char kPowerSwitch[] = "/par/pwr/switch";
constexpr char kPowerSlots[] = "/par/pwr/slots";
// Paths without their leading "/par" ("dev/ser/c/rtscts") and devices without their leading "/"
// ("dm,dev/ser/c") are taken as well.
constexpr char kRelativePortPrefix[] = "dev/ser/";

constexpr char kErrUnknownCommand[] = "unknown command";
constexpr char kErrUnknownPath[] = "unknown parameter";
constexpr char kErrBadValue[] = "invalid value";
constexpr char kErrSyntax[] = "syntax error";

const char* const kPortLetters[] = {"a", "b", "c", "d"};
const std::set<std::string, std::less<>> kInputModes = {"cmd", "echo", "rtcm", "rtcm3", "cmr", "vbf", "none"};
const std::set<std::uint32_t> kRates = {300,   600,   1200,  2400,   4800,   9600,   14400,  19200,
                                        28800, 38400, 57600, 115200, 230400, 460800, 921600};

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

/// "RE", the length of what follows in three hex digits, the identifier and the value, CR LF.
std::string Frame(const char* kind, const std::string& body) {
    char digits[8];
    // The length counts identifier and value but not the closing CR LF: "%%" with "115200" is 8
    // bytes, so the frame is "RE008%%115200". A body over 4095 bytes is still sent whole, with FFF
    // as its length, because the field has room for three digits.
    std::snprintf(digits, sizeof digits, "%03X", static_cast<unsigned>(std::min<std::size_t>(body.size(), 0xFFF)));
    return kind + std::string(digits) + body + kLineEnd;
}

bool ParseRate(std::string_view text, std::uint32_t& rate) {
    // Seven digits at most keep the sum far below the 32-bit limit, so the loop needs no overflow
    // check.
    if (text.empty() || text.size() > 7) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + std::uint32_t(c - '0');
    }
    // A number outside the table is refused and leaves rate untouched. Leading zeros pass
    // ("0009600" gives 9600), which is why Set stores the parsed number and not the text it was
    // sent.
    if (kRates.count(value) == 0) return false;
    rate = value;
    return true;
}

}  // namespace

// Builds the parameter table and the ports together. The number of power outputs is held to 1 to
// 16, so the switch list has at least one entry.
VeskReceiver::VeskReceiver(BenchCore& core, const Options& options)
    : Receiver(core, options.name),
      m_powerOutputs(std::clamp(options.powerOutputs, 1, 16)),
      m_firmware(std::make_unique<VeskFirmware>(core)) {
    for (const char* letter : kPortLetters) {
        auto it = options.portRates.find(letter);
        // A rate given for this port letter wins over the common one. Neither is checked against
        // kRates; that check is made for rates that arrive by a set.
        const std::uint32_t rate = it != options.portRates.end() ? it->second : options.rate;
        qiv_platform::LineConfig config;
        config.baudRate = rate;
        AddPort(letter, config);
        const std::string base = std::string(kPortPrefix) + letter + "/";
        m_params[base + "rate"] = {std::to_string(rate), Kind::Rate};
        m_params[base + "imode"] = {"cmd", Kind::InputMode};
        m_params[base + "echo"] = {kNullDevice, Kind::Echo};
        m_params[base + "ewrap"] = {"on", Kind::OnOff};
        m_params[base + "rtscts"] = {"off", Kind::OnOff};
        m_params[base + "eoff"] = {"", Kind::Text};
        // These pointers lead into m_params, so its entries must stay in place and must not be
        // erased. The order of the three has to match the values of PortSetting, and the order of
        // the ports that of Ports(), because Setting finds an entry by both positions.
        m_portSettings.push_back({&m_params[base + "imode"], &m_params[base + "echo"], &m_params[base + "eoff"]});
    }
    // The firmware's own output (the caster's table, NMEA sentences) leaves by the receiver's ports.
    m_firmware->SetOutput([this](const std::string& name, const std::string& text) {
        if (RxPort* port = FindPort(name)) SendNow(*port, text);
    });
    std::string outputs = "{";
    // Every output starts switched off; three outputs give "{n,n,n}". Set overwrites single
    // letters in this string, so its layout must stay one letter, one comma.
    for (int i = 0; i < m_powerOutputs; ++i) outputs += i == 0 ? "n" : ",n";
    m_params[kPowerSwitch] = {outputs + "}", Kind::Switch};
    m_params[kPowerSlots] = {"off", Kind::OnOff};
}

std::optional<std::string> VeskReceiver::Parameter(std::string_view path) const {
    BenchLock lock(m_core.mutex);
    auto it = m_params.find(path);
    // A path missing from the receiver's own table is asked of the firmware while the bench lock
    // is held. The firmware's accessor takes that lock too, so a thread must be able to take it
    // twice.
    if (it == m_params.end()) return m_firmware->Parameter(path);
    return it->second.value;
}

// Does what a set command arriving on fromPort would do, "cur/term" paths included, but without a
// reply. With no reply to wait for, a new rate for fromPort itself is applied at once. False means
// an unknown port or a refused set.
bool VeskReceiver::SetParameter(std::string_view path, std::string_view value, std::string_view fromPort) {
    BenchLock lock(m_core.mutex);
    RxPort* port = FindPort(fromPort);
    if (port == nullptr) return false;
    std::uint32_t rerate = 0;
    if (Set(*port, std::string(path), std::string(value), rerate) != Status::Ok) return false;
    if (rerate != 0) ApplyRate(*port, rerate);
    return true;
}

// Counts the bytes OnData took outside echo mode; passed-through bytes are not included. A port
// that has counted nothing, or does not exist, gives 0.
std::uint64_t VeskReceiver::DataBytes(std::string_view port) const {
    BenchLock lock(m_core.mutex);
    auto it = m_dataBytes.find(std::string(port));
    return it != m_dataBytes.end() ? it->second : 0;
}

// Gives write access although the method is const, since the entry is reached through a stored
// pointer; OnData uses this to change the echo target.
VeskReceiver::Param& VeskReceiver::Setting(const RxPort& port, PortSetting setting) const {
    const auto& ports = Ports();
    std::size_t i = 0;
    while (ports[i].get() != &port) ++i;  // the port is always one of the receiver's
    return *m_portSettings[i][static_cast<std::size_t>(setting)];
}

bool VeskReceiver::InCommandMode(const RxPort& port) const {
    const std::string& mode = Setting(port, PortSetting::InputMode).value;
    // A port in echo mode with nowhere to pass its input to keeps listening for commands; this is
    // how the controller's own port takes the command that names its destination.
    return mode == "cmd" || (mode == "echo" && Setting(port, PortSetting::Echo).value == kNullDevice);
}

// Brings the accepted spellings of a path to the full one that keys m_params. On port c,
// "/par/cur/term/rate", "cur/term/rate" and "dev/ser/c/rate" all become "/par/dev/ser/c/rate".
std::string VeskReceiver::Normalize(const std::string& path, const RxPort& current) const {
    const std::string own = std::string(kPortPrefix) + current.Name() + "/";
    if (StartsWith(path, kCurTermPrefix)) return own + path.substr(sizeof kCurTermPrefix - 1);
    // Has to come before the general rule for relative paths, which would turn "cur/term/rate"
    // into "/par/cur/term/rate", a key the table does not hold.
    if (StartsWith(path, kCurTermShortPrefix)) return own + path.substr(sizeof kCurTermShortPrefix - 1);
    // A parameter path without its leading "/" is taken under "/par/" ("dev/ser/c/imode").
    if (!path.empty() && path.front() != '/') return std::string(kParRoot) + path;
    return path;
}

// Null means that the path is no serial device or names a port the receiver lacks; Execute answers
// both as a bad value.
VeskReceiver::RxPort* VeskReceiver::PortFromDevicePath(std::string_view path, RxPort& current) {
    if (path == kCurrentTerm) return &current;
    if (StartsWith(path, kRelativePortPrefix)) return FindPort(path.substr(sizeof kRelativePortPrefix - 1));
    if (!StartsWith(path, kSerialPrefix)) return nullptr;
    return FindPort(path.substr(sizeof kSerialPrefix - 1));
}

void VeskReceiver::ApplyRate(RxPort& port, std::uint32_t rate) {
    // Starts from the port's present settings so that a rate change keeps its RTS/CTS flow
    // control.
    qiv_platform::LineConfig config = port.Config();
    config.baudRate = rate;
    port.SetConfig(config);
}

// Checks a value before storing it, so a refused set leaves the parameter as it was. It reports a
// new rate for the commanding port through rerateCurrent, which the caller must apply; otherwise
// print would show a rate the line does not have.
VeskReceiver::Status VeskReceiver::Set(RxPort& current, const std::string& rawPath, std::string value,
                                       std::uint32_t& rerateCurrent) {
    const std::string path = Normalize(rawPath, current);
    // The firmware gets the value with its quotes still on and takes them off itself.
    if (VeskFirmware::Owns(path)) return FromFirmware(m_firmware->Set(path, std::move(value)).status);
    auto it = m_params.find(path);
    if (it == m_params.end()) return Status::UnknownPath;
    // A pair of quotes alone becomes the empty value, which for eoff switches the search for the
    // end text off.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    Param& param = it->second;

    // Which port a port setting belongs to ("/par/dev/ser/c/rate" -> c).
    RxPort* owner = nullptr;
    if (StartsWith(path, kPortPrefix)) {
        // One letter is enough because the ports are named "a" to "d". Owner stays null for the
        // power parameters, so the cases below test it before touching a port.
        owner = FindPort(path.substr(sizeof kPortPrefix - 1, 1));
    }

    switch (param.kind) {
        case Kind::Rate: {
            std::uint32_t rate = 0;
            if (!ParseRate(value, rate)) return Status::BadValue;
            param.value = std::to_string(rate);
            // The port a command arrived on answers at its old rate and switches afterwards.
            if (owner == &current) {
                rerateCurrent = rate;
            } else if (owner != nullptr) {
                ApplyRate(*owner, rate);
            }
            return Status::Ok;
        }
        case Kind::InputMode:
            if (kInputModes.count(value) == 0) return Status::BadValue;
            if (owner != nullptr && param.value != value) {
                if (owner != &current) owner->ResetLine();
                // A partly matched eoff text from the old mode must not be completed by bytes that
                // arrive in the new one. Setting the mode the port already has keeps the window.
                m_eoffWindow.erase(owner->Name());
            }
            param.value = value;
            return Status::Ok;
        case Kind::Echo: {
            // The alias is resolved when it is set: sent on port a, "/cur/term" is stored as
            // "/dev/ser/a" and still means port a when another port reads or uses it.
            if (value == kCurrentTerm) value = std::string(kSerialPrefix) + current.Name();
            if (value != kNullDevice && (!StartsWith(value, kSerialPrefix) ||
                                         FindPort(std::string_view(value).substr(sizeof kSerialPrefix - 1)) == nullptr)) {
                return Status::BadValue;
            }
            param.value = value;
            m_eoffWindow.erase(owner != nullptr ? owner->Name() : std::string());
            return Status::Ok;
        }
        case Kind::OnOff:
            if (value != "on" && value != "off") return Status::BadValue;
            param.value = value;
            // Among the on/off parameters this one alone reaches the line. It takes effect at
            // once, even on the port the command came from, unlike a rate.
            if (owner != nullptr && path.size() > 7 && path.compare(path.size() - 7, 7, "/rtscts") == 0) {
                qiv_platform::LineConfig config = owner->Config();
                config.rtsCtsFlow = value == "on";
                owner->SetConfig(config);
            }
            return Status::Ok;
        case Kind::Text:
            // The limit applies after the quotes are gone. For eoff it also bounds the window
            // OnData keeps for the port.
            if (value.size() > 64) return Status::BadValue;
            param.value = value;
            return Status::Ok;
        case Kind::Switch: {
            // A brace list of y and n, one per output from the first; outputs not named keep their state.
            if (value.size() < 3 || value.front() != '{' || value.back() != '}') return Status::BadValue;
            std::vector<char> states;
            const std::string inner = value.substr(1, value.size() - 2);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                if (i % 2 == 1) {
                    if (inner[i] != ',') return Status::BadValue;
                    continue;
                }
                if (inner[i] != 'y' && inner[i] != 'n') return Status::BadValue;
                states.push_back(inner[i]);
            }
            // An even length means a trailing comma, as in "{y,}". The letters are written after
            // this last check, so a bad list changes no output.
            if (inner.size() % 2 == 0 || states.size() > static_cast<std::size_t>(m_powerOutputs)) {
                return Status::BadValue;
            }
            std::string& current_list = param.value;  // "{y,n,n}": state i at 1 + 2i
            // With "{n,n,n}" stored, "{y,y}" writes positions 1 and 3 and gives "{y,y,n}".
            for (std::size_t i = 0; i < states.size(); ++i) current_list[1 + 2 * i] = states[i];
            return Status::Ok;
        }
    }
    return Status::BadValue;
}

VeskReceiver::Status VeskReceiver::FromFirmware(VeskFirmware::Status status) {
    switch (status) {
        case VeskFirmware::Status::Ok: return Status::Ok;
        case VeskFirmware::Status::UnknownPath: return Status::UnknownPath;
        case VeskFirmware::Status::BadValue: return Status::BadValue;
    }
    return Status::BadValue;
}

// Carries out one command, its identifier already removed, and sends no reply itself. What has to
// wait for the reply, a new rate or follow-up work, is handed back in the Outcome for OnCommand to
// run.
VeskReceiver::Outcome VeskReceiver::Execute(RxPort& port, const std::string& command) {
    Outcome out;
    const std::size_t comma = command.find(',');
    const std::string verb = command.substr(0, comma);
    const std::string args = comma == std::string::npos ? std::string() : command.substr(comma + 1);
    const bool hasArgs = comma != std::string::npos;

    if (verb.empty() && !hasArgs) return out;  // an identifier alone: the receiver is there
    if (verb == "set") {
        const std::size_t split = args.find(',');
        if (split == std::string::npos) {
            out.status = Status::Syntax;
            return out;
        }
        // Just the first comma splits, so a value may hold commas: "/par/pwr/switch,{y,n}" gives
        // the path and "{y,n}".
        out.status = Set(port, args.substr(0, split), args.substr(split + 1), out.rerateTo);
        return out;
    }
    if (verb == "print") {
        out.isPrint = true;
        if (args == kCurrentTerm) {
            out.value = std::string(kSerialPrefix) + port.Name();
            return out;
        }
        const std::string path = Normalize(args, port);
        if (VeskFirmware::Owns(path)) {
            // Not a plain read: a print can move a modem's state word on, so it must be called
            // once per command. The port name tells the firmware where to send a table it fetches.
            VeskFirmware::Result r = m_firmware->Print(path, port.Name());
            out.status = FromFirmware(r.status);
            out.value = std::move(r.value);
            out.afterReply = std::move(r.afterReply);
            return out;
        }
        auto it = m_params.find(path);
        if (it == m_params.end()) {
            out.status = Status::UnknownPath;
            return out;
        }
        out.value = it->second.value;
        return out;
    }
    if (verb == "dm" || verb == "em") {
        // "dm" / "em" alone: the current port; "dm,/dev/ser/x" and "em,/dev/ser/x,<what>": port x.
        RxPort* target = &port;
        if (hasArgs) {
            target = PortFromDevicePath(std::string_view(args).substr(0, args.find(',')), port);
            if (target == nullptr) {
                out.status = Status::BadValue;
                return out;
            }
        }
        if (verb == "dm") {
            StopPeriodic(*target);
        } else {
            ResumePeriodicMessage(*target);
        }
        const std::size_t what = args.find(',');
        // The base class handles the periodic output and the firmware keeps its own list of
        // messages, so both are told. For "em,/dev/ser/c,/msg/nmea/GGA:5" the firmware gets port
        // "c" and "/msg/nmea/GGA:5"; without a second part it gets an empty text.
        m_firmware->NoteMessages(target->Name(), verb == "em", what == std::string::npos ? "" : args.substr(what + 1));
        return out;
    }
    if (verb == "out") {
        // "out,/dev/ser/x,WHAT": one message out of port x now.
        const std::size_t what = args.find(',');
        RxPort* target = hasArgs ? PortFromDevicePath(std::string_view(args).substr(0, what), port) : nullptr;
        // The test for a missing comma must come before Output: npos + 1 wraps to 0, and the
        // device path would be passed as the message.
        if (target == nullptr || what == std::string::npos || !m_firmware->Output(target->Name(), args.substr(what + 1)))
            out.status = Status::BadValue;
        return out;
    }
    out.status = Status::UnknownCommand;
    return out;
}

void VeskReceiver::OnCommand(RxPort& port, const std::string& received, std::uint64_t atUs) {
    // Checksums and the session tree are the session branch's (VeskSessions.cpp).
    VeskSessions::Handling session = m_sessions.Take(received);
    if (session.handled) {
        // A reply in several pieces is timed from the arrival of the command, each piece by its
        // own delay.
        for (auto& piece : session.reply) Reply(port, std::move(piece.text), SatAdd(atUs, piece.delayUs));
        return;
    }
    const std::string& line = session.line;
    // An identifier between percent signs at the start asks for a reply; a line without one is
    // carried out silently.
    std::string id;
    std::string command = line;
    bool hasId = false;
    if (line.front() == '%') {
        // The identifier keeps both percent signs: "%7%print,/cur/term" gives "%7%" and
        // "print,/cur/term". Without a closing sign the whole line is taken as the command, which
        // matches no verb and gets no answer.
        const std::size_t close = line.find('%', 1);
        if (close != std::string::npos) {
            hasId = true;
            id = line.substr(0, close + 1);
            command = line.substr(close + 1);
        }
    }
    Outcome out = Execute(port, command);
    RxPort* p = &port;
    const std::uint32_t rerate = out.rerateTo;
    // Errors are dropped here as well, but the rate change and the follow-up work still happen, at
    // once because no reply precedes them.
    if (!hasId) {
        if (rerate != 0) ApplyRate(port, rerate);
        if (out.afterReply) out.afterReply();
        return;
    }
    std::string text;
    switch (out.status) {
        case Status::Ok: {
            std::string body = id + out.value;
            text = Frame(kReplyOk, body);
            const std::size_t huge = CurrentKnobs().hugeReplyBytes;
            // Spaces between identifier and value bring the whole frame, CR LF included, to
            // hugeReplyBytes. A 12-byte "RE005%%cmd" frame with 100 asked for gets 88 spaces.
            // Failed prints are not padded.
            if (out.isPrint && huge > text.size()) {
                body = id + std::string(huge - text.size(), ' ') + out.value;
                text = Frame(kReplyOk, body);
            }
            break;
        }
        case Status::UnknownCommand: text = Frame(kReplyError, id + kErrUnknownCommand); break;
        case Status::UnknownPath: text = Frame(kReplyError, id + kErrUnknownPath); break;
        case Status::BadValue: text = Frame(kReplyError, id + kErrBadValue); break;
        case Status::Syntax: text = Frame(kReplyError, id + kErrSyntax); break;
    }
    std::function<void()> after;
    if (rerate != 0 || out.afterReply)
        after = [this, p, rerate, work = std::move(out.afterReply)] {
            if (rerate != 0) ApplyRate(*p, rerate);
            if (work) work();
        };
    Reply(port, std::move(text), atUs, std::move(after));
}

// Takes one byte that is not command input. Outside echo mode it is counted and dropped.
void VeskReceiver::OnData(RxPort& port, const Arrival& arrival) {
    const std::string& mode = Setting(port, PortSetting::InputMode).value;
    if (mode != "echo") {
        ++m_dataBytes[port.Name()];
        return;
    }
    // Pass-through: the byte goes out of the destination port at that port's settings.
    const std::string& echo = Setting(port, PortSetting::Echo).value;
    if (StartsWith(echo, kSerialPrefix)) {
        if (RxPort* dest = FindPort(std::string_view(echo).substr(sizeof kSerialPrefix - 1))) {
            // The byte is forwarded before the eoff check, so the end text itself also reaches the
            // destination.
            const char byte = static_cast<char>(arrival.byte);
            dest->Send(std::string_view(&byte, 1));
        }
    }
    // The port's eoff text in the stream ends the pass-through: the port's echo goes to /dev/null,
    // its input mode stays "echo", and with nowhere to pass its input to it parses commands again.
    const std::string& eoff = Setting(port, PortSetting::Eoff).value;
    if (eoff.empty()) return;
    std::string& window = m_eoffWindow[port.Name()];
    window.push_back(static_cast<char>(arrival.byte));
    // Keeps the latest bytes, as many as eoff has, so the text is found wherever it starts: with
    // eoff "+++", the input "a+++" leaves "+++" in the window and matches.
    if (window.size() > eoff.size()) window.erase(0, window.size() - eoff.size());
    if (window == eoff) {
        window.clear();
        Setting(port, PortSetting::Echo).value = kNullDevice;
        port.ResetLine();
    }
}

}  // namespace sim
