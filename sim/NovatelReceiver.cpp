/*
 * Acts out the command side of a receiver: OnCommand splits a line into words, lets Execute carry
 * it out and sends the text of the Result back through Reply. Bytes that reach OnData instead are
 * counted, or passed on to another port when the receive type names a tunnel. Both paths read the
 * port's entry in m_settings, and its receive type alone decides whether the port is in command
 * mode. Stored settings and the live line are separate things: ApplyLine carries the first over to
 * the second, so a change of COM settings needs both steps. For the port a command came in on, the
 * second step waits until the reply is out.
 */
#include "sim/NovatelReceiver.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

// The wire format, in one place.
constexpr char kOk[] = "<OK\r\n";
constexpr char kErrorPrefix[] = "<ERROR:";
constexpr char kErrMessageId[] = "Invalid Message ID";
constexpr char kErrField[] = "Invalid Message. Field = ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kThisPort[] = "THISPORT";
constexpr char kNovatel[] = "NOVATEL";
// Header fields after the port: sequence, idle time, time status, week, seconds, receiver status,
// reserved, software build.
constexpr char kHeaderTimeStatus[] = "FINESTEERING";
constexpr unsigned kGpsWeek = 2200;
constexpr double kWeekSecondsAtZero = 345600.0;
constexpr char kHeaderTail[] = "02000000,85f8,16809";

const char* const kPortNames[] = {"COM1", "COM2", "COM3", "AUX"};
// A first letter T marks a tunnel, and the rest of the name is the port the bytes go to.
// INTERFACEMODE and OnData test only that letter, so a new type that starts with T but is no
// tunnel would be handled as one.
const std::set<std::string, std::less<>> kRxTypes = {"NONE",  "NOVATEL", "RTCM",   "RTCA",  "CMR",
                                                     "RTCMV3", "NOVATELBINARY", "GENERIC", "AUTO",
                                                     "TCOM1", "TCOM2",   "TCOM3",  "TAUX"};
const std::set<std::uint32_t> kBauds = {300,   600,   900,    1200,   2400,   4800,  9600,
                                        19200, 38400, 57600, 115200, 230400, 460800, 921600};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Upper-casing here makes commands case-insensitive, since Execute compares with upper-case words
// only. Runs of blanks give no empty words, and quotes have no meaning here, which is why SEND
// goes back to the line as typed.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty()) words.push_back(Upper(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(Upper(word));
    return words;
}

// Nine digits at most, so the largest value is 999999999 and the 32-bit sum cannot overflow. Signs
// and blanks are refused, and value is left alone on failure.
bool ParseUnsigned(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint32_t(c - '0');
    }
    value = v;
    return true;
}

// Fields are counted from 1 with the command word as the first, so the word w[i] is field i + 1.
// In "LOG BESTPOSA SOMETIMES" the trigger is w[2], and the reply is "<ERROR:Invalid Message. Field
// = 3".
std::string Error(std::size_t field) {
    return std::string(kErrorPrefix) + kErrField + std::to_string(field) + kLineEnd;
}

std::string UnknownCommand() {
    return std::string(kErrorPrefix) + kErrMessageId + kLineEnd;
}

// Each entry is the CRC of one byte value, worked out bit by bit from the low end because the
// polynomial is the reflected one. Entry 1, for example, becomes 0x77073096.
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

}  // namespace

std::uint32_t NovatelCrc32(std::string_view text) {
    // Built on the first call and shared by all later ones; the language makes this initialization
    // happen once even when threads race for it.
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t crc = 0;
    // The cast keeps a character above 127 from being sign-extended before it is mixed into the
    // low byte that picks the table entry.
    for (char ch : text) crc = (crc >> 8) ^ table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF];
    return crc;
}

// Execute fills this by position, as in {Error(2)} or {log, false}, so the order of the members
// matters: text first, then response. Members left out keep the defaults given here.
struct NovatelReceiver::Result {
    std::string text;          // what goes back on the port the command came in on
    bool response = true;      // "<OK"/"<ERROR" (held back when the port's responses are off)
    bool applyLine = false;    // the port's own COM settings changed: switch after the reply
};

