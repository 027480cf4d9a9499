/*
 * Bytes received on the port are turned into AT commands or call data, and answers are timed
 * against the bench clock. OnReceive gives each byte to OnData in data mode; otherwise it applies
 * byte rules, echo and line assembly, then passes a finished line to OnCommand. A canned rule
 * answers first, else Execute changes the state and returns reply text for Send. Dial results and
 * the "+++" escape finish later in scheduled callbacks, which compare m_callGeneration to see
 * whether their call still exists. The locking public methods hold the core mutex; the private
 * helpers, PromptBytes and the callbacks take no lock themselves.
 */
#include "sim/AtModem.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

// Result codes and replies, as the modem puts them on the wire.
constexpr char kOk[] = "OK";
constexpr char kError[] = "ERROR";
constexpr char kConnect[] = "CONNECT";
constexpr char kNoCarrier[] = "NO CARRIER";
constexpr char kBusy[] = "BUSY";
constexpr char kNoDialtone[] = "NO DIALTONE";
constexpr char kNoAnswer[] = "NO ANSWER";
constexpr char kBearerRange[] = "+CBST: (0,4,6,7,12,14,68,70,71,75,79,80,81,83,84,115,116),(0,1),(0-3)";
constexpr char kCsqRange[] = "+CSQ: (0-31,99),(0-7,99)";
// Kept as an array rather than a pointer, so that sizeof minus one gives the prefix length, 7,
// which Execute uses to find the entry number.
constexpr char kIpListCommand[] = "+IPLIST";
constexpr int kIpListEntries = 10;

// Mobile equipment errors (3GPP 27.007).
constexpr int kCmeNotAllowed = 3;
constexpr int kCmeSimNotInserted = 10;
constexpr int kCmeSimPinRequired = 11;
constexpr int kCmeSimPukRequired = 12;
constexpr int kCmeIncorrectPassword = 16;

/// The default outcome of a dial.
constexpr std::uint32_t kDefaultConnectMs = 2000;

// The result has the same length as the input, so a position found in the upper-case copy is also
// valid in the original; OnCommand and Execute depend on this. The cast to unsigned char is needed
// because toupper is undefined for negative values.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

// Blanks outside the quotes go, blanks inside stay. A lone quote character or an unpaired quote is
// returned as it is.
std::string Unquote(std::string text) {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// Empty text is not a number. Callers check this and the length before std::stoi or std::stoul, so
// those cannot throw.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Final(const char* code) { return std::string("\r\n") + code + "\r\n"; }
std::string Info(const std::string& text) { return "\r\n" + text + "\r\n"; }

const char* CmeText(int code) {
    switch (code) {
        case kCmeNotAllowed: return "operation not allowed";
        case kCmeSimNotInserted: return "SIM not inserted";
        case kCmeSimPinRequired: return "SIM PIN required";
        case kCmeSimPukRequired: return "SIM PUK required";
        case kCmeIncorrectPassword: return "incorrect password";
    }
    return "unknown";
}

}  // namespace

// The registration delay of a modem whose SIM asks for no PIN counts from construction, because
// m_readySinceUs starts at the present clock time.
AtModem::AtModem(BenchCore& core, const Options& options)
    : PeerPort(core, options.name, options.config),
      m_options(options),
      m_remoteEcho(options.remoteEcho),
      m_echo(options.echo),
      m_rssi(options.rssi),
      m_ber(options.ber),
      m_simPresent(options.simPresent),
      m_pin(options.pin),
      m_readySinceUs(core.clock.NowUs()),
      m_registration(options.registration),
      m_operator(options.operatorName),
      m_token(MakeLifeToken()) {}

// Callbacks given to Schedule capture this and are tied to m_token, so the token is dropped under
// the core mutex before the members are destroyed.
AtModem::~AtModem() {
    BenchLock lock(Core().mutex);
    m_token.reset();
}

// ---- record -------------------------------------------------------------------------------------

std::vector<std::string> AtModem::ReceivedLines() const {
    BenchLock lock(Core().mutex);
    return m_record.LineTexts();
}

std::vector<AtModem::ReceivedLine> AtModem::Lines() const {
    BenchLock lock(Core().mutex);
    return m_record.Lines();
}

