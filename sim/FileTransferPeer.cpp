/*
 * Runs either end of a stop-and-wait file transfer, where one packet is outstanding until its
 * answer comes. Bytes from the line collect in a buffer, are cut into units and go one at a time
 * to the engine, which moves its state and answers through the hooks it was given. The cut length
 * depends on the engine's state, so a unit must be handled before the next one is cut. An exporter
 * recovers from silence by its timer, while an importer just reacts to what arrives. The file must
 * be set before an export starts, and a second transfer needs a reset first.
 */
#include "sim/FileTransferPeer.h"

#include <algorithm>
#include <array>

namespace sim {

namespace {

constexpr std::size_t kPayload = 512;
// A full payload of 512 bytes plus two CRC bytes and the closing zero.
constexpr std::size_t kPacket = 515;
// Counts the first send too, so a packet goes out at most ten times; an importer uses the same
// limit for bad packets in a row.
constexpr int kTries = 10;

std::string One(char c) { return std::string(1, c); }

}  // namespace

// The seed lets a caller continue a CRC over several blocks by passing the last result back in.
// With n of 0 the seed comes back unchanged.
std::uint16_t TransferCrc16(std::uint16_t seed, const std::uint8_t* data, std::size_t n) {
    // A byte at a time from a table of the 256 one-byte steps (a fast peer keeps up with loopback).
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            // Entry i is the register after eight shifts of i in its high byte. For i = 1, seven
            // shifts move 0x0100 to 0x8000 and the eighth pushes the bit out, leaving 0x1021.
            std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    std::uint16_t crc = seed;
    // The high byte of the register meets the next data byte to pick the table step, and the low
    // byte moves up. The cast drops what the shift pushes past 16 bits.
    for (std::size_t i = 0; i < n; ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::string MakeTransferPacket(const std::string& payload) {
    const std::uint16_t crc =
        TransferCrc16(0, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    std::string packet = payload;
    // The low byte goes first, and CheckPacket reads it back in that order. A payload of the
    // single byte 0x01 has CRC 0x1021 and becomes 01 21 10 00.
    packet += static_cast<char>(crc & 0xFF);
    packet += static_cast<char>(crc >> 8);
    packet += '\0';
    return packet;
}

std::string MakeTransferInfo(const std::string& name, std::size_t size) {
    std::string text = name + ", " + std::to_string(size) + ", ";
    // For "A.TXT" and 600 the text is the 12 characters "A.TXT, 600, " followed by 500 zeros. The
    // importer finds the end of the text by the first zero.
    text.resize(kPayload, '\0');
    return text;
}

// ---- TransferPeerEngine -------------------------------------------------------------------------

TransferPeerEngine::TransferPeerEngine(Role role, Faults faults, Hooks hooks)
    : m_role(role), m_faults(std::move(faults)), m_hooks(std::move(hooks)), m_rng(m_faults.seed) {}

void TransferPeerEngine::SetFile(std::string name, std::string data) {
    m_fileName = std::move(name);
    m_file = std::move(data);
}

// The state is stored before the hook runs, so a hook that asks for the state sees the new one.
// Setting the same state again calls no hook.
void TransferPeerEngine::SetState(State state) {
    if (m_state == state) return;
    m_state = state;
    if (m_hooks.stateChanged) m_hooks.stateChanged(state);
}

void TransferPeerEngine::Send(const std::string& bytes) {
    // Silence is applied here alone, so a silent peer still changes state, arms its timer and
    // counts its sends in the statistics.
    if (m_faults.silent || bytes.empty()) return;
    m_hooks.send(bytes, m_faults.delayMs);
}

bool TransferPeerEngine::Chance() {
    // Returning before the draw leaves the random generator untouched, so with a rate of zero the
    // damage chosen for listed packets depends on the seed and those packets alone.
    if (m_faults.corruptRate <= 0.0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < m_faults.corruptRate;
}

void TransferPeerEngine::Fail(const std::string& reason) {
    // The reason is stored before the state changes, so a hook on Failed can already read it.
    m_reason = reason;
    if (m_faults.canOnFailure) {
        Send(One(kCan));
        ++m_stats.cansSent;
    }
    m_hooks.disarm();
    SetState(State::Failed);
}

// Used for the planned cancels of the fault settings. It sends CAN whatever canOnFailure says, and
// it leaves the failure reason alone.
void TransferPeerEngine::Cancel() {
    Send(One(kCan));
    ++m_stats.cansSent;
    m_hooks.disarm();
    SetState(State::Cancelled);
}

void TransferPeerEngine::Start() {
    SetState(State::Connecting);
    // An importer waits for the other side's SOH and makes its own Connect cancel when that
    // arrives, in ImportUnit.
    if (m_role == Role::Import) return;
    if (m_faults.cancelAt == Phase::Connect) {
        Cancel();
        return;
    }
    SendSoh();
}

void TransferPeerEngine::Reset() {
    m_hooks.disarm();
    // Set directly and not through SetState, so going back to Idle calls no hook. The file, the
    // faults and the position of the random generator also survive, so a second transfer draws
    // different random damage.
    m_state = State::Idle;
    m_stats = Stats{};
    m_reason.clear();
    m_current = 0;
    m_attempts = 0;
    m_ignored.clear();
    m_name.clear();
    m_announced = -1;
    m_remaining = 0;
    m_data.clear();
    m_badInRow = 0;
    m_arrivals = 0;
}

// There is no limit on tries here: the timer brings control back until the echo or a CAN arrives.
void TransferPeerEngine::SendSoh() {
    Send(One(kSoh));
    ++m_stats.sohSent;
    m_hooks.arm(m_faults.sohRepeatMs);
}

// Rounds up: 0 bytes give 0 packets, 512 give 1 and 513 give 2.
int TransferPeerEngine::DataPackets() const { return static_cast<int>((m_file.size() + kPayload - 1) / kPayload); }

std::string TransferPeerEngine::DataPayload(int packet) const {
    // Packets count from 1. In a file of 1000 bytes packet 2 starts at 512 and holds the last 488
    // bytes. The number must not pass DataPackets(), or substr may throw.
    const std::size_t from = static_cast<std::size_t>(packet - 1) * kPayload;
    return m_file.substr(from, std::min(kPayload, m_file.size() - from));
}

void TransferPeerEngine::SendInfo(bool resend) {
    std::string payload;
    if (m_faults.overrideInfo) {
        payload = m_faults.infoOverride;
        payload.resize(kPayload, '\0');
    } else {
        payload = MakeTransferInfo(m_fileName, m_file.size());
    }
    if (resend) ++m_stats.resends;
    // The first send counts as an attempt as well, which is what makes kTries a limit on sends and
    // not on resends. The caller must have zeroed the count when the packet became current.
    ++m_attempts;
    Send(MakeTransferPacket(payload));
    m_hooks.arm(m_faults.retransmitMs);
}

// Sends packet m_current, built afresh from the file each time, so damage done to one transmission
// does not carry over to its resend.
void TransferPeerEngine::SendData(bool resend) {
    const int n = m_current;
    if (!resend) {
        if (m_faults.cancelAt == Phase::Data && n == m_faults.cancelAtPacket) {
            Cancel();
            return;
        }
        if (m_hooks.dataSent) m_hooks.dataSent(n);
    } else {
        ++m_stats.resends;
    }
    ++m_attempts;
    // The fault sets are keyed by this transmission number, not by the packet number. If packet 1
    // needs one resend, the first send of packet 2 is transmission 3.
    const int k = ++m_stats.dataSends;
    std::string packet = MakeTransferPacket(DataPayload(n));
    if (m_faults.corrupt.count(k) || Chance()) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, packet.size() - 1)(m_rng);
        // The mask is drawn from 1 to 255 and never 0, so the chosen byte is sure to change.
        packet[at] = static_cast<char>(packet[at] ^ static_cast<char>(std::uniform_int_distribution<int>(1, 255)(m_rng)));
    }
    // The faults add up in this order. A transmission listed for both truncate and doubleByte
    // loses its closing zero and then gains a byte, so its length is back to normal.
    if (m_faults.truncate.count(k)) packet.pop_back();
    if (m_faults.doubleByte.count(k)) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, packet.size() - 1)(m_rng);
        packet.insert(packet.begin() + static_cast<std::ptrdiff_t>(at), packet[at]);
    }
    if (!m_faults.drop.count(k)) {
        Send(packet);
        if (m_faults.duplicate.count(k)) Send(packet);
    }
    // Armed even when the packet was dropped, since the timer is what brings a lost packet back.
    m_hooks.arm(m_faults.retransmitMs);
}

void TransferPeerEngine::SendEnd() {
    m_hooks.disarm();
    if (m_faults.cancelAt == Phase::End) {
        Cancel();
        return;
    }
    // Done is reached right after the ETX, without waiting for an answer, and also when noEtx
    // holds the ETX back.
    if (!m_faults.noEtx) Send(One(kEtx));
    SetState(State::Done);
}

// Reached both from the timer and from any answer that is not an ACK, so the two share one count
// of attempts. After the tenth send the next call fails the transfer.
void TransferPeerEngine::Resend() {
    if (m_attempts >= kTries) {
        Fail("packet not accepted after ten sends");
        return;
    }
    if (m_state == State::Info) SendInfo(true);
    else if (m_state == State::Data) SendData(true);
}

void TransferPeerEngine::OnTimer() {
    if (m_role == Role::Export) {
        if (m_state == State::Connecting) SendSoh();
        else if (m_state == State::Info || m_state == State::Data) Resend();
    }
}

// Units that come before Start or after the end are dropped here, so late bytes cannot revive a
// finished transfer.
void TransferPeerEngine::OnUnit(const std::string& unit) {
    if (unit.empty() || Finished() || m_state == State::Idle) return;
    if (m_role == Role::Export) ExportUnit(unit);
    else ImportUnit(unit);
}

void TransferPeerEngine::ExportUnit(const std::string& unit) {
    if (unit == One(kCan)) {
        m_stats.canReceived = true;
        m_hooks.disarm();
        SetState(State::Cancelled);
        return;
    }
    // The whole unit is compared, so a datagram of an ACK followed by more bytes does not count as
    // an ACK.
    const bool ack = unit == One(kAck);
    if (unit == One(kNak)) ++m_stats.naksReceived;
    switch (m_state) {
        case State::Connecting:
            // The timer is left running on this path, and it is what sends the next SOH.
            if (unit != One(kSoh)) return;  // a refusal of something else: keep asking
            m_hooks.disarm();
            SetState(State::Info);
            m_attempts = 0;
            if (m_faults.cancelAt == Phase::Info) {
                Cancel();
                return;
            }
            if (m_faults.etxAfter < 0) {
                SendEnd();
                return;
            }
            SendInfo(false);
            return;
        case State::Info:
            if (!ack) {
                Resend();
                return;
            }
            m_hooks.disarm();
            SetState(State::Data);
            m_current = 1;
            m_attempts = 0;
            // An empty file has no data packets, so the ACK of the information leads straight to
            // the end.
            if (DataPackets() == 0) SendEnd();
            else SendData(false);
            return;
        case State::Data:
            if (!ack) {
                Resend();
                return;
            }
            // Each listed packet loses just its first ACK. The timer stays armed, and the ACK of
            // the resend finds the number in m_ignored and is accepted.
            if (m_faults.ignoreAck.count(m_current) && !m_ignored.count(m_current)) {
                m_ignored.insert(m_current);  // heard nothing: the timer sends the packet again
                return;
            }
            m_hooks.disarm();
            m_stats.packetLengths.push_back(DataPayload(m_current).size() + 3);
            ++m_current;
            m_attempts = 0;
            // m_current already names the next packet here. With etxAfter 2, the ACK of packet 2
            // makes it 3, and ETX goes out even if the file has more.
            if (m_current > DataPackets() || (m_faults.etxAfter > 0 && m_current > m_faults.etxAfter)) SendEnd();
            else SendData(false);
            return;
        default:
            return;
    }
}

bool TransferPeerEngine::CheckPacket(const std::string& unit, std::size_t expected) const {
    // The order of the tests matters: the minimum of 4 (one payload byte and three more) rules out
    // an empty unit before back() is called.
    if (unit.size() != expected || expected < 4 || unit.back() != '\0') return false;
    const std::size_t n = expected - 3;
    const std::uint16_t crc = TransferCrc16(0, reinterpret_cast<const std::uint8_t*>(unit.data()), n);
    // The casts to unsigned keep bytes of 0x80 and above from turning negative, which would make
    // them unequal to the CRC bytes.
    return static_cast<std::uint8_t>(unit[n]) == (crc & 0xFF) && static_cast<std::uint8_t>(unit[n + 1]) == (crc >> 8);
}

void TransferPeerEngine::ImportUnit(const std::string& unit) {
    if (unit == One(kCan)) {
        m_stats.canReceived = true;
        SetState(State::Cancelled);
        return;
    }
    switch (m_state) {
        case State::Connecting:
            if (unit != One(kSoh)) {
                Send(One(kNak));
                ++m_stats.naksSent;
                return;
            }
            if (m_faults.cancelAt == Phase::Connect) {
                Cancel();
                return;
            }
            Send(One(kSoh));
            ++m_stats.sohSent;
            SetState(State::Info);
            return;
        case State::Info: {
            if (unit == One(kSoh)) {  // the sender missed the echo
                Send(One(kSoh));
                ++m_stats.sohSent;
                return;
            }
            if (!CheckPacket(unit, kPacket)) {
                Send(One(kNak));
                ++m_stats.naksSent;
                // Only bad packets in a row count, since a good one clears the counter. The tenth
                // is answered with NAK first, then the transfer fails.
                if (++m_badInRow >= kTries) Fail("ten bad information packets");
                return;
            }
            m_badInRow = 0;
            std::string text(unit.data(), kPayload);
            text = text.substr(0, text.find('\0'));
            // The name ends at the first comma. In "A.TXT, 600, " that is position 5, the space is
            // skipped, and the digits from position 7 give 600.
            const std::size_t comma = text.find(',');
            if (comma == std::string::npos) {
                Fail("information without a comma");
                return;
            }
            std::size_t i = comma + 1;
            while (i < text.size() && text[i] == ' ') ++i;
            long long size = 0;
            bool digits = false;
            // Stopping once the size has reached 2^40 keeps the multiplication by ten far from the
            // limit of long long, however many digits arrive.
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && size < (1LL << 40)) {
                size = size * 10 + (text[i++] - '0');
                digits = true;
            }
            if (!digits) {
                Fail("information without a size");
                return;
            }
            if (m_faults.cancelAt == Phase::Info) {
                Cancel();
                return;
            }
            m_name = text.substr(0, comma);
            m_announced = size;
            m_remaining = size;
            Send(One(kAck));
            ++m_stats.acksSent;
            // A file of size 0 has no data packets, so the next thing awaited is the ETX.
            SetState(m_remaining > 0 ? State::Data : State::Ending);
            return;
        }
        case State::Data: {
            // Counts every unit that comes in this state, also lost and bad ones, so loseReceived
            // and corrupt are keyed by arrival while cancelAtPacket and the ACK faults go by
            // accepted packets.
            ++m_arrivals;
            if (m_faults.loseReceived.count(m_arrivals)) return;  // as if it never came
            ++m_stats.dataReceived;
            if (unit == One(kEtx)) {
                Fail("ETX with bytes still missing");
                return;
            }
            // The packet carries no length, so it follows from what is missing: with 488 bytes
            // left a packet must have exactly 491.
            const std::size_t expected = static_cast<std::size_t>(std::min<long long>(m_remaining, kPayload)) + 3;
            // Damage is done to a copy before the check, so it takes the same NAK path as real
            // line noise.
            std::string u = unit;
            if (m_faults.corrupt.count(m_arrivals) || Chance()) {
                const std::size_t at = std::uniform_int_distribution<std::size_t>(0, u.size() - 1)(m_rng);
                u[at] = static_cast<char>(u[at] ^ static_cast<char>(std::uniform_int_distribution<int>(1, 255)(m_rng)));
            }
            if (!CheckPacket(u, expected)) {
                Send(One(kNak));
                ++m_stats.naksSent;
                if (++m_badInRow >= kTries) Fail("ten bad data packets");
                return;
            }
            m_badInRow = 0;
            const int packetNo = static_cast<int>(m_stats.packetLengths.size()) + 1;
            // The End cancel of an importer replaces the ACK of the last packet, whose bytes are
            // then not kept.
            const bool last = m_remaining <= static_cast<long long>(kPayload);
            if ((m_faults.cancelAt == Phase::Data && packetNo == m_faults.cancelAtPacket) ||
                (m_faults.cancelAt == Phase::End && last)) {
                Cancel();
                return;
            }
            m_stats.packetLengths.push_back(expected);
            m_data.append(u, 0, expected - 3);
            m_remaining -= static_cast<long long>(expected - 3);
            // The payload is already stored and m_remaining reduced, so these faults change only
            // what the sender hears. Neither of them counts as an ACK sent.
            if (m_faults.dropAck.count(packetNo)) {
                // the acknowledgement is lost
            } else if (m_faults.garbleAck.count(packetNo)) {
                Send(One(static_cast<char>(kAck ^ 0x80)));
            } else {
                Send(One(kAck));
                ++m_stats.acksSent;
            }
            if (m_remaining <= 0) SetState(State::Ending);
            return;
        }
        case State::Ending:
            if (unit == One(kEtx)) SetState(State::Done);
            else Fail("no ETX at the end of the file");
            return;
        default:
            return;
    }
}

