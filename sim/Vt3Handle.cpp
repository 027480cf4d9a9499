/*
 * Sends numbered, checksummed frames at a fixed period on the bench clock and records what comes
 * in. Each timed event sends one frame and schedules the next, so the chain lasts until sending
 * stops, the handle goes away or the clock reaches its end. Events check m_generation and m_token
 * under the bench lock.
 */
#include "sim/Vt3Handle.h"

#include <cstdio>

namespace sim {

std::string Vt3Handle::Frame(std::uint32_t sequence, const std::string& payload) {
    const std::string body = "VT3," + std::to_string(sequence) + "," + payload;
    unsigned sum = 0;
    // Sequence 1 with payload "KEY,0" gives "$VT3,1,KEY,0*4B".
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFF);
    return "$" + body + tail;
}

Vt3Handle::Vt3Handle(BenchCore& core, const Options& options)
    : PeerPort(core, options.name, options.config), m_options(options), m_token(MakeLifeToken()) {
    if (options.sending) SetSending(true);
}

Vt3Handle::~Vt3Handle() {
    BenchLock lock(Core().mutex);
    // Dropping the token under the lock turns events still on the clock into no-ops.
    m_token.reset();
}

void Vt3Handle::SetSending(bool on) {
    BenchLock lock(Core().mutex);
    if (on == m_sending) return;
    m_sending = on;
    ++m_generation;  // a pending frame of the earlier run finds itself stale
    if (on) ScheduleNext(m_generation);
}

std::uint32_t Vt3Handle::FramesSent() const {
    BenchLock lock(Core().mutex);
    return m_sequence;
}

std::vector<std::string> Vt3Handle::ReceivedLines() const {
    BenchLock lock(Core().mutex);
    return m_record.LineTexts();
}

void Vt3Handle::ScheduleNext(std::uint64_t generation) {
    const std::uint64_t now = NowUs();
    // A period of 0 counts as 1 ms, so time always advances between frames.
    const std::uint64_t next = SatAdd(now, std::uint64_t(m_options.periodMs == 0 ? 1 : m_options.periodMs) * 1000);
    if (next <= now) return;  // the clock is at its end
    Schedule(Core(), next, m_token, [this, generation] {
        if (!m_sending || generation != m_generation) return;
        SendAt(Frame(++m_sequence, m_options.payload), NowUs());
        ScheduleNext(generation);
    });
}

void Vt3Handle::OnReceive(const Arrival& arrival) {
    std::string line;
    m_record.Feed(arrival, line);
}

}  // namespace sim