std::string AtModem::SentText() const {
    BenchLock lock(Core().mutex);
    return m_record.SentText();
}

std::string AtModem::CallData() const {
    BenchLock lock(Core().mutex);
    return m_callData;
}

std::vector<std::string> AtModem::DialledNumbers() const {
    BenchLock lock(Core().mutex);
    return m_dialled;
}

// The dialled numbers are not part of this record and stay, as do the rules.
void AtModem::ClearRecord() {
    BenchLock lock(Core().mutex);
    m_record.Clear();
    m_callData.clear();
}

// ---- rules and state ----------------------------------------------------------------------------

std::size_t AtModem::AddRule(const Rule& rule) {
    BenchLock lock(Core().mutex);
    const std::size_t index = m_rules.Add(rule);
    // PromptBytes returns a view of this string, so it must be rebuilt with each added rule;
    // otherwise a new byte trigger would be missing from the prompt set.
    m_commandPrompt = "\r\n" + m_rules.ByteTriggers();
    return index;
}

std::size_t AtModem::On(std::string line, std::string reply, std::uint32_t delayMs) {
    Rule rule;
    rule.pattern = std::move(line);
    rule.reply = std::move(reply);
    rule.delayMs = delayMs;
    return AddRule(rule);
}

std::size_t AtModem::Hits(std::size_t index) const {
    BenchLock lock(Core().mutex);
    return m_rules.Hits(index);
}

void AtModem::ClearRules() {
    BenchLock lock(Core().mutex);
    m_rules.Clear();
    m_commandPrompt = "\r\n";
}

// The untouched Promptness of the early returns stands for "every byte". The escape byte is static
// because the returned view must outlive the call.
Promptness AtModem::PromptBytes() const {
    static constexpr char kEscapeByte[] = "+";
    Promptness prompt;
    if (!m_dataMode && (m_echo || m_dialPending)) return prompt;
    if (m_dataMode && m_remoteEcho) return prompt;  // the far end sends every byte back as it comes
    prompt.everyByte = false;
    prompt.bytes = m_dataMode ? std::string_view(kEscapeByte) : std::string_view(m_commandPrompt);
    return prompt;
}

void AtModem::SetSilent(bool silent) {
    BenchLock lock(Core().mutex);
    m_silent = silent;
}

// The values go into m_options, which OnCommand, Dial and Send read for each reply. Rules added by
// tests carry their own delay and fragment settings instead.
void AtModem::SetReplyShape(std::uint32_t delayMs, std::size_t fragmentBytes, std::uint32_t gapMs) {
    BenchLock lock(Core().mutex);
    m_options.replyDelayMs = delayMs;
    m_options.fragmentBytes = fragmentBytes;
    m_options.fragmentGapMs = gapMs;
}

void AtModem::SetSignal(int rssi, int ber) {
    BenchLock lock(Core().mutex);
    m_rssi = rssi;
    m_ber = ber;
}

// This changes the present echo only: ATZ and AT&F go back to the value in the options, and a
// power cycle turns echo on.
void AtModem::SetEcho(bool on) {
    BenchLock lock(Core().mutex);
    m_echo = on;
}

bool AtModem::Echo() const {
    BenchLock lock(Core().mutex);
    return m_echo;
}

// The attempts left are not touched, so a SIM blocked by three wrong PINs is still blocked after
// being taken out and put back. The registration delay starts again.
void AtModem::SetSimPresent(bool present) {
    BenchLock lock(Core().mutex);
    m_simPresent = present;
    m_pinEntered = false;
    m_readySinceUs = NowUs();
}

void AtModem::SetPin(const std::string& pin) {
    BenchLock lock(Core().mutex);
    m_pin = pin;
    m_pinEntered = false;
    m_pinAttemptsLeft = kPinAttempts;
    m_readySinceUs = NowUs();
}

std::string AtModem::PinState() const {
    BenchLock lock(Core().mutex);
    if (!m_simPresent) return "NO SIM";
    if (m_pin.empty() || m_pinEntered) return "READY";
    return m_pinAttemptsLeft > 0 ? "SIM PIN" : "SIM PUK";
}