// Gives the normal length for the state. Shorter units, such as a CAN or a repeated SOH while a
// packet of 515 is due, reach the engine through the quiet gap. In the finished states it is 1, so
// late bytes are taken out of the buffer and ignored.
std::size_t TransferPeerEngine::ExpectedUnit() const {
    if (m_role == Role::Export) return 1;
    switch (m_state) {
        case State::Info: return kPacket;
        case State::Data: return static_cast<std::size_t>(std::min<long long>(m_remaining, kPayload)) + 3;
        default: return 1;
    }
}

// ---- FileTransferPeer ---------------------------------------------------------------------------

FileTransferPeer::FileTransferPeer(BenchCore& core, std::string name, Role role, const Faults& faults,
                                   const qiv_platform::LineConfig& config)
    : PeerPort(core, name, config),
      m_name(std::move(name)),
      m_engine(role, faults,
               TransferPeerEngine::Hooks{
                   [this](const std::string& bytes, std::uint32_t delayMs) {
                       // Widened to 64 bits before the multiplication, as a 32-bit product would
                       // wrap for delays above about 71 minutes.
                       if (delayMs == 0) Send(bytes);
                       else SendAt(bytes, NowUs() + static_cast<std::uint64_t>(delayMs) * 1000);
                   },
                   [this](std::uint32_t ms) {
                       // Arming and disarming both raise the generation, so an event scheduled
                       // earlier finds a newer number and does nothing. If arming gives 5 and
                       // disarming makes it 6, the event that holds 5 has no effect.
                       const auto generation = ++m_timerEvent;
                       Schedule(Core(), NowUs() + static_cast<std::uint64_t>(ms) * 1000, m_token, [this, generation] {
                           if (generation == m_timerEvent) m_engine.OnTimer();
                       });
                   },
                   [this] { ++m_timerEvent; },
                   [this](TransferPeerEngine::State state) {
                       for (auto& hook : m_stateHooks) {
                           if (hook.state == state && hook.fn) {
                               // The function is moved out and the slot cleared before the call,
                               // so it runs once even if the call brings the same state about
                               // again.
                               auto fn = std::move(hook.fn);
                               hook.fn = nullptr;
                               fn();
                           }
                       }
                   },
                   [this](int packet) {
                       for (auto& hook : m_packetHooks) {
                           if (hook.packet == packet && hook.fn) {
                               auto fn = std::move(hook.fn);
                               hook.fn = nullptr;
                               fn();
                           }
                       }
                   }}),
      m_token(MakeLifeToken()) {}