NovatelReceiver::NovatelReceiver(BenchCore& core, const Options& options) : Receiver(core, options.name) {
    // Every port gets its m_settings entry here, which the const methods rely on when they read
    // with at(). A name in portRates that is not in kPortNames has no effect.
    for (const char* name : kPortNames) {
        PortSettings s;
        auto it = options.portRates.find(name);
        s.baud = it != options.portRates.end() ? it->second : options.rate;
        m_settings[name] = s;
        qiv_platform::LineConfig config;
        config.baudRate = s.baud;
        AddPort(name, config);
    }
}

NovatelReceiver::PortSettings NovatelReceiver::Settings(std::string_view port) const {
    BenchLock lock(m_core.mutex);
    auto it = m_settings.find(std::string(port));
    if (it == m_settings.end()) throw std::out_of_range(Name() + " has no port " + std::string(port));
    return it->second;
}

void NovatelReceiver::SetSettings(std::string_view port, const PortSettings& settings) {
    BenchLock lock(m_core.mutex);
    RxPort* p = FindPort(port);
    if (p == nullptr) throw std::out_of_range(Name() + " has no port " + std::string(port));
    // The values are stored without the checks the COM command makes, so a test can set
    // combinations that a command could not.
    m_settings[p->Name()] = settings;
    ApplyLine(*p);
}

std::string NovatelReceiver::State(std::string_view key) const {
    BenchLock lock(m_core.mutex);
    auto it = m_state.find(key);
    return it != m_state.end() ? it->second : std::string();
}

std::uint64_t NovatelReceiver::DataBytes(std::string_view port) const {
    BenchLock lock(m_core.mutex);
    auto it = m_dataBytes.find(std::string(port));
    return it != m_dataBytes.end() ? it->second : 0;
}

void NovatelReceiver::ApplyLine(RxPort& port) {
    // Reads what is stored, so the caller must have updated m_settings first. Starting from the
    // port's present Config keeps the line properties that are not set below.
    const PortSettings& s = m_settings[port.Name()];
    qiv_platform::LineConfig config = port.Config();
    config.baudRate = s.baud;
    config.dataBits = static_cast<std::uint8_t>(s.dataBits);
    // The position of the letter is cast straight to Parity, so the order of these letters has to
    // match the order of the enumerators: E is at index 2 and gives the value 2. An unknown letter
    // falls back to no parity.
    static const std::string kParities = "NOEMS";
    const std::size_t parity = kParities.find(s.parity);
    config.parity = parity == std::string::npos ? qiv_platform::Parity::None : static_cast<qiv_platform::Parity>(parity);
    config.stopBits = s.stopBits == 2 ? qiv_platform::StopBits::Two : qiv_platform::StopBits::One;
    config.rtsCtsFlow = s.handshake == "CTS";
    config.xonXoff = s.handshake == "XON";
    port.SetConfig(config);
}

std::string NovatelReceiver::Log(const std::string& message, const RxPort& port, const std::string& body) const {
    // Bench time starts 345600 s (four days) into the week, so 1.5 s of bench time is written as
    // 345601.500. The fmod below brings the seconds back to 0 at 604800, which is reached after
    // 259200 s on the bench.
    const double seconds = kWeekSecondsAtZero + static_cast<double>(NowUs()) / 1e6;
    char header[160];
    std::snprintf(header, sizeof header, "%s,%s,0,80.0,%s,%u,%.3f,%s", message.c_str(), port.Name().c_str(),
                  kHeaderTimeStatus, kGpsWeek, std::fmod(seconds, 604800.0), kHeaderTail);
    // The CRC is taken over exactly this text. The '#' in front and the '*' behind are added
    // afterwards and must stay out of it.
    const std::string text = std::string(header) + ";" + body;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(NovatelCrc32(text)));
    return "#" + text + "*" + crc + kLineEnd;
}

