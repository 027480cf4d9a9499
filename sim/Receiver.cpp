/*
 * Turns the bytes arriving on a set of simulated ports into command lines for a derived class, and
 * times and shapes what goes back. A byte passes from its port to HandleByte, which gives it to
 * OnData or builds a line, records it and calls OnCommand; the derived class answers through
 * Reply, whose bytes leave later from a clock event. Periodic messages are a chain of such events
 * on each port, with a generation number that retires old chains. The ports, knobs and transcript
 * are shared under the bench lock: public calls take it, the protected and private helpers expect
 * it held.
 */
#include "sim/Receiver.h"

#include <stdexcept>

namespace sim {

// The base is initialised before m_name, so name is still intact when the trace name is built from
// it and is moved from afterwards.
Receiver::RxPort::RxPort(Receiver& owner, std::string name, const qiv_platform::LineConfig& config)
    : PeerPort(owner.m_core, owner.m_name + "/" + name, config), m_owner(owner), m_name(std::move(name)) {}

Receiver::Receiver(BenchCore& core, std::string name)
    : m_core(core), m_name(std::move(name)), m_token(MakeLifeToken()) {}

Receiver::~Receiver() {
    m_token.reset();
}

Receiver::RxPort& Receiver::AddPort(const std::string& name, const qiv_platform::LineConfig& config) {
    // Ports are held by pointer so their addresses stay fixed when the vector grows; returned
    // references and scheduled events keep those addresses.
    m_ports.push_back(std::make_unique<RxPort>(*this, name, config));
    return *m_ports.back();
}

Receiver::RxPort* Receiver::FindPort(std::string_view name) {
    for (auto& p : m_ports) {
        if (p->Name() == name) return p.get();
    }
    return nullptr;
}

const Receiver::RxPort* Receiver::FindPort(std::string_view name) const {
    for (const auto& p : m_ports) {
        if (p->Name() == name) return p.get();
    }
    return nullptr;
}

PeerPort& Receiver::Port(std::string_view name) {
    BenchLock lock(m_core.mutex);
    RxPort* port = FindPort(name);
    if (port == nullptr) throw std::out_of_range(m_name + " has no port " + std::string(name));
    return *port;
}

std::vector<std::string> Receiver::PortNames() const {
    BenchLock lock(m_core.mutex);
    std::vector<std::string> names;
    for (const auto& p : m_ports) names.push_back(p->Name());
    return names;
}

Receiver::Knobs Receiver::GetKnobs() const {
    BenchLock lock(m_core.mutex);
    return m_knobs;
}

void Receiver::SetKnobs(const Knobs& knobs) {
    BenchLock lock(m_core.mutex);
    m_knobs = knobs;
    // Attempts start again from zero under the new knobs. The command count is kept, so setting
    // stopAfterCommands to 3 after five lines have been heard makes the receiver deaf at once.
    m_attempts.clear();
}

std::vector<Receiver::TranscriptEntry> Receiver::Transcript() const {
    BenchLock lock(m_core.mutex);
    return {m_transcript.begin(), m_transcript.end()};
}

std::vector<std::string> Receiver::ReceivedLines(std::string_view port) const {
    BenchLock lock(m_core.mutex);
    std::vector<std::string> lines;
    for (const TranscriptEntry& e : m_transcript) {
        if (e.direction == Direction::Received && e.port == port) lines.push_back(e.text);
    }
    return lines;
}

std::vector<std::string> Receiver::SentTexts(std::string_view port) const {
    BenchLock lock(m_core.mutex);
    std::vector<std::string> texts;
    for (const TranscriptEntry& e : m_transcript) {
        if (e.direction == Direction::Sent && e.port == port) texts.push_back(e.text);
    }
    return texts;
}

void Receiver::ClearTranscript() {
    BenchLock lock(m_core.mutex);
    m_transcript.clear();
}

void Receiver::SetTranscriptSink(std::function<void(const TranscriptEntry&)> sink) {
    BenchLock lock(m_core.mutex);
    m_sink = std::move(sink);
}

std::size_t Receiver::CommandsHeard() const {
    BenchLock lock(m_core.mutex);
    return m_commands;
}

void Receiver::Record(TranscriptEntry entry) {
    if (m_transcript.size() >= kMaxTranscript) m_transcript.pop_front();
    m_transcript.push_back(std::move(entry));
    // The sink gets a reference to the stored entry, which later recording or clearing can drop,
    // so it must copy what it wants to keep.
    if (m_sink) m_sink(m_transcript.back());
}

void Receiver::At(std::uint64_t atUs, std::function<void()> fn) {
    Schedule(m_core, atUs, m_token, std::move(fn));
}

void Receiver::OnData(RxPort&, const Arrival&) {}

void Receiver::OnCommandByte(RxPort&, const Arrival&) {}

Promptness Receiver::PortPromptness(const RxPort& port) const {
    static constexpr char kLineEnds[] = "\r\n";
    Promptness prompt;
    if (!InCommandMode(port)) return prompt;
    prompt.everyByte = false;
    prompt.bytes = kLineEnds;
    return prompt;
}

void Receiver::HandleByte(RxPort& port, const Arrival& arrival) {
    // The mode is asked for again at each byte, so a command that changes it already affects the
    // byte after its line end.
    if (!InCommandMode(port)) {
        OnData(port, arrival);
        return;
    }
    if (arrival.garbled) {
        // Characters sampled at the wrong rate: the receiver's parser loses the line it was on.
        port.m_lines.Reset();
        return;
    }
    OnCommandByte(port, arrival);
    std::string line;
    // Empty lines stop here: they are neither counted nor recorded.
    if (!port.m_lines.Feed(arrival.byte, line) || line.empty()) return;

    // Compared before this line is counted: with stopAfterCommands 2, lines one and two see counts
    // 0 and 1 and pass, and the third sees 2 and is ignored.
    bool ignored = m_knobs.stopAfterCommands >= 0 && m_commands >= static_cast<std::size_t>(m_knobs.stopAfterCommands);
    ++m_commands;
    if (!ignored && m_knobs.answerOnAttempt > 1) {
        // Bounds the map when a test sends endless different lines; the price is that attempts
        // under way start over.
        if (m_attempts.size() > 4096) m_attempts.clear();
        const int attempt = ++m_attempts[line];
        ignored = attempt < m_knobs.answerOnAttempt;
    }
    // Recorded before OnCommand runs, so the line precedes in the transcript whatever the command
    // sends at once.
    Record({arrival.atUs, port.Name(), Direction::Received, line, ignored});
    if (!ignored) OnCommand(port, line, arrival.atUs);
}

void Receiver::Reply(RxPort& port, std::string text, std::uint64_t lineEndUs, std::function<void()> afterSent) {
    const Knobs& k = m_knobs;
    const std::uint64_t at = SatAdd(lineEndUs, k.replyDelayUs);
    if (k.silent) {
        // Nothing is sent or recorded, but the follow-up still runs when the reply would have
        // started, so a change such as a new port rate still happens.
        if (afterSent) At(at, std::move(afterSent));
        return;
    }
    std::string bytes;
    for (int i = 0; i < k.leadingEmptyLines; ++i) bytes += "\r\n";
    bytes += text;
    // The leading empty lines count towards the cut: two of them with truncateAfter 6 leave four
    // bytes of line ends and two of text.
    if (k.truncateAfter > 0 && bytes.size() > k.truncateAfter) bytes.resize(k.truncateAfter);
    if (k.garbleReplies) {
        for (char& c : bytes) {
            if (c != '\r' && c != '\n') c = static_cast<char>(GarbleByte(static_cast<std::uint8_t>(c)));
        }
    }
    const std::size_t fragment = k.fragmentBytes;
    const std::uint64_t gapUs = std::uint64_t(k.fragmentGapMs) * 1000;
    RxPort* p = &port;
    // The shaped bytes and the fragment settings are captured by value, so a knob change during
    // the delay does not alter this reply. Recording waits for the event too, which keeps the
    // transcript in time order.
    At(at, [this, p, bytes = std::move(bytes), fragment, gapUs, afterSent = std::move(afterSent)]() mutable {
        Record({NowUs(), p->Name(), Direction::Sent, bytes});
        std::uint64_t end = NowUs();
        if (fragment == 0 || fragment >= bytes.size()) {
            end = p->Send(bytes);
        } else {
            std::uint64_t start = NowUs();
            for (std::size_t pos = 0; pos < bytes.size(); pos += fragment) {
                end = p->SendAt(std::string_view(bytes).substr(pos, fragment), start);
                // The gap moves the next start but not end, so afterSent runs at the end of the
                // last piece without waiting out another gap.
                start = SatAdd(end, gapUs);
            }
        }
        if (afterSent) At(end, std::move(afterSent));
    });
}

void Receiver::SendNow(RxPort& port, const std::string& text) {
    // Of the knobs, silent alone applies here; delay, garbling, cutting and fragments are for
    // replies.
    if (m_knobs.silent || text.empty()) return;
    Record({NowUs(), port.Name(), Direction::Sent, text});
    port.Send(text);
}

void Receiver::StartPeriodicMessage(std::string_view name, std::string text, std::uint32_t periodMs) {
    BenchLock lock(m_core.mutex);
    RxPort* port = FindPort(name);
    if (port == nullptr) throw std::out_of_range(m_name + " has no port " + std::string(name));
    port->m_periodicText = std::move(text);
    // A period of 0 becomes 1 ms, because SchedulePeriodic gives up when the next time is not
    // later than now.
    port->m_periodUs = std::uint64_t(periodMs == 0 ? 1 : periodMs) * 1000;
    StartPeriodic(*port);
}

void Receiver::StopPeriodicMessage(std::string_view name) {
    BenchLock lock(m_core.mutex);
    if (RxPort* port = FindPort(name)) StopPeriodic(*port);
}

bool Receiver::IsMessaging(std::string_view name) const {
    BenchLock lock(m_core.mutex);
    const RxPort* port = FindPort(name);
    return port != nullptr && port->m_messaging;
}

bool Receiver::ResumePeriodicMessage(RxPort& port) {
    if (port.m_periodicText.empty()) return false;
    // A message already running keeps its rhythm; starting it again would push the next emission a
    // full period away.
    if (!port.m_messaging) StartPeriodic(port);
    return true;
}

void Receiver::StartPeriodic(RxPort& port) {
    port.m_messaging = true;
    // The new number makes an event pending from an earlier start stale, so a restart leaves one
    // chain running, not two.
    const std::uint64_t generation = ++port.m_periodicGeneration;
    SchedulePeriodic(port, generation);
}

void Receiver::SchedulePeriodic(RxPort& port, std::uint64_t generation) {
    const std::uint64_t now = NowUs();
    const std::uint64_t next = SatAdd(now, port.m_periodUs);
    if (next <= now) return;  // the clock is at its end: no later time to emit at
    RxPort* p = &port;
    At(next, [this, p, generation] { EmitPeriodic(*p, generation); });
}

void Receiver::StopPeriodic(RxPort& port) {
    port.m_messaging = false;
    ++port.m_periodicGeneration;  // the pending emission finds itself stale
}

void Receiver::EmitPeriodic(RxPort& port, std::uint64_t generation) {
    if (!port.m_messaging || generation != port.m_periodicGeneration) return;
    SendNow(port, port.m_periodicText);
    // Scheduled even if silent suppressed the text, so the messages come back once that knob is
    // cleared.
    SchedulePeriodic(port, generation);
}

}  // namespace sim
