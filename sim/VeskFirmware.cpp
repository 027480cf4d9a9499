// The networking branches of the simulated Vesk receiver's parameter tree (see VeskFirmware.h).
#include "sim/VeskFirmware.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// The branches, as the receiver names them.
constexpr std::string_view kModemBranch = "/par/modem/";
constexpr std::string_view kNtripBranch = "/par/ntrip/";
constexpr std::string_view kPppBranch = "/par/ppp/";
constexpr std::string_view kMobileBranch = "/par/mobile/";
constexpr std::string_view kNmeaBranch = "/par/nmea/";
constexpr std::string_view kInternalModemBranch = "/par/dev/modem/";
constexpr char kNtripMode[] = "/par/ntrip/mode";
constexpr char kMobileMode[] = "/par/mobile/mode";
constexpr char kSerialPrefix[] = "/dev/ser/";
constexpr char kTcpPrefix[] = "/dev/tcp/";

// The NTRIP client's table fetch and the NMEA messages it sends.
constexpr char kCasterTable[] = "/par/ntrip/caster/table";
constexpr char kCasterAddress[] = "/par/ntrip/caster/addr";
constexpr char kCasterPort[] = "/par/ntrip/caster/port";
constexpr char kTableRequest[] =
    "GET / HTTP/1.0\r\nUser-Agent: NTRIP VeskReceiver/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
constexpr char kUnableToConnect[] = "{22,Unable to connect}\r\n";
constexpr char kGroupOpen[] = "RE";
constexpr char kGroupTag[] = "%%\n";
// The three-digit hex count also covers the three bytes of kGroupTag, so the largest piece is 4092
// bytes: 4092 + 3 = 4095 = FFF.
constexpr std::size_t kMaxGroupBytes = 0xFFF - 3;
constexpr char kGgaMessage[] = "/msg/nmea/GGA";
constexpr char kGgaRatePrefix[] = "/msg/nmea/GGA:";
constexpr unsigned long kMaxGgaSeconds = 3600;

// Modem state words.
constexpr char kOff[] = "off";
constexpr char kDetect[] = "detect";
constexpr char kDetected[] = "detected";
constexpr char kRegistration[] = "registration";
constexpr char kReady[] = "ready";
constexpr char kDialling[] = "dialling";
constexpr char kConnect[] = "connect";
constexpr char kDiscon[] = "discon";
constexpr char kErr[] = "err";

