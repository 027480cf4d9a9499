// The simulated RPC radio: the escape into command mode, frame timing, checksums, parameters.
#include "sim/RpcRadio.h"

#include <algorithm>
#include <utility>

namespace sim {
namespace {

constexpr std::uint8_t kStart = 0x01;
constexpr std::uint8_t kProbe = 0x04;
constexpr std::uint8_t kChannel = 0x03;
constexpr std::uint8_t kSensitivity = 0x29;
constexpr std::uint8_t kStore = 0x1E;
constexpr std::uint8_t kDataMode = 0x1D;
constexpr std::uint8_t kStatusOk = 0;
constexpr std::uint8_t kStatusOutOfRange = 1;
constexpr std::uint8_t kStatusNotSet = 2;
constexpr std::uint8_t kMaxSensitivity = 3;
/// Quiet time after "+++" that makes it the escape.
constexpr std::uint64_t kEscapeQuietUs = 1000000;
/// Quiet time that ends a frame: three characters, and never under 10 ms (bytes from a pty or a USB
/// adapter come in bursts with small gaps of their own).
constexpr std::uint64_t kFrameGapChars = 3;
constexpr std::uint64_t kFrameGapMinUs = 10000;
constexpr std::size_t kMaxFrame = 64;

// Only the low byte of the sum counts, so the result fits a byte for any sum: the probe 0x04 alone
// gives 0xFB, and channel code 0x03 with argument 5 gives 0xF7.
std::uint8_t Checksum(unsigned sum) { return static_cast<std::uint8_t>(0xFF - (sum & 0xFF)); }

}  // namespace

RpcRadio::RpcRadio(BenchCore& core, const Options& options)
    : RadioPeer(core, options.name, options.config), m_options(options) {
    // emplace adds a code only when the caller's table lacks it, so values given in the options
    // win over these fallbacks.
    m_options.parameters.emplace(kChannel, 0);
    m_options.parameters.emplace(kSensitivity, 2);
    // The stored copy starts equal to the live table, so both read the same until a write is made
    // without a store.
    m_stored = m_options.parameters;
}

bool RpcRadio::InCommandMode() const {
    BenchLock lock(Core().mutex);
    return m_commandMode;
}

int RpcRadio::Parameter(std::uint8_t code) const {
    BenchLock lock(Core().mutex);
    auto it = m_options.parameters.find(code);
    return it == m_options.parameters.end() ? -1 : it->second;
}

int RpcRadio::StoredParameter(std::uint8_t code) const {
    BenchLock lock(Core().mutex);
    auto it = m_stored.find(code);
    return it == m_stored.end() ? -1 : it->second;
}

int RpcRadio::Stores() const {
    BenchLock lock(Core().mutex);
    return m_stores;
}

std::uint64_t RpcRadio::DataBytes() const {
    BenchLock lock(Core().mutex);
    return m_dataBytes;
}

void RpcRadio::SetFrameKnobs(const FrameKnobs& knobs) {
    BenchLock lock(Core().mutex);
    m_frameKnobs = knobs;
}

void RpcRadio::OnReceive(const Arrival& arrival) {
    RecordByte(arrival);
    m_lastByteUs = arrival.atUs;
    if (!m_commandMode) {
        ++m_dataBytes;
        // Counts pluses in a row; another byte starts the count over. No quiet time is asked for
        // in front of them, so "abc+++" followed by silence is an escape too.
        m_plus = arrival.byte == '+' ? m_plus + 1 : 0;
        if (m_plus == 3) {
            m_plus = 0;
            const std::uint64_t at = arrival.atUs;
            // The escape counts only when the line stays quiet for a second after it.
            At(at + kEscapeQuietUs, [this, at] {
                // A later byte has moved m_lastByteUs on, which cancels this escape. With "++++"
                // the third plus schedules the check and the fourth makes it fail.
                if (m_lastByteUs != at || m_commandMode) return;
                m_commandMode = true;
                m_frame.clear();
            });
        }
        return;
    }
    // Bytes past the limit are dropped, but the frame stays far longer than four bytes, so
    // EndOfFrame still takes it as malformed and keeps silent.
    if (m_frame.size() < kMaxFrame) m_frame.push_back(static_cast<char>(arrival.byte));
    // Every command byte schedules its own end-of-frame check and raises the generation, so only
    // the check belonging to the last byte finds its number still current.
    const std::uint64_t generation = ++m_generation;
    // At 9600 baud three ten-bit characters take about 3.1 ms, so the 10 ms floor applies; at 1200
    // baud they take 25 ms and the character time decides.
    const std::uint64_t gap = std::max<std::uint64_t>(BurstTimeUs(Config(), kFrameGapChars), kFrameGapMinUs);
    At(arrival.atUs + gap, [this, generation, at = arrival.atUs] { EndOfFrame(generation, at); });
}

std::string RpcRadio::Reply(std::uint8_t code, std::uint8_t value) const {
    std::uint8_t checksum = Checksum(static_cast<unsigned>(code) + value);
    // One less, wrapping from 0 to 0xFF, can never equal the right checksum.
    if (m_frameKnobs.wrongChecksum) checksum = static_cast<std::uint8_t>(checksum - 1);
    // Built from a list of characters, so a zero status or value is kept as a byte and does not
    // end the string.
    return std::string{static_cast<char>(kStart), static_cast<char>(code), static_cast<char>(value),
                       static_cast<char>(checksum)};
}

void RpcRadio::EndOfFrame(std::uint64_t generation, std::uint64_t atUs) {
    if (generation != m_generation || !m_commandMode) return;
    // The frame is emptied before it is judged, so each return below leaves a clean start for the
    // next one.
    const std::string frame = std::exchange(m_frame, std::string());
    const std::string shown = HexBytes(frame);
    auto byte = [&frame](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
    // Anything but a frame with a good checksum is silence.
    if ((frame.size() != 3 && frame.size() != 4) || byte(0) != kStart) return void(Answer(shown, "", atUs));
    const std::uint8_t code = byte(1);
    if (frame.size() == 3) {
        if (byte(2) != Checksum(code)) return void(Answer(shown, "", atUs));
        if (code == kProbe) return void(Answer(shown, Reply(kProbe, kStatusOk), atUs));
        if (code == kStore) {
            // When Answer returns true the store ends here: nothing is copied or counted and no
            // reply is scheduled.
            if (Answer(shown, "", atUs)) return;
            // The answer comes once the parameters are stored.
            At(atUs + std::uint64_t(m_options.storeDelayMs) * 1000, [this] {
                m_stored = m_options.parameters;
                ++m_stores;
                SendShaped(Reply(kStore, kStatusOk), NowUs());
            });
            return;
        }
        auto it = m_options.parameters.find(code);
        return void(Answer(shown, it == m_options.parameters.end() ? "" : Reply(code, it->second), atUs));
    }
    const std::uint8_t argument = byte(2);
    if (byte(3) != Checksum(static_cast<unsigned>(code) + argument)) return void(Answer(shown, "", atUs));
    if (code == kDataMode) {
        m_commandMode = false;
        return void(Answer(shown, "", atUs));
    }
    if (code == kChannel) {
        std::uint8_t status = kStatusOk;
        // The range is tested first: with a highest channel of 63, a write of 64 gets status 1
        // even when channelNotSet is on. Neither failure touches the table.
        if (argument > m_options.maxChannel) {
            status = kStatusOutOfRange;
        } else if (m_frameKnobs.channelNotSet) {
            status = kStatusNotSet;
        } else {
            m_options.parameters[kChannel] = argument;
        }
        return void(Answer(shown, Reply(kChannel, status), atUs));
    }
    if (code == kSensitivity) {
        const bool ok = argument <= kMaxSensitivity;
        if (ok) m_options.parameters[kSensitivity] = argument;
        return void(Answer(shown, Reply(kSensitivity, ok ? kStatusOk : kStatusOutOfRange), atUs));
    }
    // find is used so that a write cannot add a code to the table. Unlike the channel and
    // sensitivity writes, the reply carries the new value and not a status.
    auto it = m_options.parameters.find(code);
    if (it == m_options.parameters.end()) return void(Answer(shown, "", atUs));
    it->second = argument;
    return void(Answer(shown, Reply(code, argument), atUs));
}

}  // namespace sim
