// A peer driven from a table, for the link tests: it answers lines or byte patterns with canned
// replies (after a delay, whole or in fragments), can push arbitrary bytes at chosen times, and
// records everything it receives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PeerPort.h"

namespace sim {

class ScriptedPeer final : public Device, public PeerPort {
public:
    /// How a rule's pattern is matched.
    enum class Match {
        Exact,      ///< a received line equals the pattern
        Prefix,     ///< a received line starts with the pattern
        Substring,  ///< a received line contains the pattern
        Bytes,      ///< the raw bytes received since the last byte match end with the pattern (no line end needed)
    };

    struct Rule {
        Match match = Match::Exact;
        std::string pattern;
        /// Bytes sent back, exactly as given (include the line end).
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

    struct ReceivedLine {
        std::string text;    ///< without its line end
        std::uint64_t atUs;  ///< arrival of the line end
    };
    struct ReceivedByte {
        std::uint8_t byte;
        std::uint64_t atUs;
        bool garbled;
    };

    /// Most bytes recorded; later bytes are counted only.
    static constexpr std::size_t kMaxRecordedBytes = 1 << 20;
    /// Most lines recorded; later lines are counted only.
    static constexpr std::size_t kMaxRecordedLines = 1 << 16;

    /// A peer named name whose port starts with config. Lines end at CR or LF (CR LF counts once).
    ScriptedPeer(BenchCore& core, std::string name, const qiv_platform::LineConfig& config = {});

    /// The name given at construction.
    std::string Name() const override { return m_name; }

    /// Adds a rule; the first rule that matches (and has repeats left) answers. Returns its index.
    std::size_t AddRule(const Rule& rule);
    /// Shorthand: answer the exact line with reply.
    std::size_t On(std::string line, std::string reply, std::uint32_t delayMs = 0);
    /// Forgets every rule.
    void ClearRules();
    /// How many times rule index fired.
    std::size_t Hits(std::size_t index) const;
    /// When set, nothing is answered (input is still recorded).
    void SetSilent(bool silent);
    /// When false only a line feed ends a line (a CR before it is dropped).
    void SetCrEndsLine(bool on);
    /// Sends bytes at clock time atUs (at once when that has passed), whatever was received.
    void Emit(std::string bytes, std::uint64_t atUs);
    /// Sends bytes now.
    void Emit(std::string bytes) { Emit(std::move(bytes), 0); }

    /// Every line received, in order.
    std::vector<ReceivedLine> Lines() const;
    /// The texts of the lines received.
    std::vector<std::string> LineTexts() const;
    /// Every byte received, with its time.
    std::vector<ReceivedByte> Bytes() const;
    /// Every byte received, as one string.
    std::string ReceivedText() const;
    /// Forgets what was received (rules and hit counts stay).
    void ClearRecord();

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    struct RuleState {
        Rule rule;
        std::size_t hits = 0;
    };
    bool Fire(RuleState& state, std::uint64_t atUs);
    void SendReply(const Rule& rule, std::uint64_t atUs);

    std::string m_name;
    std::vector<RuleState> m_rules;
    bool m_silent = false;
    LineAssembler m_lines{true};
    std::string m_window;  // raw bytes since the last byte-pattern match
    std::vector<ReceivedLine> m_received;
    std::vector<ReceivedByte> m_bytes;
    std::size_t m_unrecorded = 0;
    LifeToken m_token;
};

}  // namespace sim