std::string NovatelReceiver::ComConfigLog(std::string_view portName) const {
    BenchLock lock(m_core.mutex);
    const RxPort* port = FindPort(portName);
    if (port == nullptr) throw std::out_of_range(Name() + " has no port " + std::string(portName));
    // With the count the body starts "4,COM1,115200,N,8,1,N,OFF,ON,..." and without it
    // "COM1,115200,...". The test for an empty body inside the loop puts the commas right in both
    // cases.
    std::string body = m_comConfigPortCount ? std::to_string(Ports().size()) : std::string();
    for (const auto& p : Ports()) {
        const PortSettings& s = m_settings.at(p->Name());
        if (!body.empty()) body += ",";
        body += p->Name() + "," + std::to_string(s.baud) + "," + std::string(1, s.parity) + "," +
                std::to_string(s.dataBits) + "," + std::to_string(s.stopBits) + "," + s.handshake + "," +
                (s.echo ? "ON" : "OFF") + "," + (s.breakDetect ? "ON" : "OFF") + "," + s.rxType + "," + s.txType +
                "," + (s.responses ? "ON" : "OFF");
    }
    std::string log = Log("COMCONFIGA", *port, body);
    const std::size_t huge = CurrentKnobs().hugeReplyBytes;
    // The padding blanks go in front of the body and the log is built again, so its CRC covers
    // them. A log of 700 bytes with a wanted size of 1000 gets 300 blanks; one that is already
    // long enough is left as it is.
    if (huge > log.size()) log = Log("COMCONFIGA", *port, std::string(huge - log.size(), ' ') + body);
    return log;
}

void NovatelReceiver::SetComConfigPortCount(bool withCount) {
    BenchLock lock(m_core.mutex);
    m_comConfigPortCount = withCount;
}

bool NovatelReceiver::InCommandMode(const RxPort& port) const {
    // Only the exact type NOVATEL takes commands. NOVATELBINARY and the others are data.
    return m_settings.at(port.Name()).rxType == kNovatel;
}

// THISPORT stands for the port the command arrived on. An unknown name gives null, which the
// callers turn into a field error.
NovatelReceiver::RxPort* NovatelReceiver::PortByWord(const std::string& word, RxPort& current) {
    if (word == kThisPort) return &current;
    return FindPort(word);
}

