// What the simulated Vantor sensor and transmitter share: one serial port that takes checked command
// lines (sim/VantorLine.h), answers each with a reply naming it after a reply delay, keeps a
// transcript (the bench's LineRecorder), looks at canned replies a test adds (the bench's
// ReplyRules) before its own commands, and can be told to misbehave (fall silent, answer late or in
// pieces, garble its replies, spoil their checks, refuse commands).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

class VantorPeer : public Device, public PeerPort {
public:
    /// Ways to make the device misbehave. The defaults describe a well-behaved device.
    struct Knobs {
        /// Sends nothing at all (replies, frames); commands still take effect.
        bool silent = false;
        /// Time from the line end of a command to the first byte of its reply.
        std::uint32_t replyDelayMs = 5;
        /// When non-zero, replies go out in pieces of this many bytes...
        std::size_t fragmentBytes = 0;
        /// ...with this much silence after each piece.
        std::uint32_t fragmentGapMs = 0;
        /// Every byte of a reply but CR and LF arrives mangled (bit 7 set).
        bool garbleReplies = false;
        /// Replies carry a check that does not match.
        bool badReplyCheck = false;
        /// Command letters answered with a command error ("ER") instead of being carried out.
        std::string refuse;
    };

    /// What a command leads to.
    struct Answer {
        bool ok = true;
        std::string data;
        bool hasData = false;
        /// False: no reply at all (the device ignores the command).
        bool reply = true;
    };
    /// A command error with a reason.
    static Answer Refusal(std::string why) { return {false, std::move(why), true, true}; }

    using ReceivedLine = LineRecorder::Line;

    /// Most command bodies and replies recorded; later ones are counted only.
    static constexpr std::size_t kMaxRecordedLines = LineRecorder::kMaxLines;

    ~VantorPeer() override;
    /// The device name given at construction.
    std::string Name() const override { return m_name; }

    Knobs GetKnobs() const;
    /// Changes the knobs (takes effect with the next line received or byte sent).
    void SetKnobs(const Knobs& knobs);
    /// The bodies of the command lines taken (good check, this device), in order.
    std::vector<std::string> Commands() const;
    /// Every line received (command or not), in order.
    std::vector<ReceivedLine> Lines() const;
    /// Every reply line sent, in order, as sent (CR LF included); canned replies too.
    std::vector<std::string> Replies() const;
    /// Everything sent (replies, frames, noise), as one string (bounded).
    std::string SentText() const;
    /// Adds a canned reply, looked at before the device's own commands (the first rule that matches
    /// a received line, or the raw bytes, and has repeats left answers instead). Returns its index.
    std::size_t AddRule(const ReplyRule& rule);
    /// How many times rule index fired.
    std::size_t Hits(std::size_t index) const;
    void ClearRules();
    /// Forgets the transcript.
    void ClearRecord();
    /// Sends bytes at clock time atUs (at once when that has passed), whatever was received:
    /// garbage on the line, unless silent.
    void Emit(std::string bytes, std::uint64_t atUs = 0);

protected:
    VantorPeer(BenchCore& core, std::string name, char device, const qiv_platform::LineConfig& config);
    /// Carries out one command body (bench lock held) that arrived complete at atUs.
    virtual Answer Execute(const std::string& body, std::uint64_t atUs) = 0;
    /// Runs once the reply to body is out (at endUs); the sensor starts its stream there.
    virtual void AfterReply(const std::string& body, std::uint64_t endUs);
    /// Sends bytes as they are, no earlier than atUs, unless silent; returns the time the last
    /// byte arrives (atUs or now when nothing is sent).
    std::uint64_t SendRaw(const std::string& bytes, std::uint64_t atUs);
    const Knobs& CurrentKnobs() const { return m_knobs; }

    LifeToken m_token;

private:
    void OnReceive(const Arrival& arrival) override;
    std::uint64_t SendShapedReply(const std::string& line, std::uint64_t atUs);

    std::string m_name;
    char m_device;
    Knobs m_knobs;
    LineRecorder m_record{false, false};  // a line ends at LF (a CR before it is dropped)
    ReplyRules m_rules;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_replies;
};

}  // namespace sim