void AtModem::SetRegistration(int state) {
    BenchLock lock(Core().mutex);
    m_registration = state;
}

int AtModem::Registration() const {
    BenchLock lock(Core().mutex);
    return RegistrationAt(NowUs());
}

void AtModem::SetOperator(const std::string& name) {
    BenchLock lock(Core().mutex);
    m_operator = name;
}

// The number is compared after Dial has removed a leading T or P, blanks and a trailing ';', so a
// plan for "555" also serves "ATDT555". A dial already under way keeps the plan it copied.
void AtModem::SetDialResult(const std::string& number, DialResult result, std::uint32_t delayMs) {
    BenchLock lock(Core().mutex);
    m_dialPlans[number] = {result, delayMs};
}

bool AtModem::InCall() const {
    BenchLock lock(Core().mutex);
    return m_inCall;
}

bool AtModem::InDataMode() const {
    BenchLock lock(Core().mutex);
    return m_dataMode;
}

void AtModem::RemoteHangUp() {
    BenchLock lock(Core().mutex);
    if (!m_inCall) return;
    m_inCall = false;
    m_dataMode = false;
    m_plusCount = 0;
    // A new generation makes an escape still waiting for its guard time do nothing, so no stray
    // "OK" follows the "NO CARRIER".
    ++m_callGeneration;
    Send(Final(kNoCarrier), NowUs());
}

void AtModem::SetPowered(bool on) {
    BenchLock lock(Core().mutex);
    // Setting the same state again must not count as a power cycle or drop a call.
    if (on == m_powered) return;
    m_powered = on;
    // Whatever the modem was doing is lost with its power: the call, a dial under way, the line.
    m_inCall = false;
    m_dataMode = false;
    m_dialPending = false;
    m_plusCount = 0;
    ++m_callGeneration;
    m_record.ResetLine();
    // The bearer, access points, IP list and dial plans are left alone in both directions, so they
    // survive a power cycle.
    if (!on) return;
    ++m_powerCycles;
    m_echo = true;
    m_cmee = 0;
    m_pinEntered = false;
    m_pinAttemptsLeft = kPinAttempts;
    m_readySinceUs = NowUs();
}

bool AtModem::Powered() const {
    BenchLock lock(Core().mutex);
    return m_powered;
}

int AtModem::PowerCycles() const {
    BenchLock lock(Core().mutex);
    return m_powerCycles;
}

void AtModem::SetRemoteEcho(bool on) {
    BenchLock lock(Core().mutex);
    m_remoteEcho = on;
}

// The bytes bypass Send: they are neither recorded as modem output nor cut into fragments. Power
// needs no check here, since switching it off clears m_inCall.
void AtModem::SendCallData(const std::string& bytes) {
    BenchLock lock(Core().mutex);
    if (m_inCall && m_dataMode && !m_silent) SendAt(bytes, NowUs());
}

std::string AtModem::Bearer() const {
    BenchLock lock(Core().mutex);
    return m_bearer;
}

std::map<int, std::string> AtModem::IpList() const {
    BenchLock lock(Core().mutex);
    return m_ipList;
}

std::map<int, std::string> AtModem::AccessPoints() const {
    BenchLock lock(Core().mutex);
    return m_apns;
}

bool AtModem::SimReady() const { return m_simPresent && (m_pin.empty() || m_pinEntered); }

// The order of the tests matters: a SIM that is not ready gives 0 whatever was configured, then 2
// while the delay runs, then the configured state. With a delay of 3000 ms and a SIM ready at
// 1,000,000 us, the answer is 2 up to 3,999,999 us and m_registration from 4,000,000 us.
int AtModem::RegistrationAt(std::uint64_t atUs) const {
    if (!SimReady()) return 0;
    if (atUs < SatAdd(m_readySinceUs, std::uint64_t(m_options.registrationDelayMs) * 1000)) return 2;
    return m_registration;
}

void AtModem::ResetSettings() {
    m_echo = m_options.echo;
    m_cmee = 0;
}

// ---- receiving ----------------------------------------------------------------------------------

