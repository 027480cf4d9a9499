// A file-transfer device for the bench: the external data collector at the other end of a file
// transfer, written from the wire format alone (its own CRC-16 and framing). It can export a file
// (connect, send the file information and the data packets, end with ETX) or import one (echo the
// connection, check and acknowledge packets, keep the file), and it can misbehave on purpose:
// corrupt, drop, cut short, duplicate or delay packets, lose or garble its acknowledgements, stay
// silent, or send CAN at a chosen phase.
//
// TransferPeerEngine is the protocol on its own, fed with whole units (a datagram, or a packet cut
// from a serial byte stream); FileTransferPeer puts it on a bench serial port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sim/PeerPort.h"

namespace sim {

/// CRC-16 of the transfer packets: polynomial 0x1021, most significant bit first, the register
/// starting at seed, no reflection, no final xor.
std::uint16_t TransferCrc16(std::uint16_t seed, const std::uint8_t* data, std::size_t n);
/// A packet of the payload (1 to 512 bytes): payload, CRC low, CRC high, 0x00.
std::string MakeTransferPacket(const std::string& payload);
/// The 512-byte information payload of a file: "NAME, SIZE, " padded with zeros (cut at 512).
std::string MakeTransferInfo(const std::string& name, std::size_t size);

class TransferPeerEngine {
public:
    static constexpr char kSoh = 0x01, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kCan = 0x18;

    enum class Role {
        Export,  ///< the peer sends a file
        Import,  ///< the peer receives a file
    };
    enum class State { Idle, Connecting, Info, Data, Ending, Done, Failed, Cancelled };
    /// Where a CAN goes out instead of the normal step.
    enum class Phase { Never, Connect, Info, Data, End };

    struct Faults {
        std::uint32_t seed = 1;
        /// Chance that a data packet (sent when exporting, received when importing) has one byte
        /// changed on the way.
        double corruptRate = 0.0;
        /// Data packet transmissions (1-based, counting resends) changed on the way.
        std::set<int> corrupt;
        /// Exporting: data packet transmissions that are lost whole...
        std::set<int> drop;
        /// ...that lose their last byte...
        std::set<int> truncate;
        /// ...that go out twice...
        std::set<int> duplicate;
        /// ...that carry one of their bytes twice.
        std::set<int> doubleByte;
        /// Exporting: acknowledgements (by data packet number, 1-based) the peer does not hear.
        std::set<int> ignoreAck;
        /// Exporting: after this many data packets send ETX (0: at the end of the file; -1: in
        /// place of the file information).
        int etxAfter = 0;
        /// Exporting: never send ETX.
        bool noEtx = false;
        /// Exporting: announce this payload text instead of "NAME, SIZE, " (padded to 512).
        std::string infoOverride;
        bool overrideInfo = false;
        /// Importing: data packets (by arrival, 1-based) taken as lost (no answer at all).
        std::set<int> loseReceived;
        /// Importing: acknowledgements (by data packet number) not sent...
        std::set<int> dropAck;
        /// ...or sent as another byte.
        std::set<int> garbleAck;
        /// Delay before everything the peer sends.
        std::uint32_t delayMs = 0;
        /// Never answer, never send.
        bool silent = false;
        /// Send CAN instead of the step of this phase (Data: of data packet cancelAtPacket).
        Phase cancelAt = Phase::Never;
        int cancelAtPacket = 1;
        /// Send CAN when the peer gives up (ten bad packets, a wrong end).
        bool canOnFailure = true;
        /// Exporting: a packet without an answer goes again after this long.
        std::uint32_t retransmitMs = 4000;
        /// Exporting: SOH goes again after this long without the echo.
        std::uint32_t sohRepeatMs = 3000;
    };

    struct Hooks {
        /// Sends bytes after delayMs.
        std::function<void(const std::string& bytes, std::uint32_t delayMs)> send;
        /// Arms the one protocol timer (re-arming replaces it).
        std::function<void(std::uint32_t ms)> arm;
        std::function<void()> disarm;
        /// Optional: the state changed; a data packet went out for the first time.
        std::function<void(State)> stateChanged;
        std::function<void(int packet)> dataSent;
    };

    struct Stats {
        int naksSent = 0;
        int naksReceived = 0;
        int acksSent = 0;
        int dataSends = 0;     // data packet transmissions
        int dataReceived = 0;  // data packets received (good or bad)
        int resends = 0;
        int sohSent = 0;
        int cansSent = 0;
        bool canReceived = false;
        std::vector<std::size_t> packetLengths;  // lengths of the packets accepted or sent
    };