NovatelReceiver::Result NovatelReceiver::Execute(RxPort& port, const std::vector<std::string>& w,
                                                 const std::string& line) {
    Result r;
    // Commands that succeed without a text of their own answer with this; the others replace the
    // whole Result.
    r.text = kOk;
    const std::string& verb = w[0];

    if (verb == "UNLOGALL") {
        // TRUE and FALSE in second place are not port names, so "UNLOGALL TRUE" stops the periodic
        // messages of all ports just as plain "UNLOGALL" does.
        if (w.size() >= 2 && w[1] != "TRUE" && w[1] != "FALSE") {
            RxPort* target = PortByWord(w[1], port);
            if (target == nullptr) return {Error(2)};
            StopPeriodic(*target);
        } else {
            for (const auto& p : Ports()) StopPeriodic(*p);
        }
        return r;
    }
    if (verb == "UNLOG") {
        RxPort* target = &port;
        // With two words the second is the log and the command means its own port; only a third
        // word makes the second a port. The name of the log is not looked at: the periodic
        // messages of the port are stopped.
        if (w.size() >= 3) target = PortByWord(w[1], port);
        if (w.size() < 2 || target == nullptr) return {Error(2)};
        StopPeriodic(*target);
        return r;
    }
    if (verb == "SEND") {
        if (w.size() < 3) return {Error(w.size() + 1)};
        RxPort* target = PortByWord(w[1], port);
        if (target == nullptr) return {Error(2)};
        // The data is the rest of the line as typed, without surrounding quotes.
        std::size_t pos = line.find_first_not_of(" \t");
        // Five searches step over leading blanks, the command, blanks, the port and blanks again.
        // The line is used and not the words, because those have lost their case and inner
        // spacing: send com2 "a  B" sends a  B with both blanks. Once a search finds nothing, the
        // later ones find nothing either.
        pos = line.find_first_of(" \t", pos);
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        pos = line.find_first_not_of(" \t", pos);
        std::string data = pos == std::string::npos ? std::string() : line.substr(pos);
        while (!data.empty() && (data.back() == ' ' || data.back() == '\t')) data.pop_back();
        if (data.size() >= 2 && data.front() == '"' && data.back() == '"') data = data.substr(1, data.size() - 2);
        data += kLineEnd;
        if (target == &port) {
            // Data for the command's own port shares one reply with the OK, so that the two cannot
            // change places. It has to go out even when responses are off; therefore the OK is
            // left out here, and response is cleared to keep OnCommand from dropping the data.
            r.text = data + (m_settings[port.Name()].responses ? kOk : "");
            r.response = false;
        } else {
            SendNow(*target, data);
        }
        return r;
    }
    if (verb == "LOG") {
        std::size_t i = 1;
        RxPort* target = &port;
        // A port is looked for only when another word follows it. "LOG COM2" therefore asks for a
        // message called COM2, while "LOG COM2 BESTPOSA" names the port.
        if (w.size() > 2 && (w[1] == kThisPort || FindPort(w[1]) != nullptr)) {
            target = PortByWord(w[1], port);
            i = 2;
        }
        if (i >= w.size()) return {Error(i + 1)};
        const std::string message = w[i];
        const std::string trigger = i + 1 < w.size() ? w[i + 1] : "ONCE";
        for (char c : message) {
            if (!std::isalnum(static_cast<unsigned char>(c))) return {Error(i + 1)};
        }
        // The text is made before the trigger is looked at, and its header names the port it goes
        // to and not the one that asked.
        const std::string log = message.rfind("COMCONFIG", 0) == 0 ? ComConfigLog(target->Name())
                                                                    : Log(message, *target, "");
        if (trigger == "ONCE") {
            // A log is not a response, so it is sent even on a port whose responses are off. Sent
            // to another port, it leaves the OK as the reply here.
            if (target == &port) return {log, false};
            SendNow(*target, log);
            return r;
        }
        if (trigger == "ONTIME") {
            double period = 1.0;
            if (i + 2 < w.size()) {
                char* end = nullptr;
                period = std::strtod(w[i + 2].c_str(), &end);
                // Written as a negated comparison so that NaN, which strtod accepts as a word, is
                // refused too. The second test finds trailing characters, as in "1.5X". The
                // shortest period allowed, 0.05 s, becomes 50 ms.
                if (end == w[i + 2].c_str() || *end != '\0' || !(period >= 0.05) || period > 3600.0) {
                    return {Error(i + 3)};
                }
            }
            // The text built above is handed over once, together with its time stamp and CRC.
            StartPeriodicMessage(target->Name(), log, static_cast<std::uint32_t>(std::lround(period * 1000)));
            return r;
        }
        // These triggers are accepted and answered, but they start nothing.
        if (trigger == "ONCHANGED" || trigger == "ONNEW" || trigger == "ONMARK") return r;
        return {Error(i + 2)};
    }
    if (verb == "COM") {
        std::size_t i = 1;
        RxPort* target = &port;
        if (w.size() > 1 && (w[1] == kThisPort || FindPort(w[1]) != nullptr)) {
            target = PortByWord(w[1], port);
            i = 2;
        }
        // Changes are made on a copy and stored after the last check, so a command with a bad
        // field leaves the port exactly as it was.
        PortSettings s = m_settings[target->Name()];
        std::uint32_t baud = 0;
        if (i >= w.size() || !ParseUnsigned(w[i], baud) || kBauds.count(baud) == 0) return {Error(i + 1)};
        s.baud = baud;
        // The fields after the baud rate are optional from the right, and those left out keep
        // their present values. The index moves on even when a field is absent, so all later tests
        // fail as well.
        if (++i < w.size()) {
            if (w[i].size() != 1 || std::string("NOEMS").find(w[i][0]) == std::string::npos) return {Error(i + 1)};
            s.parity = w[i][0];
        }
        if (++i < w.size()) {
            if (w[i] != "7" && w[i] != "8") return {Error(i + 1)};
            s.dataBits = w[i][0] - '0';
        }
        if (++i < w.size()) {
            if (w[i] != "1" && w[i] != "2") return {Error(i + 1)};
            s.stopBits = w[i][0] - '0';
        }
        if (++i < w.size()) {
            if (w[i] != "N" && w[i] != "XON" && w[i] != "CTS") return {Error(i + 1)};
            s.handshake = w[i];
        }
        if (++i < w.size()) {
            if (w[i] != "ON" && w[i] != "OFF") return {Error(i + 1)};
            s.echo = w[i] == "ON";
        }
        if (++i < w.size()) {
            if (w[i] != "ON" && w[i] != "OFF") return {Error(i + 1)};
            s.breakDetect = w[i] == "ON";
        }
        // Any word beyond the last known field is an error. In "COM COM2 9600 N 8 1 N OFF ON X"
        // the X is w[9], reported as field 10.
        if (++i < w.size()) return {Error(i + 1)};
        m_settings[target->Name()] = s;
        // The port the command came in on answers at its old settings and switches afterwards.
        if (target == &port) {
            r.applyLine = true;
        } else {
            ApplyLine(*target);
        }
        return r;
    }
    if (verb == "INTERFACEMODE") {
        std::size_t i = 1;
        RxPort* target = &port;
        // The port counts as one only if two types follow it, so four words are needed. With three
        // words the second is taken as the receive type.
        if (w.size() > 3 && (w[1] == kThisPort || FindPort(w[1]) != nullptr)) {
            target = PortByWord(w[1], port);
            i = 2;
        }
        if (i + 1 >= w.size()) return {Error(w.size() + 1)};
        // The known-type test comes first, so the letter is looked at only in a listed name. A
        // tunnel back into its own port is refused, because its bytes would be sent out where they
        // came in.
        if (kRxTypes.count(w[i]) == 0 || (w[i][0] == 'T' && FindPort(w[i].substr(1)) == target)) return {Error(i + 1)};
        if (kRxTypes.count(w[i + 1]) == 0 || w[i + 1][0] == 'T') return {Error(i + 2)};
        PortSettings& s = m_settings[target->Name()];
        // The new value is held back until its word has been checked, so no error below this point
        // leaves the port half changed.
        bool responses = s.responses;
        if (i + 2 < w.size()) {
            if (w[i + 2] != "ON" && w[i + 2] != "OFF") return {Error(i + 3)};
            responses = w[i + 2] == "ON";
        }
        // Text collected under the old type must not run into the first command under the new one,
        // nor count towards the tunnel escape. Repeating the same type keeps both.
        if (s.rxType != w[i]) {
            target->ResetLine();
            m_escapeWindow.erase(target->Name());
        }
        s.rxType = w[i];
        s.txType = w[i + 1];
        s.responses = responses;
        return r;
    }
    if (verb == "COMVOUT") {
        if (w.size() != 3 || FindPort(w[1]) == nullptr) return {Error(2)};
        if (w[2] != "ON" && w[2] != "OFF") return {Error(3)};
        m_state["COMVOUT " + w[1]] = w[2];
        return r;
    }
    if (verb == "GROUPUSE") {
        if (w.size() < 2) return {Error(2)};
        std::string args;
        for (std::size_t i = 1; i < w.size(); ++i) args += (i > 1 ? " " : "") + w[i];
        m_state["GROUPUSE"] = args;
        return r;
    }
    if (verb == "APPCONTROL") {
        if (w.size() < 3) return {Error(w.size() + 1)};
        if (w.size() == 3) {
            m_state["APPCONTROL " + w[1]] = w[2];
        } else {
            m_state["APPCONTROL " + w[1] + " " + w[2]] = w[3];
        }
        return r;
    }
    if (verb == "TUNNELESCAPE") {
        if (w.size() == 2 && w[1] == "DISABLE") {
            m_escape.clear();
            m_state["TUNNELESCAPE"] = "DISABLE";
            return r;
        }
        std::uint32_t length = 0;
        if (w.size() != 4 || w[1] != "ENABLE") return {Error(2)};
        // The length is in bytes and each byte takes two hex digits: "TUNNELESCAPE ENABLE 3
        // 2B2B2B" sets the escape to "+++". Lengths from 1 to 8 are taken.
        if (!ParseUnsigned(w[2], length) || length == 0 || length > 8) return {Error(3)};
        if (w[3].size() != 2 * length) return {Error(4)};
        std::string escape;
        for (std::size_t k = 0; k < w[3].size(); k += 2) {
            const std::string pair = w[3].substr(k, 2);
            // Both characters are tested before stoi runs, since stoi would throw on a bad first
            // digit and silently stop at a bad second one.
            if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
                return {Error(4)};
            }
            escape.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
        }
        m_escape = escape;
        // Bytes collected for the previous sequence must not count towards the new one.
        m_escapeWindow.clear();
        m_state["TUNNELESCAPE"] = "ENABLE " + w[2] + " " + w[3];
        return r;
    }
    return {UnknownCommand()};
}