void AtModem::Send(const std::string& text, std::uint64_t atUs) {
    // Recording comes before the silent check, so SentText also shows what a silent modem would
    // have answered. Empty text is how Dial says that no reply is due yet.
    if (text.empty() || !m_powered) return;
    m_record.RecordSent(text);
    if (m_silent) return;
    if (m_options.fragmentBytes == 0) {
        SendAt(text, atUs);
        return;
    }
    ReplyRule pieces;
    pieces.reply = text;
    pieces.fragmentBytes = m_options.fragmentBytes;
    pieces.fragmentGapMs = m_options.fragmentGapMs;
    SendReply(*this, pieces, atUs);
}

void AtModem::OnReceive(const Arrival& arrival) {
    if (!m_powered) return;  // a modem without power hears nothing
    // Data mode is tested before garbling, so a garbled byte in a call still reaches OnData, where
    // it is stored and breaks a run of '+'.
    if (m_dataMode) {
        OnData(arrival);
        return;
    }
    if (arrival.garbled) {
        // Noise on the line: the modem drops the partial command.
        m_record.ResetLine();
        return;
    }
    // A byte rule does not consume the byte: it is still echoed and added to the command line
    // below.
    if (const Rule* rule = m_rules.MatchByte(arrival.byte)) {
        m_record.RecordSent(rule->reply);
        if (!m_silent) SendReply(*this, *rule, arrival.atUs);
    }
    const char byte = static_cast<char>(arrival.byte);
    // Line ends are exempt because the line feed in "ATD123\r\n" arrives after the dial has begun
    // and would otherwise cancel it. The character that abandons the dial is not lost; it goes on
    // to become the start of the next command.
    if (m_dialPending && byte != '\r' && byte != '\n') {
        // A character during dialling abandons the call.
        m_dialPending = false;
        ++m_callGeneration;
        Send(Final(kNoCarrier), arrival.atUs);
    }
    // The echo is sent before the line is executed, so it precedes the reply, and the carriage
    // return that ends ATE0 is still echoed.
    if (m_echo) Send(std::string(1, byte), arrival.atUs);
    std::string line;
    if (!m_record.FeedLine(arrival, line)) return;
    OnCommand(line, arrival.atUs);
}

void AtModem::OnData(const Arrival& arrival) {
    // Past the limit bytes are no longer stored, but they are still echoed by the far end and
    // still count for the escape.
    if (m_callData.size() < kMaxRecordedBytes) m_callData.push_back(static_cast<char>(arrival.byte));
    if (m_remoteEcho && !m_silent) {
        const char byte = static_cast<char>(arrival.byte);
        SendAt(std::string_view(&byte, 1), SatAdd(arrival.atUs, std::uint64_t(m_options.remoteEchoDelayMs) * 1000));
    }
    const std::uint64_t guardUs = std::uint64_t(m_options.escapeGuardMs) * 1000;
    // Subtracting the smaller of the two times gives 0 instead of a huge unsigned value when the
    // last data time lies after this arrival.
    const std::uint64_t silence = arrival.atUs - std::min(arrival.atUs, m_lastDataUs);
    // Only the first '+' needs silence before it. With a guard of 1000 ms and the last byte at 5.0
    // s, a '+' at 6.0 s starts the count while one at 5.9 s is plain data; the second and third
    // may follow at any pace.
    if (arrival.byte == '+' && !arrival.garbled && (m_plusCount > 0 || silence >= guardUs)) {
        if (++m_plusCount == 3) {
            // The escape counts when the line stays quiet for the guard time after it.
            const std::uint64_t third = arrival.atUs;
            const std::uint64_t generation = m_callGeneration;
            Schedule(Core(), SatAdd(third, guardUs), m_token, [this, third, generation] {
                // Any later byte moves m_lastDataUs or the count, and a hang-up changes the
                // generation, so each of these cancels the escape. On success m_inCall stays true,
                // which lets ATO resume the call.
                if (generation != m_callGeneration || !m_dataMode || m_plusCount != 3 || m_lastDataUs != third) return;
                m_dataMode = false;
                m_plusCount = 0;
                m_record.ResetLine();
                Send(Final(kOk), NowUs());
            });
        } else if (m_plusCount > 3) {
            m_plusCount = 0;
        }
    } else {
        m_plusCount = 0;
    }
    m_lastDataUs = arrival.atUs;
}

