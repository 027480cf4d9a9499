// The table of canned replies and the sending of one reply, whole or in fragments.
#include "sim/ReplyRules.h"

#include <algorithm>

#include "sim/PeerPort.h"

namespace sim {

std::uint64_t SendReply(PeerPort& port, const ReplyRule& rule, std::uint64_t atUs) {
    std::uint64_t at = SatAdd(atUs, std::uint64_t(rule.delayMs) * 1000);
    // An empty reply also takes this path, since fragmentBytes is then never below its size; the
    // loop below therefore sends at least two pieces.
    if (rule.fragmentBytes == 0 || rule.fragmentBytes >= rule.reply.size()) return port.SendAt(rule.reply, at);
    // Every piece is put on the wire now, each starting a gap after the previous one ended.
    std::uint64_t end = at;
    for (std::size_t pos = 0; pos < rule.reply.size(); pos += rule.fragmentBytes) {
        end = port.SendAt(std::string_view(rule.reply).substr(pos, rule.fragmentBytes), at);
        at = SatAdd(end, std::uint64_t(rule.fragmentGapMs) * 1000);
    }
    // No gap is added after the last piece: ten bytes in fours go out as 4, 4 and 2, and the end
    // of the 2 is returned.
    return end;
}

std::size_t ReplyRules::Add(const ReplyRule& rule) {
    // Growing the table can move its entries, so a rule pointer returned by MatchLine or MatchByte
    // must not be used after Add or Clear.
    m_rules.push_back({rule, 0});
    Index();
    return m_rules.size() - 1;
}

void ReplyRules::Clear() {
    m_rules.clear();
    m_window.clear();
    Index();
}

std::size_t ReplyRules::Hits(std::size_t index) const {
    return index < m_rules.size() ? m_rules[index].hits : 0;
}

bool ReplyRules::HasRepeatsLeft(const Entry& entry) const {
    // With repeat 2 a rule fires at hit counts 0 and 1; with repeat 0 it does not fire at all.
    return entry.rule.repeat < 0 || entry.hits < static_cast<std::size_t>(entry.rule.repeat);
}

void ReplyRules::Index() {
    m_longestBytes = 0;
    m_triggers.clear();
    for (const Entry& e : m_rules) {
        if (e.rule.match != ReplyMatch::Bytes || e.rule.pattern.empty()) continue;
        m_longestBytes = std::max(m_longestBytes, e.rule.pattern.size());
        if (m_triggers.find(e.rule.pattern.back()) == std::string::npos) m_triggers.push_back(e.rule.pattern.back());
    }
    if (m_window.size() > m_longestBytes) m_window.erase(0, m_window.size() - m_longestBytes);
}

const ReplyRule* ReplyRules::MatchLine(std::string_view line) {
    for (Entry& e : m_rules) {
        const std::string& p = e.rule.pattern;
        bool match = false;
        switch (e.rule.match) {
            case ReplyMatch::Exact: match = line == p; break;
            case ReplyMatch::Prefix: match = line.substr(0, p.size()) == p; break;
            case ReplyMatch::Substring: match = line.find(p) != std::string_view::npos; break;
            case ReplyMatch::Bytes: break;
        }
        // A used-up rule is passed over, so a later one can take its place: with two rules for the
        // same text, the first with repeat 1, the second answers from the second line on.
        if (!match || !HasRepeatsLeft(e)) continue;
        ++e.hits;
        return &e.rule;
    }
    return nullptr;
}

const ReplyRule* ReplyRules::MatchByte(std::uint8_t byte) {
    if (m_longestBytes == 0) return nullptr;
    m_window.push_back(static_cast<char>(byte));
    if (m_window.size() > m_longestBytes) m_window.erase(0, m_window.size() - m_longestBytes);
    for (Entry& e : m_rules) {
        const std::string& p = e.rule.pattern;
        // The size test also keeps the subtraction in the next line from wrapping below zero.
        if (e.rule.match != ReplyMatch::Bytes || p.empty() || m_window.size() < p.size()) continue;
        if (m_window.compare(m_window.size() - p.size(), p.size(), p) != 0 || !HasRepeatsLeft(e)) continue;
        ++e.hits;
        // Bytes of one match cannot serve the next: pattern "aa" fires once on "aaa", and again
        // only after a fourth "a".
        m_window.clear();
        return &e.rule;
    }
    return nullptr;
}

}  // namespace sim