void NovatelReceiver::OnCommand(RxPort& port, const std::string& line, std::uint64_t atUs) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return;  // blanks only
    Result r = Execute(port, words, line);
    // Looked up after Execute, so the new setting already holds for the command that changes it:
    // "INTERFACEMODE NOVATEL NOVATEL OFF" gets no OK, and the same with ON gets one.
    if (r.response && !m_settings[port.Name()].responses) r.text.clear();
    RxPort* p = &port;
    std::function<void()> after;
    // Handed to Reply so that the port changes its line only after the answer has gone out at the
    // old settings. A sender that just asked for a new baud rate could not read the answer
    // otherwise.
    if (r.applyLine) after = [this, p] { ApplyLine(*p); };
    // With no text there is no reply to wait for, so the line changes at once.
    if (r.text.empty()) {
        if (after) after();
        return;
    }
    Reply(port, std::move(r.text), atUs, std::move(after));
}

void NovatelReceiver::OnCommandByte(RxPort& port, const Arrival& arrival) {
    if (!m_settings[port.Name()].echo) return;
    const char byte = static_cast<char>(arrival.byte);
    if (!CurrentKnobs().silent) port.Send(std::string_view(&byte, 1));
}

Promptness NovatelReceiver::PortPromptness(const RxPort& port) const {
    // The echo is sent from OnCommandByte as each byte comes in, so an echoing command port asks
    // for the default Promptness instead of the base class's choice. Without echo, or in a data
    // mode, that choice stands.
    if (InCommandMode(port) && m_settings.at(port.Name()).echo) return Promptness{};
    return Receiver::PortPromptness(port);
}