void AtModem::OnCommand(const std::string& line, std::uint64_t atUs) {
    // The rule sees the line as received, before trimming. A match ends the handling, so a canned
    // reply to "ATE0" leaves the echo setting unchanged.
    if (const Rule* rule = m_rules.MatchLine(line)) {
        m_record.RecordSent(rule->reply);
        if (!m_silent) SendReply(*this, *rule, atUs);
        return;
    }
    // A command starts at "AT"; whatever stands before it (noise, an escape text passed on by a
    // receiver) is ignored, and so is a line without it.
    const std::string upper = Upper(line);
    // For "xx at+csq" the position is 3 and the command becomes "at+csq". The match also
    // guarantees the two characters that Execute cuts off.
    const std::size_t at = upper.find("AT");
    if (at == std::string::npos) return;
    const std::string command = Trim(std::string_view(line).substr(at));
    std::uint32_t rerateTo = 0;
    const std::string reply = Execute(command, atUs, rerateTo);
    Send(reply, SatAdd(atUs, std::uint64_t(m_options.replyDelayMs) * 1000));
    if (rerateTo != 0) {
        // The OK goes out at the old rate; the port switches behind it.
        qiv_platform::LineConfig config = Config();
        config.baudRate = rerateTo;
        SetConfig(config);
    }
}

