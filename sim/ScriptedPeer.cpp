#include "sim/ScriptedPeer.h"

#include <algorithm>

namespace sim {

ScriptedPeer::ScriptedPeer(BenchCore& core, std::string name, const qiv_platform::LineConfig& config)
    : PeerPort(core, name, config), m_name(std::move(name)), m_token(MakeLifeToken()) {}

std::size_t ScriptedPeer::AddRule(const Rule& rule) {
    BenchLock lock(Core().mutex);
    m_rules.push_back({rule, 0});
    return m_rules.size() - 1;
}

std::size_t ScriptedPeer::On(std::string line, std::string reply, std::uint32_t delayMs) {
    Rule rule;
    rule.pattern = std::move(line);
    rule.reply = std::move(reply);
    rule.delayMs = delayMs;
    return AddRule(rule);
}

void ScriptedPeer::ClearRules() {
    BenchLock lock(Core().mutex);
    m_rules.clear();
    m_window.clear();
}

std::size_t ScriptedPeer::Hits(std::size_t index) const {
    BenchLock lock(Core().mutex);
    return index < m_rules.size() ? m_rules[index].hits : 0;
}

void ScriptedPeer::SetSilent(bool silent) {
    BenchLock lock(Core().mutex);
    m_silent = silent;
}

void ScriptedPeer::SetCrEndsLine(bool on) {
    BenchLock lock(Core().mutex);
    m_lines = LineAssembler(on);
}

void ScriptedPeer::Emit(std::string bytes, std::uint64_t atUs) {
    BenchLock lock(Core().mutex);
    if (atUs <= NowUs()) {
        Send(bytes);
        return;
    }
    Schedule(Core(), atUs, m_token, [this, bytes = std::move(bytes)] { Send(bytes); });
}

std::vector<ScriptedPeer::ReceivedLine> ScriptedPeer::Lines() const {
    BenchLock lock(Core().mutex);
    return m_received;
}

std::vector<std::string> ScriptedPeer::LineTexts() const {
    BenchLock lock(Core().mutex);
    std::vector<std::string> texts;
    for (const ReceivedLine& l : m_received) texts.push_back(l.text);
    return texts;
}

std::vector<ScriptedPeer::ReceivedByte> ScriptedPeer::Bytes() const {
    BenchLock lock(Core().mutex);
    return m_bytes;
}

std::string ScriptedPeer::ReceivedText() const {
    BenchLock lock(Core().mutex);
    std::string text;
    for (const ReceivedByte& b : m_bytes) text.push_back(static_cast<char>(b.byte));
    return text;
}

void ScriptedPeer::ClearRecord() {
    BenchLock lock(Core().mutex);
    m_received.clear();
    m_bytes.clear();
    m_unrecorded = 0;
}

void ScriptedPeer::OnReceive(const Arrival& arrival) {
    if (m_bytes.size() < kMaxRecordedBytes) {
        m_bytes.push_back({arrival.byte, arrival.atUs, arrival.garbled});
    } else {
        ++m_unrecorded;
    }

    // Byte patterns look at the raw stream, line ends or not.
    std::size_t longest = 0;
    for (const RuleState& r : m_rules) {
        if (r.rule.match == Match::Bytes) longest = std::max(longest, r.rule.pattern.size());
    }
    if (longest > 0) {
        m_window.push_back(static_cast<char>(arrival.byte));
        if (m_window.size() > longest) m_window.erase(0, m_window.size() - longest);
        for (RuleState& r : m_rules) {
            const std::string& p = r.rule.pattern;
            if (r.rule.match != Match::Bytes || p.empty() || m_window.size() < p.size()) continue;
            if (m_window.compare(m_window.size() - p.size(), p.size(), p) != 0) continue;
            if (Fire(r, arrival.atUs)) {
                m_window.clear();
                break;
            }
        }
    }

    std::string line;
    if (!m_lines.Feed(arrival.byte, line)) return;
    if (m_received.size() < kMaxRecordedLines) m_received.push_back({line, arrival.atUs});
    for (RuleState& r : m_rules) {
        const std::string& p = r.rule.pattern;
        bool match = false;
        switch (r.rule.match) {
            case Match::Exact: match = line == p; break;
            case Match::Prefix: match = line.compare(0, p.size(), p) == 0; break;
            case Match::Substring: match = line.find(p) != std::string::npos; break;
            case Match::Bytes: break;
        }
        if (match && Fire(r, arrival.atUs)) break;
    }
}

bool ScriptedPeer::Fire(RuleState& state, std::uint64_t atUs) {
    if (state.rule.repeat >= 0 && state.hits >= static_cast<std::size_t>(state.rule.repeat)) return false;
    ++state.hits;
    if (!m_silent) SendReply(state.rule, atUs);
    return true;
}

void ScriptedPeer::SendReply(const Rule& rule, std::uint64_t atUs) {
    std::uint64_t at = SatAdd(atUs, std::uint64_t(rule.delayMs) * 1000);
    if (rule.fragmentBytes == 0 || rule.fragmentBytes >= rule.reply.size()) {
        SendAt(rule.reply, at);
        return;
    }
    // Every piece is put on the wire now, each starting a gap after the previous one ended.
    for (std::size_t pos = 0; pos < rule.reply.size(); pos += rule.fragmentBytes) {
        const std::uint64_t end = SendAt(std::string_view(rule.reply).substr(pos, rule.fragmentBytes), at);
        at = SatAdd(end, std::uint64_t(rule.fragmentGapMs) * 1000);
    }
}

}  // namespace sim
