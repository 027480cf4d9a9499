/*
 * Plays a radio bridge that answers one-line commands on a simulated port. OnReceive gathers bytes
 * into a line in m_record, tries the canned rules, and passes lines with the identifier on to
 * Answer, which reads or changes m_options and returns a finished frame. The reply then leaves
 * through SendReply with the delay and fragment knobs. The public accessors take the bench lock
 * around this shared state.
 */
#include "sim/Qd4Radio.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// The bridge's wire format.
constexpr char kIdentifier[] = "%qd4%";
constexpr char kReplyOk[] = "RE";
constexpr char kReplyError[] = "ER";
constexpr char kLineEnd[] = "\r\n";
constexpr char kFreqPath[] = "/par/rf/freq";
constexpr char kLevelPath[] = "/par/rf/level";
constexpr char kVersionPath[] = "/par/version";
constexpr char kKeyPath[] = "/par/net/key";
constexpr char kErrUnknownCommand[] = "unknown command";
constexpr char kErrUnknownPath[] = "unknown parameter";
constexpr char kErrBadValue[] = "invalid value";
constexpr std::size_t kMaxKey = 32;

/// kind, the count of what follows in three hex digits, the identifier and the text, CR LF.
std::string Frame(const char* kind, const std::string& text) {
    const std::string body = std::string(kIdentifier) + text;
    char count[8];
    // The count covers the identifier too: "869.5" makes a body of 10 characters, "00A", and an
    // empty text still counts 5, "005". The cap at 0xFFF keeps the field three digits wide.
    std::snprintf(count, sizeof count, "%03X", static_cast<unsigned>(std::min<std::size_t>(body.size(), 0xFFF)));
    return kind + std::string(count) + body + kLineEnd;
}

bool IsFrequency(const std::string& v) {
    // The empty test comes first because front and back need a character. "869.5" and "870" pass;
    // ".5", "870." and "1.2.3" do not.
    if (v.empty() || v.size() > 12 || std::count(v.begin(), v.end(), '.') > 1 || v.front() == '.' || v.back() == '.')
        return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool IsKey(const std::string& v) {
    // Space, control characters, DEL and bytes above it are refused, whether char is signed or
    // not.
    return !v.empty() && v.size() <= kMaxKey &&
           std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F && c != ','; });
}

}  // namespace

Qd4Radio::Qd4Radio(BenchCore& core, const Options& options) : PeerPort(core, options.name, options.config), m_options(options) {}

Qd4Radio::Options Qd4Radio::GetOptions() const {
    BenchLock lock(Core().mutex);
    return m_options;
}

// Replaces the whole state, including a frequency or key that a set command stored; to change one
// knob, start from GetOptions.
void Qd4Radio::SetOptions(const Options& options) {
    BenchLock lock(Core().mutex);
    m_options = options;
}

std::vector<std::string> Qd4Radio::ReceivedLines() const {
    BenchLock lock(Core().mutex);
    return m_record.LineTexts();
}

std::string Qd4Radio::SentText() const {
    BenchLock lock(Core().mutex);
    return m_record.SentText();
}

std::size_t Qd4Radio::AddRule(const ReplyRule& rule) {
    BenchLock lock(Core().mutex);
    return m_rules.Add(rule);
}

std::string Qd4Radio::Answer(const std::string& command) {
    const std::size_t comma = command.find(',');
    // Without a comma, find gives npos and substr takes the whole command, so a bare "print" has
    // empty args and ends as an unknown parameter.
    const std::string verb = command.substr(0, comma);
    const std::string args = comma == std::string::npos ? std::string() : command.substr(comma + 1);
    if (verb == "print") {
        if (args == kFreqPath) return Frame(kReplyOk, m_options.frequency);
        if (args == kLevelPath) return Frame(kReplyOk, m_options.level);
        if (args == kVersionPath) return Frame(kReplyOk, m_options.version);
        return Frame(kReplyError, kErrUnknownPath);
    }
    if (verb == "set") {
        const std::size_t split = args.find(',');
        const std::string path = args.substr(0, split);
        // Only the first comma splits path from value. "/par/net/key,a,b" gives the value "a,b",
        // which IsKey then refuses because of its comma.
        const std::string value = split == std::string::npos ? std::string() : args.substr(split + 1);
        if (path == kFreqPath) {
            if (!IsFrequency(value)) return Frame(kReplyError, kErrBadValue);
            // Later print commands and GetOptions show the new value; a refused value leaves the
            // old one in place.
            m_options.frequency = value;
            return Frame(kReplyOk, "");
        }
        if (path == kKeyPath) {
            if (!IsKey(value)) return Frame(kReplyError, kErrBadValue);
            m_options.key = value;
            return Frame(kReplyOk, "");
        }
        return Frame(kReplyError, kErrUnknownPath);
    }
    return Frame(kReplyError, kErrUnknownCommand);
}

void Qd4Radio::OnReceive(const Arrival& arrival) {
    if (arrival.garbled) {
        // A garbled byte discards the line so far. What follows it is gathered as a new line,
        // which normally lacks the identifier and gets no answer.
        m_record.ResetLine();
        return;
    }
    std::string line;
    if (!m_record.Feed(arrival, line)) return;
    // Rules see the full line, identifier included, and come before the identifier test, so a rule
    // can also answer a line not meant for the bridge. A matching rule keeps the command from
    // taking effect.
    if (const ReplyRule* rule = m_rules.MatchLine(line)) {
        m_record.RecordSent(rule->reply);
        if (!m_options.silent) SendReply(*this, *rule, arrival.atUs);
        return;
    }
    const std::size_t id = sizeof kIdentifier - 1;
    if (line.compare(0, id, kIdentifier) != 0) return;  // not for the bridge
    // Runs before the silent test, so a silent bridge still carries out set commands.
    const std::string answer = Answer(line.substr(id));
    m_record.RecordSent(answer);
    if (m_options.silent) return;
    // The answer travels as a rule so that SendReply can delay and split it like a canned one. The
    // delay counts from the arrival of the line's last byte.
    ReplyRule shaped;
    shaped.reply = answer;
    shaped.delayMs = m_options.replyDelayMs;
    shaped.fragmentBytes = m_options.fragmentBytes;
    shaped.fragmentGapMs = m_options.fragmentGapMs;
    SendReply(*this, shaped, arrival.atUs);
}

}  // namespace sim
