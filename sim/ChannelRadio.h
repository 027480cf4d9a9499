// A simulated channel-list radio for the bench: a radio that takes short text commands ended by a
// carriage return (a line feed after it is ignored) and answers "OK" or "ERROR". "CH <n>" sets its
// channel (1 to 9601), "PWR <n>" its power level (0 to 9), and "CHLIST" lists its channels as lines
// "n,<text>", each ended by a line feed, then a closing line holding "@". The default list is longer
// than one 259-byte read of the script engine, as a real radio's often is.
//
// Knobs make it slow (a delay before each answer), make it answer in pieces with silence between
// them, or silent. Tests may add canned replies (the bench's ReplyRules), looked at before its own
// commands; every line received is recorded with its time (the bench's LineRecorder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

/// Power-up state of a ChannelRadio.
struct ChannelRadioOptions {
    std::string name = "radio";
    qiv_platform::LineConfig config{};
    /// The lines of "CHLIST", without their line feeds; empty: the default list of 24 channels.
    std::vector<std::string> channels;
    /// The closing line of the list.
    std::string listEnd = "@END";
    /// Time from a command's carriage return to the first byte of its answer.
    std::uint32_t replyDelayMs = 5;
    /// When non-zero, answers go out in pieces of this many bytes, with fragmentGapMs between them.
    std::size_t fragmentBytes = 0;
    std::uint32_t fragmentGapMs = 0;
    /// Answers nothing (commands still take effect).
    bool silent = false;
};

class ChannelRadio final : public Device, public PeerPort {
public:
    using Options = ChannelRadioOptions;

    ChannelRadio(BenchCore& core, const Options& options = {});
    std::string Name() const override { return m_options.name; }
    PeerPort& Port() { return *this; }

    /// The default list: 24 channels from 1 to 9201 ("n,<MHz> MHz").
    static std::vector<std::string> DefaultChannels();

    /// The knobs in force; changes take effect with the next command.
    Options GetOptions() const;
    void SetOptions(const Options& options);
    /// The channel and power level set last (1 and 0 at power-up).
    int Channel() const;
    int Power() const;
    /// The texts of the lines received, in order.
    std::vector<std::string> ReceivedLines() const;
    /// Everything sent back, as one string.
    std::string SentText() const;
    /// Adds a canned reply, looked at before the radio's own commands. Returns its index.
    std::size_t AddRule(const ReplyRule& rule);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    std::string Answer(const std::string& line);
    void Reply(const std::string& text, std::uint64_t atUs);

    Options m_options;
    int m_channel = 1;
    int m_power = 0;
    ReplyRules m_rules;
    LineRecorder m_record{true, false};
};

}  // namespace sim