// Gives up the token passed along with every event scheduled here, whose callbacks capture this
// object. It is done under the same lock the public methods take.
FileTransferPeer::~FileTransferPeer() {
    BenchLock lock(Core().mutex);
    m_token.reset();
}

void FileTransferPeer::SetFile(std::string name, std::string data) {
    BenchLock lock(Core().mutex);
    m_engine.SetFile(std::move(name), std::move(data));
}

void FileTransferPeer::Start(std::uint64_t atUs) {
    BenchLock lock(Core().mutex);
    Schedule(Core(), std::max(atUs, NowUs()), m_token, [this] { m_engine.Start(); });
}

void FileTransferPeer::Restart() {
    BenchLock lock(Core().mutex);
    // Bytes left from the last transfer would otherwise be cut into the first unit of the new one.
    // Hooks are kept, so those that have not yet fired can still fire in the new transfer.
    m_rx.clear();
    m_log.clear();
    m_engine.Reset();
    m_engine.Start();
}

void FileTransferPeer::OnState(TransferPeerEngine::State state, std::function<void()> fn) {
    BenchLock lock(Core().mutex);
    m_stateHooks.push_back({state, std::move(fn)});
}

void FileTransferPeer::OnDataPacket(int n, std::function<void()> fn) {
    BenchLock lock(Core().mutex);
    m_packetHooks.push_back({n, std::move(fn)});
}

