// The radios' shared port, knobs, canned replies and records.
#include "sim/RadioPeer.h"

namespace sim {

// The base class is initialised before the members, so PeerPort gets the name before it is moved
// into m_name.
RadioPeer::RadioPeer(BenchCore& core, std::string name, const qiv_platform::LineConfig& config)
    : PeerPort(core, name, config), m_name(std::move(name)), m_token(MakeLifeToken()) {}

RadioPeer::~RadioPeer() {
    // Work scheduled through At is tied to the token; releasing it under the lock keeps that work
    // from running on a destroyed radio.
    BenchLock lock(Core().mutex);
    m_token.reset();
}

RadioPeer::Knobs RadioPeer::GetKnobs() const {
    BenchLock lock(Core().mutex);
    return m_knobs;
}

void RadioPeer::SetKnobs(const Knobs& knobs) {
    BenchLock lock(Core().mutex);
    m_knobs = knobs;
}

std::size_t RadioPeer::AddRule(const ReplyRule& rule) {
    BenchLock lock(Core().mutex);
    return m_rules.Add(rule);
}

std::size_t RadioPeer::Hits(std::size_t index) const {
    BenchLock lock(Core().mutex);
    return m_rules.Hits(index);
}

void RadioPeer::ClearRules() {
    BenchLock lock(Core().mutex);
    m_rules.Clear();
}

std::string RadioPeer::ReceivedText() const {
    BenchLock lock(Core().mutex);
    return m_record.ReceivedText();
}

std::vector<LineRecorder::Byte> RadioPeer::ReceivedBytes() const {
    BenchLock lock(Core().mutex);
    return m_record.Bytes();
}

std::vector<std::string> RadioPeer::Commands() const {
    BenchLock lock(Core().mutex);
    std::vector<std::string> texts;
    texts.reserve(m_commands.size());
    for (const Command& c : m_commands) texts.push_back(c.text);
    return texts;
}

std::vector<RadioPeer::Command> RadioPeer::CommandLog() const {
    BenchLock lock(Core().mutex);
    return m_commands;
}

std::string RadioPeer::SentText() const {
    BenchLock lock(Core().mutex);
    return m_record.SentText();
}

// Rules and knobs stay as they are; only the records and the count of unlogged commands start
// afresh.
void RadioPeer::ClearRecord() {
    BenchLock lock(Core().mutex);
    m_record.Clear();
    m_commands.clear();
    m_unloggedCommands = 0;
}

void RadioPeer::RecordByte(const Arrival& arrival) { m_record.RecordByte(arrival); }

bool RadioPeer::Answer(const std::string& command, const std::string& reply, std::uint64_t atUs) {
    // Logged before anything is decided, so silent radios and commands answered by a rule appear
    // in the log too.
    if (m_commands.size() < kMaxCommands) {
        m_commands.push_back({command, atUs});
    } else {
        ++m_unloggedCommands;
    }
    if (const ReplyRule* rule = m_rules.MatchLine(command)) {
        // Returns true though nothing is sent or recorded: the rule has taken the command, and the
        // caller must not act on it further.
        if (m_knobs.silent) return true;
        m_record.RecordSent(rule->reply);
        SendReply(*this, *rule, atUs);
        return true;
    }
    // Logged and unmatched commands return false even when a reply went out; the result tells only
    // whether a rule took over.
    if (!reply.empty()) SendShaped(reply, atUs);
    return false;
}

// Applies the cut, the loss and the noise byte by byte, then hands the result to SendReply with
// the delay and fragment knobs.
void RadioPeer::SendShaped(const std::string& text, std::uint64_t atUs) {
    if (m_knobs.silent || text.empty()) return;
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (m_knobs.truncateAfter != 0 && i >= m_knobs.truncateAfter) break;
        // Positions count in the original text, so lost bytes use up the cut as well. With
        // truncateAfter 4 and dropEvery 3, "ABCDEFGH" becomes "ABD".
        if (m_knobs.dropEvery != 0 && (i + 1) % m_knobs.dropEvery == 0) continue;
        const auto byte = static_cast<std::uint8_t>(text[i]);
        bytes.push_back(static_cast<char>(m_knobs.garbage ? GarbleByte(byte) : byte));
    }
    // Reached with dropEvery 1, which loses every byte; nothing is then sent or recorded.
    if (bytes.empty()) return;
    ReplyRule shape;
    shape.reply = bytes;
    shape.delayMs = m_knobs.replyDelayMs;
    shape.fragmentBytes = m_knobs.fragmentBytes;
    shape.fragmentGapMs = m_knobs.fragmentGapMs;
    // Records the shaped bytes, so SentText shows what the other side should get and not the
    // intended reply.
    m_record.RecordSent(bytes);
    SendReply(*this, shape, atUs);
}

void RadioPeer::At(std::uint64_t atUs, std::function<void()> fn) { Schedule(Core(), atUs, m_token, std::move(fn)); }

std::string HexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, because a byte such as 0xFB could be negative as a char and would index
        // outside the digits.
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (i > 0) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace sim
