/*
 * Makes numbered measurement lines and puts them on a simulated serial wire. A manual shot and the
 * timer both end in Shoot, which counts the shot, logs the bytes and sends them whole or in
 * pieces. The public calls that touch changing state take the bench lock; Shoot, AutoFire and
 * OnReceive work on the same state without taking it, so they must run with it held.
 */
#include "sim/RangeFinder.h"

#include <cstdio>

namespace sim {

namespace {
constexpr unsigned kBaseMillimetres = 10000;
constexpr unsigned kStepMillimetres = 1234;
}  // namespace

RangeFinder::RangeFinder(BenchCore& core, const Options& options)
    : PeerPort(core, options.name, options.config), m_options(options), m_token(MakeLifeToken()) {}

RangeFinder::~RangeFinder() {
    BenchLock lock(Core().mutex);
    m_token.reset();
}

std::string RangeFinder::MeasurementLine(unsigned shot) {
    // Shot 1 gives 10000 + 1234 = 11234 mm, printed as 00011.234. The 1ull makes the product
    // 64-bit, so a large shot number does not wrap the distance; the N field does wrap, shot 10000
    // printing 0000.
    const unsigned long long mm = kBaseMillimetres + 1ull * kStepMillimetres * shot;
    char line[64];
    std::snprintf(line, sizeof line, "LRF D=%05llu.%03llum N=%04u\r\n", mm / 1000, mm % 1000, shot % 10000);
    return line;
}

void RangeFinder::Fire() {
    BenchLock lock(Core().mutex);
    Shoot(MeasurementLine(m_shots + 1));
}

void RangeFinder::FireLine(std::string bytes) {
    BenchLock lock(Core().mutex);
    Shoot(bytes);
}

void RangeFinder::SetAutoFire(std::uint32_t periodMs) {
    BenchLock lock(Core().mutex);
    m_periodMs = periodMs;
    // Raised even for period 0, so an event still pending from an earlier setting finds itself
    // stale and its chain ends.
    const std::uint64_t generation = ++m_generation;
    if (periodMs == 0) return;
    Schedule(Core(), NowUs() + std::uint64_t(periodMs) * 1000, m_token, [this, generation] { AutoFire(generation); });
}

void RangeFinder::AutoFire(std::uint64_t generation) {
    if (generation != m_generation || m_periodMs == 0) return;
    Shoot(MeasurementLine(m_shots + 1));
    Schedule(Core(), NowUs() + std::uint64_t(m_periodMs) * 1000, m_token, [this, generation] { AutoFire(generation); });
}

void RangeFinder::Shoot(const std::string& bytes) {
    ++m_shots;
    // A silent or empty shot has already been counted, so the next line's number skips it.
    if (m_knobs.silent || bytes.empty()) return;
    if (m_sent.size() < LineRecorder::kMaxLines) m_sent.push_back(bytes);
    m_record.RecordSent(bytes);
    std::uint64_t at = NowUs() + std::uint64_t(m_knobs.delayMs) * 1000;
    if (m_knobs.fragmentBytes == 0 || m_knobs.fragmentBytes >= bytes.size()) {
        SendAt(bytes, at);
        return;
    }
    // A 25-byte line with fragmentBytes 10 leaves as 10, 10 and 5 bytes.
    for (std::size_t pos = 0; pos < bytes.size(); pos += m_knobs.fragmentBytes) {
        const std::uint64_t end = SendAt(bytes.substr(pos, m_knobs.fragmentBytes), at);
        at = SatAdd(end, std::uint64_t(m_knobs.fragmentGapMs) * 1000);
    }
}

RangeFinder::Knobs RangeFinder::GetKnobs() const {
    BenchLock lock(Core().mutex);
    return m_knobs;
}

void RangeFinder::SetKnobs(const Knobs& knobs) {
    BenchLock lock(Core().mutex);
    m_knobs = knobs;
}

std::vector<std::string> RangeFinder::Sent() const {
    BenchLock lock(Core().mutex);
    return m_sent;
}

unsigned RangeFinder::Shots() const {
    BenchLock lock(Core().mutex);
    return m_shots;
}

std::string RangeFinder::Received() const {
    BenchLock lock(Core().mutex);
    return m_record.ReceivedText();
}

void RangeFinder::OnReceive(const Arrival& arrival) { m_record.RecordByte(arrival); }

}  // namespace sim
