// A peer driven from a table, for the link tests: it answers lines or byte patterns with canned
// replies (after a delay, whole or in fragments), can push arbitrary bytes at chosen times, and
// records everything it receives. The table is the bench's ReplyRules and the record its
// LineRecorder, the pair every table-driven peer shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

class ScriptedPeer final : public Device, public PeerPort {
public:
    /// How a rule's pattern is matched (Exact, Prefix, Substring, Bytes).
    using Match = ReplyMatch;
    /// One canned reply: match, pattern, reply, delayMs, fragmentBytes, fragmentGapMs, repeat.
    using Rule = ReplyRule;
    using ReceivedLine = LineRecorder::Line;
    using ReceivedByte = LineRecorder::Byte;

    /// Most bytes recorded; later bytes are counted only.
    static constexpr std::size_t kMaxRecordedBytes = LineRecorder::kMaxBytes;
    /// Most lines recorded; later lines are counted only.
    static constexpr std::size_t kMaxRecordedLines = LineRecorder::kMaxLines;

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
    /// When false, Bytes() and ReceivedText() record nothing more (lines still are recorded): for a
    /// peer that takes a lot and is only asked for its lines.
    void SetRecordBytes(bool on);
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

    /// Line ends and the last bytes of its byte patterns: everything else it only records.
    Promptness PromptBytes() const override;

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void Answer(const Rule& rule, std::uint64_t atUs);
    void RulesChanged();

    std::string m_name;
    ReplyRules m_rules;
    std::string m_prompt = "\r\n";  // line ends and the rules' byte triggers
    bool m_silent = false;
    LineRecorder m_record;
    LifeToken m_token;
};

}  // namespace sim
