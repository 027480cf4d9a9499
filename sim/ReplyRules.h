// The bench's canned replies: a table of rules, each a pattern to match in what a peer receives (a
// whole line, its start, a part of it, or raw bytes without a line end), the bytes to answer with,
// and how: after a delay, whole or in fragments with silence between them, a limited number of
// times. Every table-driven peer (the scripted test peer, the AT modem's test hooks, and the radios,
// sensors and casters built on the bench) uses this one table, together with LineRecorder for what
// it received. A peer looks at its rules before its own commands; the first rule that matches and
// has repeats left answers.
//
// A new peer uses the pair like this (all calls under the bench lock, as every peer's are):
//
//     class Radio final : public sim::Device, public sim::PeerPort {
//     public:
//         Radio(sim::BenchCore& core) : PeerPort(core, "radio") {}
//         std::string Name() const override { return "radio"; }
//         std::size_t AddRule(const sim::ReplyRule& rule) {
//             sim::BenchLock lock(Core().mutex);
//             const std::size_t index = m_rules.Add(rule);
//             m_prompt = "\r\n" + m_rules.ByteTriggers();
//             return index;
//         }
//         // It answers at line ends and byte triggers only: a burst of other bytes needs no clock
//         // event of its own (see Promptness).
//         sim::Promptness PromptBytes() const override { return {false, m_prompt, false}; }
//     protected:
//         void OnReceive(const sim::Arrival& a) override {
//             if (const sim::ReplyRule* r = m_rules.MatchByte(a.byte)) sim::SendReply(*this, *r, a.atUs);
//             std::string line;
//             if (!m_record.Feed(a, line)) return;
//             if (const sim::ReplyRule* r = m_rules.MatchLine(line)) {
//                 sim::SendReply(*this, *r, a.atUs);
//                 return;
//             }
//             // ... the radio's own commands ...
//         }
//     private:
//         sim::ReplyRules m_rules;
//         sim::LineRecorder m_record;
//         std::string m_prompt = "\r\n";
//     };
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class PeerPort;

/// How a rule's pattern is matched.
enum class ReplyMatch {
    Exact,      ///< a received line equals the pattern
    Prefix,     ///< a received line starts with the pattern
    Substring,  ///< a received line contains the pattern (an empty pattern: every line)
    Bytes,      ///< the raw bytes received since the last byte match end with the pattern (no line end needed)
};

/// One canned reply.
struct ReplyRule {
    ReplyMatch match = ReplyMatch::Exact;
    /// Compared with the line as received (without its line end), case-sensitively.
    std::string pattern;
    /// Bytes sent back, exactly as given (include the line ends).
    std::string reply;
    /// Time between the last byte of the matched input and the start of the reply.
    std::uint32_t delayMs = 0;
    /// When non-zero the reply goes out in pieces of this many bytes...
    std::size_t fragmentBytes = 0;
    /// ...with this much silence after each piece.
    std::uint32_t fragmentGapMs = 0;
    /// How many times the rule may fire; -1 for always.
    int repeat = -1;
};

/// Puts rule's reply on port: delayMs after atUs, whole or in its fragments, each fragment starting
/// fragmentGapMs after the previous one ended. Returns the arrival time of the last byte (the current
/// time when nothing is plugged in). Call with the bench lock held.
std::uint64_t SendReply(PeerPort& port, const ReplyRule& rule, std::uint64_t atUs);

/// A table of rules with their hit counts. Not locked: the owning peer calls it with the bench lock
/// held.
class ReplyRules {
public:
    /// Adds a rule at the end of the table. Returns its index.
    std::size_t Add(const ReplyRule& rule);
    /// Forgets every rule, its hit count and the byte window.
    void Clear();
    /// How many times rule index fired (0 for an index not in the table).
    std::size_t Hits(std::size_t index) const;
    /// True when the table holds no rule.
    bool Empty() const { return m_rules.empty(); }

    /// The first line rule (exact, prefix or substring) that matches line and has repeats left, with
    /// its hit counted; null when none does.
    const ReplyRule* MatchLine(std::string_view line);
    /// Adds a raw byte to the window the byte rules look at; returns the first byte rule whose pattern
    /// the window now ends with and that has repeats left (its hit counted, the window emptied), or
    /// null. Keeps no window while the table has no byte rule.
    const ReplyRule* MatchByte(std::uint8_t byte);

    /// The bytes on which a byte rule can fire (the last byte of each byte pattern): a peer hands
    /// these to the wire as the bytes it must see at their own arrival time.
    const std::string& ByteTriggers() const { return m_triggers; }

private:
    struct Entry {
        ReplyRule rule;
        std::size_t hits = 0;
    };
    bool HasRepeatsLeft(const Entry& entry) const;
    void Index();

    std::vector<Entry> m_rules;
    std::size_t m_longestBytes = 0;  // longest byte pattern
    std::string m_triggers;
    std::string m_window;  // raw bytes since the last byte match, at most m_longestBytes of them
};

}  // namespace sim
