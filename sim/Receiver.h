// What the simulated receivers of both command languages share: their serial ports, splitting the
// command stream into lines, the transcript, periodic messages, and the knobs that make a receiver
// misbehave for failure tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PeerPort.h"

namespace sim {

class Receiver : public Device {
public:
    /// Ways to make the receiver misbehave. The defaults describe a well-behaved receiver.
    struct Knobs {
        /// Sends nothing at all (replies and periodic messages); commands still take effect.
        bool silent = false;
        /// Time from the last byte of a command line to the first byte of its reply.
        std::uint32_t replyDelayUs = 2000;
        /// Replies arrive mangled (every byte but CR and LF garbled).
        bool garbleReplies = false;
        /// When non-zero, each reply is cut after this many bytes.
        std::size_t truncateAfter = 0;
        /// When non-zero, replies go out in pieces of this many bytes...
        std::size_t fragmentBytes = 0;
        /// ...with this much silence after each piece.
        std::uint32_t fragmentGapMs = 0;
        /// Empty lines (CR LF) sent in front of every reply.
        int leadingEmptyLines = 0;
        /// A command line is ignored until it arrives for the k-th time (counted per text); 1 takes
        /// every command at once.
        int answerOnAttempt = 1;
        /// When non-zero, value replies (Vesk print, Novatel logs) are padded with spaces in front of
        /// the value to this many bytes.
        std::size_t hugeReplyBytes = 0;
        /// When not negative, the receiver hears nothing after this many command lines.
        int stopAfterCommands = -1;
    };

    enum class Direction { Received, Sent };
    struct TranscriptEntry {
        std::uint64_t atUs;  ///< arrival of a line's end, or the start of a reply on the wire
        std::string port;    ///< the receiver's name of the port ("a", "COM1")
        Direction direction;
        std::string text;  ///< a received line without its end; sent bytes exactly as sent
        bool ignored = false;  ///< a received line the receiver did not act on (knobs)
    };
    /// Transcript entries kept; the oldest are dropped beyond this.
    static constexpr std::size_t kMaxTranscript = 1 << 16;

    /// Stops its clock events; ports unplug themselves.
    ~Receiver() override;
    /// The device name ("vesk", "novatel").
    std::string Name() const override { return m_name; }

    /// The port by the receiver's name for it; throws std::out_of_range for an unknown name.
    PeerPort& Port(std::string_view name);
    /// The receiver's port names in order.
    std::vector<std::string> PortNames() const;

    /// The misbehaviour knobs in force.
    Knobs GetKnobs() const;
    /// Changes the misbehaviour knobs (takes effect with the next line received).
    void SetKnobs(const Knobs& knobs);

    /// Every line received and every reply or message sent, in time order.
    std::vector<TranscriptEntry> Transcript() const;
    /// The command lines received on a port (ignored ones included), in order.
    std::vector<std::string> ReceivedLines(std::string_view port) const;
    /// The texts sent on a port, in order.
    std::vector<std::string> SentTexts(std::string_view port) const;
    /// Forgets the transcript.
    void ClearTranscript();
    /// Also hands every new transcript entry to sink (called under the bench lock); empty: off.
    void SetTranscriptSink(std::function<void(const TranscriptEntry&)> sink);
    /// Command lines heard so far (the count stopAfterCommands compares with).
    std::size_t CommandsHeard() const;

    /// Makes a port emit text every periodMs, starting periodMs from now, until stopped (the
    /// receiver's own stop command, or StopPeriodicMessage).
    void StartPeriodicMessage(std::string_view port, std::string text, std::uint32_t periodMs);
    /// Stops a port's periodic message (it can be resumed by the receiver's start command).
    void StopPeriodicMessage(std::string_view port);
    /// True while a port emits its periodic message.
    bool IsMessaging(std::string_view port) const;

protected:
    /// One serial port of the receiver.
    class RxPort final : public PeerPort {
    public:
        RxPort(Receiver& owner, std::string name, const qiv_platform::LineConfig& config);
        /// The receiver's name of the port ("a").
        const std::string& Name() const { return m_name; }
        /// Forgets a partial command line (mode changes).
        void ResetLine() { m_lines.Reset(); }

