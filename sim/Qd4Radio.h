// A simulated QD4 radio bridge for the bench. It speaks single lines in the receiver's reply
// grammar: a command starts with the identifier "%qd4%" and ends with a carriage return (a line
// feed after it is ignored); the answer is "RE", three hexadecimal digits counting the characters
// after them, the echoed identifier and the value, then CR LF ("RE00A%qd4%869.5"); a refused
// command is answered "ER" the same way with the reason. A line without the identifier is not for
// the bridge and gets no answer.
//
//   %qd4%print,/par/rf/freq        the frequency in MHz
//   %qd4%print,/par/rf/level       the received signal level, as an amplitude ratio
//   %qd4%print,/par/version        a text holding "Firmware Version: <version>"
//   %qd4%set,/par/rf/freq,<MHz>    a frequency of digits and one point
//   %qd4%set,/par/net/key,<text>   a network key of 1 to 32 printable characters
//
// Knobs make it slow, make it answer in pieces, or silent; tests may add canned replies (the bench's
// ReplyRules); every line received is recorded (the bench's LineRecorder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

/// Power-up state of a Qd4Radio.
struct Qd4RadioOptions {
    std::string name = "qd4";
    qiv_platform::LineConfig config{};
    std::string frequency = "869.5";
    std::string level = "100";
    std::string version = "QD4 radio bridge, Firmware Version: 2.1.0";
    std::string key;
    /// Time from a command's carriage return to the first byte of its answer.
    std::uint32_t replyDelayMs = 5;
    /// When non-zero, answers go out in pieces of this many bytes, with fragmentGapMs between them.
    std::size_t fragmentBytes = 0;
    std::uint32_t fragmentGapMs = 0;
    /// Answers nothing (commands still take effect).
    bool silent = false;
};

class Qd4Radio final : public Device, public PeerPort {
public:
    using Options = Qd4RadioOptions;

    Qd4Radio(BenchCore& core, const Options& options = {});
    std::string Name() const override { return m_options.name; }
    PeerPort& Port() { return *this; }

    /// The state and knobs in force (frequency, level, version and key included).
    Options GetOptions() const;
    void SetOptions(const Options& options);
    /// The texts of the lines received, in order.
    std::vector<std::string> ReceivedLines() const;
    /// Everything sent back, as one string.
    std::string SentText() const;
    /// Adds a canned reply, looked at before the bridge's own commands. Returns its index.
    std::size_t AddRule(const ReplyRule& rule);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    std::string Answer(const std::string& command);

    Options m_options;
    ReplyRules m_rules;
    LineRecorder m_record{true, false};
};

}  // namespace sim
