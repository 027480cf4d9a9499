// A simulated AT-command modem (GSM/CDMA/CSD) for the bench. It takes commands ended by a carriage
// return (a line feed after it is ignored) and answers in the verbose Hayes form: information lines
// as "\r\n<text>\r\n", then a final result "\r\nOK\r\n" or "\r\nERROR\r\n", after a reply delay.
//
// Built in: AT, ATI, ATZ, AT&F, AT&W, ATE0/ATE1, ATH, ATO, AT+CGMI/+CGMM/+CGSN, AT+CSQ, AT+CPIN?
// and AT+CPIN=<pin> (PIN state, three attempts, SIM presence), AT+CREG? (registration, reached a
// while after the PIN), AT+COPS? (operator), AT+CBST=/? (bearer), AT+IPR=/? (port rate, switched
// after the OK), AT+CGDCONT=/? (access points), AT+CMEE=, the IP list AT+IPLIST<n>=<address> and
// AT+IPLIST?, and ATD<number> (CONNECT after a delay, or BUSY, NO CARRIER, NO DIALTONE, NO ANSWER).
// While a call is up the modem is in data mode: bytes are data, and "+++" framed by a second of
// silence on each side (the guard time, a knob) returns it to command mode ("OK"). The far end of a
// call can be made to echo every byte it receives (a CSD loopback). Without power the modem hears
// and answers nothing; when power comes back it starts afresh: echo on, the call gone, its SIM
// asking for the PIN again.
//
// Tests may add canned replies (the bench's ReplyRules); they are looked at before the built-in
// commands. Every line received is recorded with its time (the bench's LineRecorder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"
#include "sim/ReplyRules.h"

namespace sim {

/// Power-up state of an AtModem.
struct AtModemOptions {
    /// Device name (its port appears as "<name>" in traces).
    std::string name = "modem";
    /// The port's line settings at power-up.
    qiv_platform::LineConfig config{};
    /// What "ATI" and "AT+CGMM" answer with.
    std::string model = "PERIPHERY GSM MODEM REV 1.0";
    std::string manufacturer = "PERIPHERY";
    std::string imei = "356938035643809";
    /// Time from the carriage return of a command to the first byte of its reply.
    std::uint32_t replyDelayMs = 5;
    /// When non-zero, replies go out in pieces of this many bytes, fragmentGapMs of silence after
    /// each (a slow, fragmenting link).
    std::size_t fragmentBytes = 0;
    std::uint32_t fragmentGapMs = 0;
    /// Echo of command characters at power-up (ATE1); most field modems are stored with ATE0.
    bool echo = false;
    /// Signal quality as "AT+CSQ" reports it: rssi 0..31 (99 unknown), bit error rate 0..7 (99).
    int rssi = 20;
    int ber = 0;
    /// A SIM card is inserted.
    bool simPresent = true;
    /// The SIM's PIN; empty: the SIM asks for none ("+CPIN: READY" at once).
    std::string pin;
    /// Registration state once the SIM is ready: 1 home, 5 roaming, 2 searching, 3 denied, 0 none.
    int registration = 1;
    /// Time from the SIM becoming ready until the modem is registered (it reports 2 meanwhile).
    std::uint32_t registrationDelayMs = 0;
    /// Operator name for "AT+COPS?".
    std::string operatorName = "PERIPHERY NET";
    /// Silence before and after "+++" that makes it an escape rather than data.
    std::uint32_t escapeGuardMs = 1000;
    /// The far end of a call sends back every byte it receives, this long after it arrived.
    bool remoteEcho = false;
    std::uint32_t remoteEchoDelayMs = 20;
};

class AtModem final : public Device, public PeerPort {
public:
    using Options = AtModemOptions;

    /// How a dial attempt ends (Nothing: no result ever comes; a character abandons the dial).
    enum class DialResult { Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Nothing };
    /// How a test rule's pattern is matched against a received command line (Exact, Prefix,
    /// Substring; Bytes rules look at the raw bytes in command mode).
    using Match = ReplyMatch;
    /// One canned reply: match, pattern, reply, delayMs, fragmentBytes, fragmentGapMs, repeat.
    using Rule = ReplyRule;
    /// A command line as received: text without its line end, atUs the arrival of its carriage return.
    using ReceivedLine = LineRecorder::Line;

    /// PIN attempts before the SIM asks for its PUK.
    static constexpr int kPinAttempts = 3;
    /// Most lines recorded; later lines are counted only.
    static constexpr std::size_t kMaxRecordedLines = LineRecorder::kMaxLines;
    /// Most bytes kept of the sent text and of call data.
    static constexpr std::size_t kMaxRecordedBytes = LineRecorder::kMaxBytes;

    /// A modem in its power-up state.
    explicit AtModem(BenchCore& core, const Options& options = {});
    ~AtModem() override;

    /// The name given in the options.
    std::string Name() const override { return m_options.name; }
    /// The modem's one serial port.
    PeerPort& Port() { return *this; }

