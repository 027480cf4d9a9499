/*
 * Takes received bytes through three stages: canned rules see the raw byte first, the recorder
 * then builds a line, and a finished line goes to the canned rules again before it is read as a
 * checked command. A command that is not refused reaches the derived class's Execute, and its
 * answer is shaped by the knobs and sent. The public methods take the bench lock themselves, while
 * OnReceive, SendRaw and SendShapedReply take none and rely on it being held.
 */
#include "sim/VantorPeer.h"

#include <algorithm>

#include "sim/VantorLine.h"

namespace sim {

// The base class gets its copy of name before m_name moves from it, because bases are initialised
// before members.
VantorPeer::VantorPeer(BenchCore& core, std::string name, char device, const qiv_platform::LineConfig& config)
    : PeerPort(core, name, config), m_token(MakeLifeToken()), m_name(std::move(name)), m_device(device) {}

VantorPeer::~VantorPeer() {
    BenchLock lock(Core().mutex);
    m_token.reset();
}

VantorPeer::Knobs VantorPeer::GetKnobs() const {
    BenchLock lock(Core().mutex);
    return m_knobs;
}

void VantorPeer::SetKnobs(const Knobs& knobs) {
    BenchLock lock(Core().mutex);
    m_knobs = knobs;
}

std::vector<std::string> VantorPeer::Commands() const {
    BenchLock lock(Core().mutex);
    return m_commands;
}

std::vector<VantorPeer::ReceivedLine> VantorPeer::Lines() const {
    BenchLock lock(Core().mutex);
    return m_record.Lines();
}

std::string VantorPeer::SentText() const {
    BenchLock lock(Core().mutex);
    return m_record.SentText();
}

std::size_t VantorPeer::AddRule(const ReplyRule& rule) {
    BenchLock lock(Core().mutex);
    return m_rules.Add(rule);
}

std::size_t VantorPeer::Hits(std::size_t index) const {
    BenchLock lock(Core().mutex);
    return m_rules.Hits(index);
}

void VantorPeer::ClearRules() {
    BenchLock lock(Core().mutex);
    m_rules.Clear();
}

std::vector<std::string> VantorPeer::Replies() const {
    BenchLock lock(Core().mutex);
    return m_replies;
}

void VantorPeer::ClearRecord() {
    BenchLock lock(Core().mutex);
    m_record.Clear();
    m_commands.clear();
    m_replies.clear();
}

void VantorPeer::Emit(std::string bytes, std::uint64_t atUs) {
    BenchLock lock(Core().mutex);
    // The silent knob is read when the bytes go out, so a delayed Emit follows the setting of that
    // later moment.
    if (atUs <= NowUs()) {
        SendRaw(bytes, 0);
        return;
    }
    Schedule(Core(), atUs, m_token, [this, bytes = std::move(bytes)] { SendRaw(bytes, 0); });
}

void VantorPeer::AfterReply(const std::string&, std::uint64_t) {}

std::uint64_t VantorPeer::SendRaw(const std::string& bytes, std::uint64_t atUs) {
    // Dropped bytes leave no trace in the transcript, but the caller still gets a usable time to
    // carry on from.
    if (m_knobs.silent || bytes.empty()) return std::max(atUs, NowUs());
    m_record.RecordSent(bytes);
    return SendAt(bytes, atUs);
}

std::uint64_t VantorPeer::SendShapedReply(const std::string& line, std::uint64_t atUs) {
    std::string bytes = line;
    if (m_knobs.badReplyCheck && bytes.size() > 3) {
        // '0' becomes '1' and any other digit becomes '0', so the result differs from the right
        // check whatever it was.
        char& digit = bytes[bytes.size() - 3];  // the check's last digit, before CR LF
        digit = digit == '0' ? '1' : '0';
    }
    if (m_knobs.garbleReplies) {
        for (char& c : bytes)
            if (c != '\r' && c != '\n') c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    }
    // Recorded after spoiling but before splitting, so a reply sent in pieces is still one entry.
    if (!m_knobs.silent && m_replies.size() < kMaxRecordedLines) m_replies.push_back(bytes);
    if (m_knobs.fragmentBytes == 0 || m_knobs.fragmentBytes >= bytes.size()) return SendRaw(bytes, atUs);
    // Every piece is put on the wire now, each starting a gap after the previous one ended.
    std::uint64_t at = atUs;
    std::uint64_t end = atUs;
    // A 25-byte reply with fragmentBytes 10 goes out as 10, 10 and 5 bytes; the returned end
    // leaves out the gap after the last piece.
    for (std::size_t pos = 0; pos < bytes.size(); pos += m_knobs.fragmentBytes) {
        end = SendRaw(bytes.substr(pos, m_knobs.fragmentBytes), at);
        at = SatAdd(end, std::uint64_t(m_knobs.fragmentGapMs) * 1000);
    }
    return end;
}

void VantorPeer::OnReceive(const Arrival& arrival) {
    // A match here does not use up the byte: it still goes into the line below.
    if (const ReplyRule* rule = m_rules.MatchByte(arrival.byte)) {
        if (!m_knobs.silent) {
            m_record.RecordSent(rule->reply);
            ::sim::SendReply(*this, *rule, arrival.atUs);
        }
    }
    std::string line;
    if (!m_record.Feed(arrival, line)) return;
    // A matching rule takes the line even when silent, so the command is neither recorded nor
    // carried out.
    if (const ReplyRule* rule = m_rules.MatchLine(line)) {
        if (!m_knobs.silent) {
            m_record.RecordSent(rule->reply);
            if (m_replies.size() < kMaxRecordedLines) m_replies.push_back(rule->reply);
            ::sim::SendReply(*this, *rule, arrival.atUs);
        }
        return;
    }
    // Noise in front of the command mark is skipped (the receiver passes its own chain escape text
    // on to the device port without a line end). A mangled byte never passes the check, so a
    // garbled command goes unanswered.
    const std::size_t mark = line.find(vantor::CommandMark(m_device));
    std::string body;
    if (mark == std::string::npos || !vantor::ReadCommand(m_device, std::string_view(line).substr(mark), body)) return;
    // Recorded before the refusal test, so Commands() lists refused commands too.
    if (m_commands.size() < kMaxRecordedLines) m_commands.push_back(body);

    Answer answer;
    if (!body.empty() && m_knobs.refuse.find(body[0]) != std::string::npos) {
        answer = Refusal("REFUSED");
    } else {
        answer = Execute(body, arrival.atUs);
    }
    if (!answer.reply) return;
    const std::string reply = vantor::ReplyLine(m_device, vantor::NameOf(body), answer.ok, answer.data, answer.hasData);
    const std::uint64_t end = SendShapedReply(reply, SatAdd(arrival.atUs, std::uint64_t(m_knobs.replyDelayMs) * 1000));
    // Called at once with an end that may still lie ahead, so an override must schedule its work
    // for that time.
    if (answer.ok) AfterReply(body, end);
}

}  // namespace sim