    TransferPeerEngine(Role role, Faults faults, Hooks hooks);

    /// The file an exporting peer sends.
    void SetFile(std::string name, std::string data);
    /// Begins: an exporter sends its first SOH, an importer waits for one.
    void Start();
    /// Forgets the transfer (not the faults) for the next one.
    void Reset();
    /// A whole unit arrived (a datagram, or bytes cut from the line by the framer).
    void OnUnit(const std::string& unit);
    /// The protocol timer ran out.
    void OnTimer();
    /// How many bytes the next unit should have (for the serial framer).
    std::size_t ExpectedUnit() const;

    State GetState() const { return m_state; }
    bool Finished() const { return m_state == State::Done || m_state == State::Failed || m_state == State::Cancelled; }
    /// Importing: the announced name and size and the bytes accepted.
    const std::string& ReceivedName() const { return m_name; }
    long long AnnouncedSize() const { return m_announced; }
    const std::string& ReceivedData() const { return m_data; }
    const Stats& GetStats() const { return m_stats; }
    const std::string& FailReason() const { return m_reason; }

private:
    void Send(const std::string& bytes);
    void SetState(State state);
    void Fail(const std::string& reason);
    void Cancel();
    void SendSoh();
    void SendInfo(bool resend);
    void SendData(bool resend);
    void SendEnd();
    void Resend();
    void ImportUnit(const std::string& unit);
    void ExportUnit(const std::string& unit);
    bool CheckPacket(const std::string& unit, std::size_t expected) const;
    std::string DataPayload(int packet) const;
    int DataPackets() const;
    bool Chance();

    Role m_role;
    Faults m_faults;
    Hooks m_hooks;
    State m_state = State::Idle;
    std::mt19937 m_rng;
    Stats m_stats;
    std::string m_reason;
    // exporting
    std::string m_fileName;
    std::string m_file;
    int m_current = 0;  // data packet being sent (1-based)
    int m_attempts = 0;
    std::set<int> m_ignored;
    // importing
    std::string m_name;
    long long m_announced = -1;
    long long m_remaining = 0;
    std::string m_data;
    int m_badInRow = 0;
    int m_arrivals = 0;
};

/// The engine on a bench serial port. Bytes from the line are cut into units by count (the length
/// the engine expects) or by a quiet gap on the line.
class FileTransferPeer final : public Device, public PeerPort {
public:
    using Role = TransferPeerEngine::Role;
    using Faults = TransferPeerEngine::Faults;

    FileTransferPeer(BenchCore& core, std::string name, Role role, const Faults& faults = {},
                     const qiv_platform::LineConfig& config = {});
    ~FileTransferPeer() override;

    std::string Name() const override { return m_name; }
    /// The file an exporting peer sends.
    void SetFile(std::string name, std::string data);
    /// Begins the transfer at clock time atUs (now when it has passed).
    void Start(std::uint64_t atUs = 0);
    /// Forgets the last transfer and begins the next one now.
    void Restart();
    /// Calls fn (under the bench lock) when the engine's state first becomes state.
    void OnState(TransferPeerEngine::State state, std::function<void()> fn);
    /// Calls fn (under the bench lock) when the engine has sent data packet n for the first time.
    void OnDataPacket(int n, std::function<void()> fn);

    TransferPeerEngine::State GetState() const;
    std::string ReceivedName() const;
    long long AnnouncedSize() const;
    std::string ReceivedData() const;
    TransferPeerEngine::Stats GetStats() const;
    std::string FailReason() const;
    /// Every byte received, in order.
    std::string ReceivedBytes() const;
    /// A quiet gap this long ends a unit that is shorter than expected (default 20 ms).
    void SetQuietMs(std::uint32_t ms);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void Deliver(std::size_t n);
    void Watch();
    void ScheduleQuietCheck(std::uint64_t atUs);

    std::string m_name;
    TransferPeerEngine m_engine;
    LifeToken m_token;
    std::string m_rx;
    std::string m_log;
    std::uint32_t m_quietMs = 20;
    std::uint64_t m_lastByteUs = 0;
    bool m_quietPending = false;
    std::uint64_t m_timerEvent = 0;  // generation of the protocol timer
    struct StateHook {
        TransferPeerEngine::State state;
        std::function<void()> fn;
    };
    std::vector<StateHook> m_stateHooks;
    struct PacketHook {
        int packet;
        std::function<void()> fn;
    };
    std::vector<PacketHook> m_packetHooks;
};

}  // namespace sim