// Commands are compared in upper case, but values are cut from the text as written, so names keep
// their case. Each line holds one command: a chain such as "ATE0V1" matches nothing and gets
// ERROR. State changes at once, while the reply goes out after the delay.
std::string AtModem::Execute(const std::string& command, std::uint64_t atUs, std::uint32_t& rerateTo) {
    const std::string body = command.substr(2);  // after "AT", as written
    const std::string upper = Upper(body);
    // AT+CMEE picks the form of the error: 0 gives plain ERROR, 1 the number, 2 the text. A wrong
    // PIN thus gives "ERROR", "+CME ERROR: 16" or "+CME ERROR: incorrect password".
    auto cme = [this](int code) {
        if (m_cmee == 1) return Final(("+CME ERROR: " + std::to_string(code)).c_str());
        if (m_cmee == 2) return Final((std::string("+CME ERROR: ") + CmeText(code)).c_str());
        return Final(kError);
    };
    auto ok = [] { return Final(kOk); };
    auto value = [&](std::size_t prefix) { return Trim(std::string_view(body).substr(prefix)); };

    if (upper.empty()) return ok();
    if (upper == "I" || (upper.size() == 2 && upper[0] == 'I' && std::isdigit(static_cast<unsigned char>(upper[1]))))
        return Info(m_options.model) + ok();
    if (upper == "Z" || upper == "Z0" || upper == "&F" || upper == "&F0") {
        ResetSettings();
        return ok();
    }
    // Accepted without effect. Nothing is stored by AT&W, so a later ATZ still restores the echo
    // setting from the options.
    if (upper == "&W" || upper == "&W0" || upper == "V1" || upper == "Q0") return ok();
    if (upper == "E0" || upper == "E") {
        m_echo = false;
        return ok();
    }
    if (upper == "E1") {
        m_echo = true;
        return ok();
    }
    if (upper == "H" || upper == "H0") {
        m_inCall = false;
        m_dataMode = false;
        ++m_callGeneration;
        return ok();
    }
    if (upper == "O" || upper == "O0") {
        if (!m_inCall) return Final(kNoCarrier);
        m_dataMode = true;
        // The guard silence is counted from here, so a '+' sent right after resuming is data and
        // not the start of an escape.
        m_lastDataUs = atUs;
        return Final(kConnect);
    }
    if (upper == "+CGMI" || upper == "+GMI") return Info(m_options.manufacturer) + ok();
    if (upper == "+CGMM" || upper == "+GMM") return Info(m_options.model) + ok();
    if (upper == "+CGSN" || upper == "+GSN") return Info(m_options.imei) + ok();
    if (upper == "+CSQ") return Info("+CSQ: " + std::to_string(m_rssi) + "," + std::to_string(m_ber)) + ok();
    if (upper == "+CSQ=?") return Info(kCsqRange) + ok();
    if (upper.rfind("+CMEE=", 0) == 0) {
        const std::string v = value(6);
        if (v != "0" && v != "1" && v != "2") return Final(kError);
        m_cmee = v[0] - '0';
        return ok();
    }
    if (upper == "+CPIN?") {
        if (!m_simPresent) return cme(kCmeSimNotInserted);
        if (SimReady()) return Info("+CPIN: READY") + ok();
        return Info(m_pinAttemptsLeft > 0 ? "+CPIN: SIM PIN" : "+CPIN: SIM PUK") + ok();
    }
    if (upper.rfind("+CPIN=", 0) == 0) {
        if (!m_simPresent) return cme(kCmeSimNotInserted);
        if (SimReady()) return cme(kCmeNotAllowed);
        if (m_pinAttemptsLeft <= 0) return cme(kCmeSimPukRequired);
        std::string given = value(6);
        // Only the part before the first comma is compared, with or without quotes. Without a
        // comma, find returns npos and substr takes the whole value.
        given = Unquote(given.substr(0, given.find(',')));
        if (given == m_pin) {
            m_pinEntered = true;
            m_pinAttemptsLeft = kPinAttempts;
            m_readySinceUs = atUs;
            return ok();
        }
        // The third wrong PIN brings the count to 0 but is still answered as an incorrect
        // password; the PUK error comes from the next attempt on.
        --m_pinAttemptsLeft;
        return cme(kCmeIncorrectPassword);
    }
    if (upper == "+CREG?") return Info("+CREG: 0," + std::to_string(RegistrationAt(atUs))) + ok();
    // This prefix also covers "+CREG=?", which gets a bare OK; "+COPS=?" is treated likewise
    // below.
    if (upper.rfind("+CREG=", 0) == 0) return ok();
    if (upper == "+COPS?") {
        const int reg = RegistrationAt(atUs);
        if (reg == 1 || reg == 5) return Info("+COPS: 0,0,\"" + m_operator + "\"") + ok();
        return Info("+COPS: 0") + ok();
    }
    if (upper.rfind("+COPS=", 0) == 0) return ok();
    if (upper == "+CBST?") return Info("+CBST: " + m_bearer) + ok();
    if (upper == "+CBST=?") return Info(kBearerRange) + ok();
    if (upper.rfind("+CBST=", 0) == 0) {
        const std::string v = value(6);
        // speed[,name[,connection element]]: numbers only.
        std::string check = v;
        check.erase(std::remove(check.begin(), check.end(), ','), check.end());
        // AllDigits fails on an empty string, so front and back are reached only when the value
        // has characters. "71,0" passes; "71," and ",0" do not.
        if (!AllDigits(check) || v.front() == ',' || v.back() == ',') return Final(kError);
        m_bearer = v;
        // A speed alone is completed with defaults: "71" is stored as "71,0,1", while "7,0,1" is
        // kept as given.
        if (std::count(v.begin(), v.end(), ',') == 0) m_bearer += ",0,1";
        return ok();
    }
    if (upper == "+IPR?") return Info("+IPR: " + std::to_string(Config().baudRate)) + ok();
    if (upper.rfind("+IPR=", 0) == 0) {
        const std::string v = value(5);
        // Seven digits give at most 9999999, which fits the 32-bit rate.
        if (!AllDigits(v) || v.size() > 7) return Final(kError);
        rerateTo = static_cast<std::uint32_t>(std::stoul(v));  // 0: automatic, the rate stays
        return ok();
    }
    if (upper == "+CGDCONT?") {
        std::string out;
        for (const auto& [cid, apn] : m_apns) out += Info("+CGDCONT: " + std::to_string(cid) + ",\"IP\",\"" + apn + "\"");
        return out + ok();
    }
    if (upper.rfind("+CGDCONT=", 0) == 0) {
        const std::string v = value(9);
        const std::size_t c1 = v.find(',');
        const std::string cid = Trim(v.substr(0, c1));
        if (!AllDigits(cid) || cid.size() > 2) return Final(kError);
        std::string apn;
        if (c1 != std::string::npos) {
            const std::size_t c2 = v.find(',', c1 + 1);
            // The field between the two commas, the type, is skipped. In 1,"IP","internet" the
            // commas are at 1 and 6, so the name starts at 7; without a third comma the count is
            // very large and substr stops at the end. A missing name is stored as empty.
            if (c2 != std::string::npos) apn = Unquote(v.substr(c2 + 1, v.find(',', c2 + 1) - c2 - 1));
        }
        m_apns[std::stoi(cid)] = apn;
        return ok();
    }
    if (upper.rfind(kIpListCommand, 0) == 0) {
        const std::string rest = upper.substr(sizeof kIpListCommand - 1);
        if (rest == "?") {
            std::string out;
            for (const auto& [n, address] : m_ipList) out += Info("+IPLIST: " + std::to_string(n) + ",\"" + address + "\"");
            return out + ok();
        }
        const std::size_t eq = rest.find('=');
        const std::string number = rest.substr(0, eq);
        if (eq == std::string::npos || !AllDigits(number) || number.size() > 2) return Final(kError);
        const int n = std::stoi(number);
        // The address is read from the original text to keep its case. For "+IPLIST3=host" the '='
        // is at 1 in rest, so the value starts at 7 + 1 + 1 = 9.
        const std::string address = Unquote(value(sizeof kIpListCommand - 1 + eq + 1));
        if (n < 1 || n > kIpListEntries || address.empty()) return Final(kError);
        m_ipList[n] = address;
        return ok();
    }
    if (!upper.empty() && upper[0] == 'D') return Dial(Trim(std::string_view(body).substr(1)), atUs);
    return Final(kError);
}