void FileTransferPeer::SetQuietMs(std::uint32_t ms) {
    BenchLock lock(Core().mutex);
    m_quietMs = ms;
}

TransferPeerEngine::State FileTransferPeer::GetState() const {
    BenchLock lock(Core().mutex);
    return m_engine.GetState();
}
std::string FileTransferPeer::ReceivedName() const {
    BenchLock lock(Core().mutex);
    return m_engine.ReceivedName();
}
long long FileTransferPeer::AnnouncedSize() const {
    BenchLock lock(Core().mutex);
    return m_engine.AnnouncedSize();
}
// The engine hands out a reference; the copy is made while the lock is held, so the caller's
// string does not change as more data arrives.
std::string FileTransferPeer::ReceivedData() const {
    BenchLock lock(Core().mutex);
    return m_engine.ReceivedData();
}
TransferPeerEngine::Stats FileTransferPeer::GetStats() const {
    BenchLock lock(Core().mutex);
    return m_engine.GetStats();
}
std::string FileTransferPeer::FailReason() const {
    BenchLock lock(Core().mutex);
    return m_engine.FailReason();
}
std::string FileTransferPeer::ReceivedBytes() const {
    BenchLock lock(Core().mutex);
    return m_log;
}

void FileTransferPeer::OnReceive(const Arrival& arrival) {
    // The limit of 64 MiB stops only the log; later bytes are still framed and handled.
    if (m_log.size() < (64u << 20)) m_log += static_cast<char>(arrival.byte);
    m_rx += static_cast<char>(arrival.byte);
    if (m_rx.size() >= m_engine.ExpectedUnit()) {
        Deliver(m_engine.ExpectedUnit());
        return;
    }
    Watch();
}