void NovatelReceiver::OnData(RxPort& port, const Arrival& arrival) {
    const std::string& rx = m_settings[port.Name()].rxType;
    // Data that is not tunnelled is counted and goes no further, so the escape sequence has no
    // effect outside a tunnel.
    if (rx.size() < 2 || rx[0] != 'T') {
        ++m_dataBytes[port.Name()];
        return;
    }
    // A tunnel: the byte goes out of the other port at that port's settings.
    if (RxPort* dest = FindPort(std::string_view(rx).substr(1))) {
        const char byte = static_cast<char>(arrival.byte);
        dest->Send(std::string_view(&byte, 1));
    }
    // The tunnel escape sequence ends the tunnel on the port it arrives on.
    if (m_escape.empty()) return;
    std::string& window = m_escapeWindow[port.Name()];
    window.push_back(static_cast<char>(arrival.byte));
    // The window slides over the last bytes, as many as the escape has. For "+++" the input "a+++"
    // gives "a", "a+", "a++" and then "+++", so a match is found wherever it starts. The escape
    // bytes themselves have already gone out of the other port by then.
    if (window.size() > m_escape.size()) window.erase(0, window.size() - m_escape.size());
    if (window == m_escape) {
        window.clear();
        PortSettings& s = m_settings[port.Name()];
        s.rxType = kNovatel;
        s.txType = kNovatel;
        // The next byte begins a new command, without anything left over from before the tunnel.
        port.ResetLine();
    }
}

}  // namespace sim
