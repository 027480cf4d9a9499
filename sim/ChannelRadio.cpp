/*
 * Simulates a radio that takes text commands on a bench serial port and keeps a channel and a
 * power level. Arrivals are gathered into lines, and a finished line goes first to the scripted
 * reply rules and then, if none matches, to the built-in commands. Both paths record their reply
 * and send it through SendReply unless the radio is silent. The public accessors take the bench
 * lock, since they share this state with the receive path.
 */
#include "sim/ChannelRadio.h"

#include <cstdio>

namespace sim {
namespace {

// The radio's wire format.
constexpr char kOk[] = "OK\r\n";
constexpr char kError[] = "ERROR\r\n";
constexpr char kListCommand[] = "CHLIST";
constexpr char kChannelCommand[] = "CH ";
constexpr char kPowerCommand[] = "PWR ";
constexpr char kListLineEnd = '\n';
constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 9601;
constexpr int kMaxPower = 9;

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

// A whole decimal number in [low, high]; false otherwise.
bool Number(const std::string& text, int low, int high, int& value) {
    // Six digits at most keep the sum far below the int limit. Leading zeros count as digits, so
    // "000005" is 5 while "0000005" is refused. On failure value is left untouched.
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

std::vector<std::string> ChannelRadio::DefaultChannels() {
    std::vector<std::string> lines;
    for (int i = 0; i < 24; ++i) {
        // Entries lie 400 channels apart, which is 2.5 MHz: the second is "401,412.50000 MHz" and
        // the last, for 9201, is at 467.5 MHz.
        const int n = 1 + 400 * i;
        char line[48];
        std::snprintf(line, sizeof line, "%d,%.5f MHz", n, 410.0 + (n - 1) * 0.00625);
        lines.push_back(line);
    }
    return lines;
}

ChannelRadio::ChannelRadio(BenchCore& core, const Options& options)
    : PeerPort(core, options.name, options.config), m_options(options) {
    if (m_options.channels.empty()) m_options.channels = DefaultChannels();
}

ChannelRadio::Options ChannelRadio::GetOptions() const {
    BenchLock lock(Core().mutex);
    return m_options;
}

// Replaces the reply behaviour and the list. The current channel and power stay, as do the name
// and line settings given to PeerPort at construction.
void ChannelRadio::SetOptions(const Options& options) {
    BenchLock lock(Core().mutex);
    m_options = options;
    if (m_options.channels.empty()) m_options.channels = DefaultChannels();
}

int ChannelRadio::Channel() const {
    BenchLock lock(Core().mutex);
    return m_channel;
}

int ChannelRadio::Power() const {
    BenchLock lock(Core().mutex);
    return m_power;
}

std::vector<std::string> ChannelRadio::ReceivedLines() const {
    BenchLock lock(Core().mutex);
    return m_record.LineTexts();
}

std::string ChannelRadio::SentText() const {
    BenchLock lock(Core().mutex);
    return m_record.SentText();
}

std::size_t ChannelRadio::AddRule(const ReplyRule& rule) {
    BenchLock lock(Core().mutex);
    return m_rules.Add(rule);
}

// The text is recorded before the silent check, so SentText also shows replies that were held
// back.
void ChannelRadio::Reply(const std::string& text, std::uint64_t atUs) {
    if (text.empty()) return;
    m_record.RecordSent(text);
    if (m_options.silent) return;
    ReplyRule shaped;
    shaped.reply = text;
    shaped.delayMs = m_options.replyDelayMs;
    shaped.fragmentBytes = m_options.fragmentBytes;
    shaped.fragmentGapMs = m_options.fragmentGapMs;
    SendReply(*this, shaped, atUs);
}

// "CH 12" selects channel 12, while "CH 9602" returns the error and keeps the old channel. An
// empty line gets no reply at all.
std::string ChannelRadio::Answer(const std::string& line) {
    int value = 0;
    if (line == kListCommand) {
        std::string list;
        for (const std::string& channel : m_options.channels) list += channel + kListLineEnd;
        return list + m_options.listEnd + kListLineEnd;
    }
    if (StartsWith(line, kChannelCommand)) {
        if (!Number(line.substr(3), kFirstChannel, kLastChannel, value)) return kError;
        m_channel = value;
        return kOk;
    }
    if (StartsWith(line, kPowerCommand)) {
        if (!Number(line.substr(4), 0, kMaxPower, value)) return kError;
        m_power = value;
        return kOk;
    }
    return line.empty() ? std::string() : std::string(kError);
}

void ChannelRadio::OnReceive(const Arrival& arrival) {
    // Garbled input discards the partial line, so its start cannot be joined to text that arrives
    // later.
    if (arrival.garbled) {
        m_record.ResetLine();
        return;
    }
    std::string line;
    if (!m_record.Feed(arrival, line)) return;
    // A matching rule replaces the built-in command altogether: one for "CH 5" leaves the channel
    // as it was. Its reply uses the rule's own timing, not the delays in the options.
    if (const ReplyRule* rule = m_rules.MatchLine(line)) {
        m_record.RecordSent(rule->reply);
        if (!m_options.silent) SendReply(*this, *rule, arrival.atUs);
        return;
    }
    Reply(Answer(line), arrival.atUs);
}

}  // namespace sim
