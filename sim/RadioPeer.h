// What the bench's radios share: one serial port, the knobs that make a radio misbehave, the canned
// replies a test adds (the bench's ReplyRules, looked at before the radio's own commands), the record
// of every byte received and of the text sent back (the bench's LineRecorder), and a log of the
// commands as the radio took them. Each radio (SatelRadio, RpcRadio, SpreadSpectrumModem,
// TotalStationRadio) splits its input into commands its own way and answers through Answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

class RadioPeer : public Device, public PeerPort {
public:
    /// Ways to make a radio misbehave. The defaults describe a well-behaved radio.
    struct Knobs {
        /// Answers nothing at all (commands still take effect).
        bool silent = false;
        /// Time from the end of a command to the first byte of its reply.
        std::uint32_t replyDelayMs = 5;
        /// When non-zero, replies go out in pieces of this many bytes...
        std::size_t fragmentBytes = 0;
        /// ...with this much silence after each piece.
        std::uint32_t fragmentGapMs = 0;
        /// Replies are replaced by noise of the same length (bytes with bit 7 set).
        bool garbage = false;
        /// When non-zero, each reply is cut after this many bytes.
        std::size_t truncateAfter = 0;
        /// When non-zero, every n-th byte of a reply is lost on the way.
        std::size_t dropEvery = 0;
    };

    /// One command as the radio took it.
    struct Command {
        std::string text;    ///< the command without its line end (binary frames as hex bytes "01 04 FB")
        std::uint64_t atUs;  ///< arrival of its last byte
    };
    /// Most commands logged; later ones are counted only.
    static constexpr std::size_t kMaxCommands = 1 << 16;

    ~RadioPeer() override;
    /// The name given at construction.
    std::string Name() const override { return m_name; }
    /// The radio's one serial port.
    PeerPort& Port() { return *this; }

    /// The misbehaviour knobs in force.
    Knobs GetKnobs() const;
    /// Changes the misbehaviour knobs (for the replies that follow).
    void SetKnobs(const Knobs& knobs);

    /// Adds a canned reply for a command (matched against the command text as Commands() shows
    /// it); the first rule that matches and has repeats left answers instead of the radio. Returns
    /// its index.
    std::size_t AddRule(const ReplyRule& rule);
    /// How many times rule index fired.
    std::size_t Hits(std::size_t index) const;
    void ClearRules();

    /// Every byte received, as one string.
    std::string ReceivedText() const;
    /// Every byte received with its time.
    std::vector<LineRecorder::Byte> ReceivedBytes() const;
    /// The commands taken, in order.
    std::vector<std::string> Commands() const;
    /// The commands taken, with their times.
    std::vector<Command> CommandLog() const;
    /// Everything sent back, as one string (after the knobs shaped it).
    std::string SentText() const;
    /// Forgets the received bytes, the commands and the sent text.
    void ClearRecord();

protected:
    RadioPeer(BenchCore& core, std::string name, const qiv_platform::LineConfig& config);

    /// Records a byte that arrived (every byte, whatever the radio makes of it).
    void RecordByte(const Arrival& arrival);
    /// Logs a command taken at atUs and answers it: a matching rule's reply (shaped by the rule),
    /// else reply (shaped by the knobs); nothing when reply is empty or the radio is silent. True
    /// when a rule answered (the radio then does nothing else about the command).
    bool Answer(const std::string& command, const std::string& reply, std::uint64_t atUs);
    /// Sends text now, shaped by the knobs (unsolicited output).
    void SendShaped(const std::string& text, std::uint64_t atUs);
    /// The knobs in force (bench lock held).
    const Knobs& CurrentKnobs() const { return m_knobs; }
    /// Runs fn at clock time atUs under the bench lock while this radio lives.
    void At(std::uint64_t atUs, std::function<void()> fn);

private:
    std::string m_name;
    Knobs m_knobs;
    ReplyRules m_rules;
    LineRecorder m_record{true, true};
    std::vector<Command> m_commands;
    std::size_t m_unloggedCommands = 0;
    LifeToken m_token;
};

/// Two upper-case hexadecimal digits per byte, separated by spaces ("01 04 FB").
std::string HexBytes(const std::string& bytes);

}  // namespace sim