    // ---- what happened ------------------------------------------------------------------------
    /// The texts of every command line received (empty lines included), in order.
    std::vector<std::string> ReceivedLines() const;
    /// Every line received with its time.
    std::vector<ReceivedLine> Lines() const;
    /// Everything sent back (echo, replies, result codes), as one string.
    std::string SentText() const;
    /// Bytes received while a call was up.
    std::string CallData() const;
    /// Numbers dialled, in order (as written after ATD, without a trailing ';').
    std::vector<std::string> DialledNumbers() const;
    /// Forgets the received lines, sent text and call data.
    void ClearRecord();

    // ---- state --------------------------------------------------------------------------------
    /// Adds a rule; the first rule that matches (and has repeats left) answers instead of the
    /// built-in commands. Returns its index.
    std::size_t AddRule(const Rule& rule);
    /// Shorthand: answer the exact line with reply.
    std::size_t On(std::string line, std::string reply, std::uint32_t delayMs = 0);
    /// How many times rule index fired.
    std::size_t Hits(std::size_t index) const;
    void ClearRules();
    /// When set, nothing is sent at all (lines are still recorded and commands take effect).
    void SetSilent(bool silent);
    /// Replies from now on start delayMs after their command and go out in pieces of fragmentBytes
    /// (0: whole) with gapMs of silence after each piece.
    void SetReplyShape(std::uint32_t delayMs, std::size_t fragmentBytes, std::uint32_t gapMs);

    void SetSignal(int rssi, int ber);
    void SetEcho(bool on);
    bool Echo() const;
    void SetSimPresent(bool present);
    /// A new SIM PIN (empty: none); the SIM then asks for it again.
    void SetPin(const std::string& pin);
    /// "READY", "SIM PIN", "SIM PUK" or "NO SIM".
    std::string PinState() const;
    void SetRegistration(int state);
    /// The registration state "AT+CREG?" reports now.
    int Registration() const;
    void SetOperator(const std::string& name);
    /// What dialling number leads to (an empty number: every number without a result of its own),
    /// after delayMs.
    void SetDialResult(const std::string& number, DialResult result, std::uint32_t delayMs = 2000);
    /// True while a call is up.
    bool InCall() const;
    /// True while a call is up and the modem passes data (not escaped to command mode by "+++").
    bool InDataMode() const;
    /// The far end hangs up: "NO CARRIER" and back to command mode.
    void RemoteHangUp();
    /// Switches the modem's power. Off: it hears and sends nothing and a call is lost. On again: it
    /// starts as after power-up, with echo on and the SIM asking for its PIN again.
    void SetPowered(bool on);
    bool Powered() const;
    /// How many times power came back after being off.
    int PowerCycles() const;
    /// The far end of a call echoes what it receives (see Options::remoteEcho).
    void SetRemoteEcho(bool on);
    /// The far end sends data over the call (nothing when no call is up).
    void SendCallData(const std::string& bytes);
    /// The bearer set by AT+CBST ("71,0,1" at power-up).
    std::string Bearer() const;
    /// IP list entries by number.
    std::map<int, std::string> IpList() const;
    /// Access points set by AT+CGDCONT, by context id.
    std::map<int, std::string> AccessPoints() const;

    /// Every byte while it echoes or dials (each one answers or abandons the call) or while the far
    /// end of a call echoes; else the line ends and its rules' byte triggers in command mode, '+' in
    /// data mode.
    Promptness PromptBytes() const override;

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    struct DialPlan {
        DialResult result;
        std::uint32_t delayMs;
    };

    void OnCommand(const std::string& line, std::uint64_t atUs);
    /// The reply to one command; afterSent set when the port must change after the reply.
    std::string Execute(const std::string& command, std::uint64_t atUs, std::uint32_t& rerateTo);
    std::string Dial(const std::string& number, std::uint64_t atUs);
    void OnData(const Arrival& arrival);
    void Send(const std::string& text, std::uint64_t atUs);
    bool SimReady() const;
    int RegistrationAt(std::uint64_t atUs) const;
    void ResetSettings();

    Options m_options;
    bool m_silent = false;
    bool m_powered = true;
    int m_powerCycles = 0;
    bool m_remoteEcho;
    bool m_echo;
    int m_rssi;
    int m_ber;
    bool m_simPresent;
    std::string m_pin;
    bool m_pinEntered = false;
    int m_pinAttemptsLeft = kPinAttempts;
    std::uint64_t m_readySinceUs = 0;
    int m_registration;
    std::string m_operator;
    std::string m_bearer = "71,0,1";
    int m_cmee = 0;
    std::map<int, std::string> m_ipList;
    std::map<int, std::string> m_apns;
    std::map<std::string, DialPlan> m_dialPlans;
    std::vector<std::string> m_dialled;
    // Call state.
    bool m_inCall = false;
    bool m_dataMode = false;
    std::uint64_t m_callGeneration = 0;  // a pending CONNECT belongs to one dial
    bool m_dialPending = false;
    std::uint64_t m_lastDataUs = 0;
    int m_plusCount = 0;
    std::string m_callData;

    ReplyRules m_rules;
    std::string m_commandPrompt = "\r\n";  // line ends and the rules' byte triggers
    LineRecorder m_record{true, false};  // command lines and sent text; call data is kept apart
    LifeToken m_token;
};

}  // namespace sim