const char* const kPortLetters[] = {"a", "b", "c", "d"};
const std::set<std::string> kModemModes = {"off", "on", "master", "slave", "gsm", "gprs", "cdma", "dialup", "csd"};
const std::set<std::string> kModemModels = {"satel", "arwest", "qiv"};
const std::set<std::uint32_t> kRates = {300,   600,   1200,  2400,   4800,   9600,   14400,  19200,
                                        28800, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr std::size_t kMaxText = 255;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Signs, spaces and empty text fail. Nine digits at most fit an unsigned long even where it has 32
// bits, so callers can pass the text to std::stoul without an exception.
bool IsNumber(const std::string& text, std::size_t maxDigits = 9) {
    return !text.empty() && text.size() <= maxDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass whatever follows the path prefix, so "/dev/ser/" and "/dev/ser/ab" both fail on the
// length.
bool IsPort(std::string_view letter) {
    return letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'd';
}

}  // namespace

// Every GGA that goes out, single or periodic, carries this same fixed sentence.
const char* const VeskFirmware::kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

VeskFirmware::VeskFirmware(BenchCore& core) : m_core(core) {
    // The tree is complete once the constructor ends: Set and Print look paths up without adding
    // them, so a path missing here is answered as unknown.
    auto add = [this](std::string path, std::string value, Kind kind, std::set<std::string> words = {}) {
        m_params[std::move(path)] = {std::move(value), kind, std::move(words)};
    };
    for (const char* letter : kPortLetters) {
        const std::string base = std::string(kModemBranch) + letter + "/";
        add(base + "mode", kOff, Kind::ModemMode);
        add(base + "state", kOff, Kind::StateWord);
        add(base + "err", "", Kind::ErrorText);
        add(base + "pin", "", Kind::Text);
        add(base + "dial", "", Kind::Text);
        add(base + "model", "", Kind::Word, kModemModels);
        // Creates the modem's record up front, so the const Parameter, which can only search,
        // finds it.
        m_modems[letter];
    }
    add("/par/ntrip/mode", kOff, Kind::OnOff);
    add("/par/ntrip/debug", kOff, Kind::OnOff);
    add("/par/ntrip/caster/addr", "", Kind::Text);
    add("/par/ntrip/caster/port", "2101", Kind::Number);
    add("/par/ntrip/caster/user", "", Kind::Text);
    add("/par/ntrip/caster/passwd", "", Kind::Text);
    add("/par/ntrip/caster/mountpt", "", Kind::Text);
    add("/par/ntrip/caster/nmea", "0", Kind::Number);
    add("/par/ntrip/data/port", "/dev/ser/d", Kind::SerialPath);

    add("/par/ppp/modem", "", Kind::Word, kModemModels);
    add("/par/ppp/xt", kOff, Kind::OnOff);
    add("/par/ppp/debug", kOff, Kind::OnOff);
    add("/par/ppp/speed", "115200", Kind::Rate);
    add("/par/ppp/ping", "0", Kind::Number);
    add("/par/ppp/idle", "0", Kind::Number);
    for (const char* bearer : {"gprs", "cdma", "dialup"}) {
        const std::string base = std::string(kPppBranch) + bearer + "/";
        add(base + "dial", "", Kind::Text);
        add(base + "user", "", Kind::Text);
        add(base + "passwd", "", Kind::Text);
    }
    add("/par/ppp/gprs/pdp/apn", "", Kind::Text);
    add("/par/ppp/dialup/init", "", Kind::Text);

    add("/par/mobile/mode", kOff, Kind::OnOff);
    add("/par/mobile/service", "ip", Kind::Word, {"ip", "base", "rover"});
    add("/par/mobile/ip/addr", "", Kind::Text);
    add("/par/mobile/ip/port", "0", Kind::Number);
    add("/par/mobile/ip/gga", "0", Kind::Number);
    add("/par/mobile/data/port", "/dev/ser/d", Kind::DataPath);
    add("/par/mobile/rover/base", "", Kind::Text);
    add("/par/mobile/rover/port", "0", Kind::Number);
    add("/par/mobile/rover/passwd", "", Kind::Text);

    add("/par/nmea/id1", "", Kind::Text);
    add("/par/nmea/id2", "", Kind::Text);

    add("/par/dev/modem/a/type", "off", Kind::Word, {"ssout", "fhout", "ssin", "fhin", "off"});
    add("/par/dev/modem/a/pwr", "low", Kind::Word, {"high", "low"});
    add("/par/dev/modem/a/ant", "int", Kind::Word, {"int", "ext"});
}

// Goes by prefix alone. A path that does not exist, or whose branch a knob hides, is still owned,
// and it is Set or Print that answers UnknownPath.
bool VeskFirmware::Owns(std::string_view path) {
    for (std::string_view branch : {kModemBranch, kNtripBranch, kPppBranch, kMobileBranch, kNmeaBranch, kInternalModemBranch}) {
        if (StartsWith(path, branch)) return true;
    }
    return false;
}

// Hiding a branch does not erase it: the values are kept and come back when the knob is cleared.
// Parameter does not ask here, so it can read them in the meantime.
bool VeskFirmware::FamilyMissing(std::string_view path) const {
    return (m_knobs.noNtrip && StartsWith(path, kNtripBranch)) || (m_knobs.noPpp && StartsWith(path, kPppBranch)) ||
           (m_knobs.noInternalModem && StartsWith(path, kInternalModemBranch));
}

// A port letter not seen before gets a fresh default modem.
VeskFirmware::Modem& VeskFirmware::ModemOf(const std::string& port) { return m_modems[port]; }

// Existence is settled first, then refusal by knob, then the value by its kind. The value is
// stored only after all checks pass, so a BadValue answer leaves the parameter as it was. Takes no
// lock itself, like Print, NoteMessages and Output.
VeskFirmware::Result VeskFirmware::Set(const std::string& path, std::string value) {
    if (FamilyMissing(path)) return {Status::UnknownPath, {}};
    auto it = m_params.find(path);
    if (it == m_params.end()) return {Status::UnknownPath, {}};
    if (m_knobs.refusedPaths.count(path)) return {Status::BadValue, {}};
    // Strips one pair of quotes, so "" in quotes alone means an empty value, while a single quote
    // character is kept. The length limit for text applies to what is left.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    Param& param = it->second;
    const auto bad = Result{Status::BadValue, {}};
    switch (param.kind) {
        case Kind::OnOff:
            if (value != "on" && value != "off") return bad;
            // The knobs refuse only "on"; switching off still works.
            if (value == "on" && ((path == kNtripMode && m_knobs.refuseNtripOn) ||
                                  (path == kMobileMode && m_knobs.refuseMobileOn)))
                return bad;
            break;
        case Kind::Number:
            if (!IsNumber(value)) return bad;
            break;
        case Kind::Rate:
            // IsNumber has to come first, since std::stoul would throw on text that is no number.
            // The text is stored as typed, so "09600" is accepted as 9600 but reads back with its
            // zero.
            if (!IsNumber(value, 7) || kRates.count(static_cast<std::uint32_t>(std::stoul(value))) == 0) return bad;
            break;
        case Kind::Text:
            if (value.size() > kMaxText) return bad;
            break;
        case Kind::Word:
            if (param.words.count(value) == 0) return bad;
            break;
        case Kind::SerialPath:
            // sizeof counts the terminating zero, hence the - 1. The prefix test must come first,
            // because substr throws when the start lies beyond the end of a shorter value.
            if (!StartsWith(value, kSerialPrefix) || !IsPort(std::string_view(value).substr(sizeof kSerialPrefix - 1)))
                return bad;
            break;
        case Kind::DataPath: {
            const bool serial =
                StartsWith(value, kSerialPrefix) && IsPort(std::string_view(value).substr(sizeof kSerialPrefix - 1));
            const bool tcp = StartsWith(value, kTcpPrefix) && IsPort(std::string_view(value).substr(sizeof kTcpPrefix - 1));
            if (!serial && !tcp) return bad;
            break;
        }
        case Kind::ModemMode:
            // Checked before the modem is touched, so an unknown mode does not disturb a walk in
            // progress.
            if (kModemModes.count(value) == 0) return bad;
            // "/par/modem/" + letter + "/mode"
            ChangeModemMode(path.substr(kModemBranch.size(), 1), value);
            break;
        case Kind::StateWord:
        case Kind::ErrorText:
            return bad;  // read only
    }
    // For a modem mode this changes at once, while the state word only follows as it is polled.
    param.value = value;
    return {};
}

// Queues the state words the modem will pass through. Print hands out one per read of the state,
// so progress is measured in polls and not in clock time.
void VeskFirmware::ChangeModemMode(const std::string& port, const std::string& mode) {
    Modem& modem = ModemOf(port);
    // The rest of an earlier walk is dropped, but modem.word stays: it tells below whether there
    // is a call to hang up, and Parameter shows it until the next poll.
    modem.walk.clear();
    modem.stuck = false;
    if (mode == kOff) {
        const bool connected = modem.word == kConnect || modem.word == kDialling || modem.word == kDiscon;
        if (!connected) {
            modem.word = kOff;
            return;
        }
        // A negative count means the hang-up never completes: the state reads "discon" until
        // another mode is set or SetModemState is called. The word itself is kept, so a later
        // "off" still sees a connected modem.
        if (m_knobs.disconPolls < 0) {
            modem.stuck = true;
            return;
        }
        // With disconPolls 2 the next reads give "discon", "discon", "off"; with 0 the very next
        // read gives "off".
        for (int i = 0; i < m_knobs.disconPolls; ++i) modem.walk.push_back(kDiscon);
        modem.walk.push_back(kOff);
        return;
    }
    modem.walk = {kDetect, kDetected, kRegistration, kReady};
    // A master with an empty dial parameter has nobody to call and stops at "ready", as do modes
    // like "slave" and "gsm".
    const bool dialling = mode == "master" && !m_params[std::string(kModemBranch) + port + "/dial"].value.empty();
    if (dialling) {
        modem.walk.push_back(kDialling);
        modem.walk.push_back(kConnect);
    } else if (mode == "gprs" || mode == "cdma" || mode == "dialup") {
        modem.walk.push_back(kConnect);  // the PPP session's call
    }
}

VeskFirmware::Result VeskFirmware::Print(const std::string& path, const std::string& fromPort) {
    if (FamilyMissing(path)) return {Status::UnknownPath, {}};
    // Must come before the lookup: the table is not a stored parameter and would be answered as
    // unknown.
    if (path == kCasterTable) {
        // Answered at once with no value; the table follows the answer.
        Result r;
        // The port is captured by value because this runs after Print has returned, when the
        // reference may be gone.
        r.afterReply = [this, fromPort] { FetchTable(fromPort); };
        return r;
    }
    auto it = m_params.find(path);
    if (it == m_params.end()) return {Status::UnknownPath, {}};
    Param& param = it->second;
    // "/par/modem/b/state" gives "b"; paths of other branches give an empty string, which the code
    // below does not use.
    const std::string port = StartsWith(path, kModemBranch) ? path.substr(kModemBranch.size(), 1) : std::string();
    if (param.kind == Kind::StateWord) {
        Modem& modem = ModemOf(port);
        // Tested before the walk is touched, so polls during an error use up no words and the walk
        // resumes where it was once the knob is cleared.
        if (m_knobs.modemError) return {Status::Ok, kErr};
        if (modem.stuck) return {Status::Ok, kDiscon};
        // After mode "gprs" five reads give "detect", "detected", "registration", "ready" and
        // "connect". With the queue empty, further reads repeat the last word.
        if (!modem.walk.empty()) {
            modem.word = modem.walk.front();
            modem.walk.pop_front();
        }
        return {Status::Ok, modem.word};
    }
    if (param.kind == Kind::ErrorText) return {Status::Ok, m_knobs.modemError ? m_knobs.errorText : std::string()};
    return {Status::Ok, param.value};
}

void VeskFirmware::NoteMessages(const std::string& port, bool on, const std::string& what) {
    std::vector<std::string>& list = m_messages[port];
    if (!on) {
        // Switching off ignores what and clears the port's whole list.
        list.clear();
        ++m_ggaGeneration[port];  // the periodic GGA stops
        return;
    }
    // A repeated message is listed once, but a repeated GGA rate still restarts its timer below.
    if (!what.empty() && std::find(list.begin(), list.end(), what) == list.end()) list.push_back(what);
    if (what.rfind(kGgaRatePrefix, 0) == 0) {
        const std::string seconds = what.substr(sizeof kGgaRatePrefix - 1);
        // A rate such as "0", "3601" or "1.5" stays in the list but starts nothing, and a timer
        // already running keeps its old period.
        if (!IsNumber(seconds, 4) || std::stoul(seconds) == 0 || std::stoul(seconds) > kMaxGgaSeconds) return;
        // "/msg/nmea/GGA:5" becomes 5000000 us, with the first sentence one period from now. The
        // raised generation retires the port's previous timer, so a new rate replaces the old one.
        ScheduleGga(port, std::stoul(seconds) * 1000000ull, ++m_ggaGeneration[port]);
    }
}

bool VeskFirmware::Output(const std::string& port, const std::string& what) {
    // Only the bare message is sent once on request. A form with a rate returns false here, and
    // neither the message list nor a running timer is affected.
    if (what != kGgaMessage) return false;
    SendGga(port);
    return true;
}

void VeskFirmware::SetOutput(Sender output) {
    BenchLock lock(m_core.mutex);
    m_output = std::move(output);
}

void VeskFirmware::SendGga(const std::string& port) {
    // Counted even when no output is set.
    ++m_ggaSent[port];
    if (m_output) m_output(port, kGga);
}

void VeskFirmware::ScheduleGga(const std::string& port, std::uint64_t periodUs, std::uint64_t generation) {
    Schedule(m_core, SatAdd(m_core.NowUs(), periodUs), m_token, [this, port, periodUs, generation] {
        // A timer replaced or switched off since it was scheduled ends here, as it does not
        // schedule itself again.
        if (m_ggaGeneration[port] != generation) return;
        SendGga(port);
        ScheduleGga(port, periodUs, generation);
    });
}

void VeskFirmware::SendGroups(const std::string& port, std::string_view bytes) {
    // The lower bound matters as much as the upper one: with a group size of 0 the loop below
    // would never advance.
    const std::size_t group = std::clamp<std::size_t>(m_knobs.tableGroupBytes, 1, kMaxGroupBytes);
    for (std::size_t pos = 0; pos < bytes.size(); pos += group) {
        const std::string_view piece = bytes.substr(pos, group);
        char count[8];
        // The count covers the tag and the piece but not the "RE" or itself: 10 bytes give 13,
        // sent as "RE00D%%" and a line feed before the data.
        std::snprintf(count, sizeof count, "%03X", static_cast<unsigned>(piece.size() + sizeof kGroupTag - 1));
        if (m_output) m_output(port, kGroupOpen + std::string(count) + kGroupTag + std::string(piece));
    }
}

void VeskFirmware::FetchTable(const std::string& port) {
    ++m_tableFetches;
    // Only one table connection is kept, so a new request drops the one before it even if the new
    // one then fails.
    m_tableConnection.reset();
    if (!m_network) m_network = BenchNetwork::Of(m_core);
    const std::string address = m_params[kCasterAddress].value;
    const std::string casterPort = m_params[kCasterPort].value;
    std::string why;
    // The range is checked before the cast to 16 bits, where 65536 would turn into port 0. A bad
    // port leaves the connection empty and so gets the same message as a failed connect.
    if (IsNumber(casterPort, 5) && std::stoul(casterPort) >= 1 && std::stoul(casterPort) <= 65535)
        m_tableConnection = m_network->Connect(address, static_cast<std::uint16_t>(std::stoul(casterPort)), why);
    if (!m_tableConnection) {
        SendGroups(port, kUnableToConnect);
        return;
    }
    // The handlers are in place before the request is sent, so no part of the answer can come in
    // ahead of them. Each block received is grouped on its own, so group borders follow the
    // arriving blocks as well as the group size.
    m_tableConnection->SetHandlers({[this, port](std::string_view bytes) { SendGroups(port, bytes); },
                                    [this] { m_tableConnection.reset(); }});
    m_tableConnection->Send(kTableRequest);
}

std::size_t VeskFirmware::TableFetches() const {
    BenchLock lock(m_core.mutex);
    return m_tableFetches;
}

std::size_t VeskFirmware::GgaSent(const std::string& port) const {
    BenchLock lock(m_core.mutex);
    auto it = m_ggaSent.find(port);
    return it == m_ggaSent.end() ? 0 : it->second;
}

std::optional<std::string> VeskFirmware::Parameter(std::string_view path) const {
    BenchLock lock(m_core.mutex);
    auto it = m_params.find(path);
    if (it == m_params.end()) return std::nullopt;
    // Gives the word of the last poll without taking the next from the walk, so looking at the
    // state from outside does not move the modem on as Print does.
    if (it->second.kind == Kind::StateWord) {
        const std::string port(path.substr(kModemBranch.size(), 1));
        auto m = m_modems.find(port);
        if (m_knobs.modemError) return std::string(kErr);
        if (m != m_modems.end() && m->second.stuck) return std::string(kDiscon);
        return m != m_modems.end() ? m->second.word : std::string(kOff);
    }
    if (it->second.kind == Kind::ErrorText) return m_knobs.modemError ? m_knobs.errorText : std::string();
    return it->second.value;
}

std::vector<std::string> VeskFirmware::Messages(const std::string& port) const {
    BenchLock lock(m_core.mutex);
    auto it = m_messages.find(port);
    return it != m_messages.end() ? it->second : std::vector<std::string>{};
}

// Forces the state: with walk and stuck cleared, the next Print returns this word unless
// modemError is set. The word is not checked and the mode parameter stays as it was. Forcing
// "connect" makes a later mode "off" go through the hang-up.
void VeskFirmware::SetModemState(const std::string& port, const std::string& word) {
    BenchLock lock(m_core.mutex);
    Modem& modem = ModemOf(port);
    modem.word = word;
    modem.walk.clear();
    modem.stuck = false;
}

VeskFirmware::Knobs VeskFirmware::GetKnobs() const {
    BenchLock lock(m_core.mutex);
    return m_knobs;
}

void VeskFirmware::SetKnobs(const Knobs& knobs) {
    BenchLock lock(m_core.mutex);
    // Most knobs act on the next call that reads them, but disconPolls is read only when a mode is
    // set, so a walk already queued keeps its length.
    m_knobs = knobs;
}

}  // namespace sim