// Takes n bytes as one unit whatever the engine expects, which lets the quiet check hand over a
// short one. n must not be more than the buffer holds.
void FileTransferPeer::Deliver(std::size_t n) {
    std::string unit = m_rx.substr(0, n);
    m_rx.erase(0, n);
    m_engine.OnUnit(unit);
    // The length is asked for again on each pass because the last unit may have changed it. After
    // a last packet of 491 bytes the importer expects 1, so an ETX right behind it is delivered at
    // once.
    while (!m_rx.empty() && m_rx.size() >= m_engine.ExpectedUnit()) {
        unit = m_rx.substr(0, m_engine.ExpectedUnit());
        m_rx.erase(0, unit.size());
        m_engine.OnUnit(unit);
    }
    if (!m_rx.empty()) Watch();
}

void FileTransferPeer::Watch() {
    // One pending check per quiet gap; a check that finds newer bytes looks again later.
    m_lastByteUs = NowUs();
    if (m_quietPending) return;
    m_quietPending = true;
    ScheduleQuietCheck(m_lastByteUs + static_cast<std::uint64_t>(m_quietMs) * 1000);
}

void FileTransferPeer::ScheduleQuietCheck(std::uint64_t atUs) {
    Schedule(Core(), atUs, m_token, [this] {
        // Cleared first, so that Watch can schedule a new check whichever way this one ends.
        m_quietPending = false;
        // The bytes that started this check may have completed a unit by count in the meantime.
        if (m_rx.empty()) return;
        // With a gap of 20 ms, a byte at 0 sets a check for 20. If another comes at 15, that check
        // finds 35 due and moves there, so the unit ends 20 ms after its last byte.
        const std::uint64_t due = m_lastByteUs + static_cast<std::uint64_t>(m_quietMs) * 1000;
        if (NowUs() < due) {
            m_quietPending = true;
            ScheduleQuietCheck(due);
            return;
        }
        Deliver(m_rx.size());
    });
}

}  // namespace sim
