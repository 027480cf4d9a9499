/*
 * Checks each received byte against the rule table, feeds it to the recorder, and checks the text
 * again as a line once the recorder reports one complete. A match of either kind goes through
 * Answer, which sends the rule's reply unless the peer is silent. Tests change the rules, read the
 * record and push bytes through public methods that work under the bench mutex. Changes to the
 * rules also rebuild m_prompt, the set of bytes PromptBytes reports.
 */
#include "sim/ScriptedPeer.h"

namespace sim {

// The base gets its copy of the name before the move into m_name, because bases are initialised
// first.
ScriptedPeer::ScriptedPeer(BenchCore& core, std::string name, const qiv_platform::LineConfig& config)
    : PeerPort(core, name, config), m_name(std::move(name)), m_token(MakeLifeToken()) {}

std::size_t ScriptedPeer::AddRule(const Rule& rule) {
    BenchLock lock(Core().mutex);
    const std::size_t index = m_rules.Add(rule);
    RulesChanged();
    return index;
}

std::size_t ScriptedPeer::On(std::string line, std::string reply, std::uint32_t delayMs) {
    // Fields not set here, the kind of match among them, keep the defaults of ReplyRule.
    Rule rule;
    rule.pattern = std::move(line);
    rule.reply = std::move(reply);
    rule.delayMs = delayMs;
    return AddRule(rule);
}

void ScriptedPeer::ClearRules() {
    BenchLock lock(Core().mutex);
    m_rules.Clear();
    RulesChanged();
}

// Has to run after every change to m_rules, under the same lock, or PromptBytes would report the
// triggers of the old table.
void ScriptedPeer::RulesChanged() { m_prompt = "\r\n" + m_rules.ByteTriggers(); }

Promptness ScriptedPeer::PromptBytes() const {
    Promptness prompt;
    prompt.everyByte = false;
    prompt.bytes = m_prompt;
    return prompt;
}

std::size_t ScriptedPeer::Hits(std::size_t index) const {
    BenchLock lock(Core().mutex);
    return m_rules.Hits(index);
}

void ScriptedPeer::SetSilent(bool silent) {
    BenchLock lock(Core().mutex);
    m_silent = silent;
}

void ScriptedPeer::SetCrEndsLine(bool on) {
    BenchLock lock(Core().mutex);
    m_record.SetCrEndsLine(on);
}

void ScriptedPeer::SetRecordBytes(bool on) {
    BenchLock lock(Core().mutex);
    m_record.SetRecordBytes(on);
}

void ScriptedPeer::Emit(std::string bytes, std::uint64_t atUs) {
    BenchLock lock(Core().mutex);
    // The overload without a time passes 0 and so always sends from here.
    if (atUs <= NowUs()) {
        Send(bytes);
        return;
    }
    Schedule(Core(), atUs, m_token, [this, bytes = std::move(bytes)] { Send(bytes); });
}

std::vector<ScriptedPeer::ReceivedLine> ScriptedPeer::Lines() const {
    BenchLock lock(Core().mutex);
    return m_record.Lines();
}

std::vector<std::string> ScriptedPeer::LineTexts() const {
    BenchLock lock(Core().mutex);
    return m_record.LineTexts();
}

std::vector<ScriptedPeer::ReceivedByte> ScriptedPeer::Bytes() const {
    BenchLock lock(Core().mutex);
    return m_record.Bytes();
}

std::string ScriptedPeer::ReceivedText() const {
    BenchLock lock(Core().mutex);
    return m_record.ReceivedText();
}

void ScriptedPeer::ClearRecord() {
    BenchLock lock(Core().mutex);
    m_record.Clear();
}

void ScriptedPeer::OnReceive(const Arrival& arrival) {
    // Byte patterns look at the raw stream, line ends or not.
    if (const Rule* rule = m_rules.MatchByte(arrival.byte)) Answer(*rule, arrival.atUs);
    std::string line;
    // The byte is fed even when a byte rule has just answered, so one byte can set off both a byte
    // rule and a line rule.
    if (!m_record.Feed(arrival, line)) return;
    if (const Rule* rule = m_rules.MatchLine(line)) Answer(*rule, arrival.atUs);
}

void ScriptedPeer::Answer(const Rule& rule, std::uint64_t atUs) {
    if (!m_silent) SendReply(*this, rule, atUs);
}

}  // namespace sim