        /// What the receiver must see on time on this port (Receiver::PortPromptness).
        Promptness PromptBytes() const override { return m_owner.PortPromptness(*this); }

    protected:
        void OnReceive(const Arrival& arrival) override { m_owner.HandleByte(*this, arrival); }

    private:
        friend class Receiver;
        Receiver& m_owner;
        std::string m_name;
        LineAssembler m_lines;
        // Periodic message.
        std::string m_periodicText;
        std::uint64_t m_periodUs = 0;
        bool m_messaging = false;
        std::uint64_t m_periodicGeneration = 0;
    };

    /// name: the device name; ports are added by the language with AddPort.
    Receiver(BenchCore& core, std::string name);
    /// Adds a port; the device's port names appear in traces as "<device>/<port>".
    RxPort& AddPort(const std::string& name, const qiv_platform::LineConfig& config);
    /// The port by name, or null.
    RxPort* FindPort(std::string_view name);
    const RxPort* FindPort(std::string_view name) const;
    /// All ports in order.
    const std::vector<std::unique_ptr<RxPort>>& Ports() const { return m_ports; }

    /// True when the port interprets what it receives as commands.
    virtual bool InCommandMode(const RxPort& port) const = 0;
    /// A complete, non-empty command line arrived on port (its end at atUs).
    virtual void OnCommand(RxPort& port, const std::string& line, std::uint64_t atUs) = 0;
    /// A byte arrived on a port that takes data instead of commands.
    virtual void OnData(RxPort& port, const Arrival& arrival);
    /// A byte arrived on a port in command mode, before line splitting (echo).
    virtual void OnCommandByte(RxPort& port, const Arrival& arrival);
    /// Which bytes arriving on port the receiver must see at their own time (see Promptness). The
    /// default: the line ends in command mode, every byte otherwise; a language narrows the data
    /// modes that only count their input, and widens command mode when it echoes.
    virtual Promptness PortPromptness(const RxPort& port) const;

    /// Sends the reply to a command whose line ended at lineEndUs: after the reply delay, shaped
    /// by the knobs. afterSent runs once the reply's last byte is out (or when it would have been,
    /// if nothing is sent); receivers re-rate the port there.
    void Reply(RxPort& port, std::string text, std::uint64_t lineEndUs, std::function<void()> afterSent = {});
    /// Sends unsolicited output (periodic messages, logs) now, unless silent.
    void SendNow(RxPort& port, const std::string& text);
    /// Resumes a port's configured periodic message; false when none is configured.
    bool ResumePeriodicMessage(RxPort& port);
    void StopPeriodic(RxPort& port);
    /// The knobs in force (bench lock held).
    const Knobs& CurrentKnobs() const { return m_knobs; }
    /// Runs fn at clock time atUs under the bench lock while this receiver lives.
    void At(std::uint64_t atUs, std::function<void()> fn);
    /// Current clock time.
    std::uint64_t NowUs() const { return m_core.clock.NowUs(); }

    BenchCore& m_core;

private:
    void HandleByte(RxPort& port, const Arrival& arrival);
    void Record(TranscriptEntry entry);
    void StartPeriodic(RxPort& port);
    void SchedulePeriodic(RxPort& port, std::uint64_t generation);
    void EmitPeriodic(RxPort& port, std::uint64_t generation);

    std::string m_name;
    std::vector<std::unique_ptr<RxPort>> m_ports;
    Knobs m_knobs;
    std::deque<TranscriptEntry> m_transcript;
    std::function<void(const TranscriptEntry&)> m_sink;
    std::map<std::string, int> m_attempts;
    std::size_t m_commands = 0;
    LifeToken m_token;
};

}  // namespace sim