std::string AtModem::Dial(const std::string& written, std::uint64_t atUs) {
    std::string number = written;
    if (!number.empty() && (number[0] == 'T' || number[0] == 't' || number[0] == 'P' || number[0] == 'p'))
        number.erase(0, 1);
    const bool voice = !number.empty() && number.back() == ';';
    if (voice) number.pop_back();
    number = Trim(number);
    // The number is noted before any check, so refused attempts and voice calls appear in
    // DialledNumbers too.
    m_dialled.push_back(number);
    if (m_inCall) return Final(kError);
    const int reg = RegistrationAt(atUs);
    if (reg != 1 && reg != 5) return Final(kNoCarrier);
    if (number.empty()) return Final(kError);
    // A voice call gets its OK but sets no call state: InCall stays false and the modem stays in
    // command mode.
    if (voice) return Final(kOk);

    DialPlan plan{DialResult::Connect, kDefaultConnectMs};
    auto it = m_dialPlans.find(number);
    if (it == m_dialPlans.end()) it = m_dialPlans.find("");
    if (it != m_dialPlans.end()) plan = it->second;

    m_dialPending = true;
    const std::uint64_t generation = ++m_callGeneration;
    // The dial stays pending with nothing scheduled, so it ends only through a character, a power
    // change or a later event that clears m_dialPending.
    if (plan.result == DialResult::Nothing) return std::string();  // the far end never answers
    // With the default options and no plan, the result is due 5 + 2000 = 2005 ms after the
    // carriage return.
    const std::uint64_t due = SatAdd(atUs, std::uint64_t(m_options.replyDelayMs + plan.delayMs) * 1000);
    Schedule(Core(), due, m_token, [this, generation, plan] {
        // An abandoned dial, a power change or a newer dial has changed the generation by now, so
        // the old result is dropped.
        if (generation != m_callGeneration || !m_dialPending) return;
        m_dialPending = false;
        const char* code = kConnect;
        switch (plan.result) {
            case DialResult::Connect: code = kConnect; break;
            case DialResult::Busy: code = kBusy; break;
            case DialResult::NoCarrier: code = kNoCarrier; break;
            case DialResult::NoDialtone: code = kNoDialtone; break;
            case DialResult::NoAnswer: code = kNoAnswer; break;
            case DialResult::Nothing: return;
        }
        Send(Final(code), NowUs());
        if (plan.result == DialResult::Connect) {
            m_inCall = true;
            m_dataMode = true;
            m_plusCount = 0;
            // The silence before a first "+++" is measured from the moment of connection.
            m_lastDataUs = NowUs();
        }
    });
    return std::string();
}

}  // namespace sim
