// A serial port of a simulated device, and the links that can be plugged into it: a line to the
// controller, a cable to another device's port, or a pty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/BenchCore.h"

namespace sim {

class PeerPort;

/// A simulated device on the bench (a receiver, a modem, a test peer). The bench owns its devices.
class Device {
public:
    virtual ~Device() = default;
    /// The device's name in traces and transcripts ("vesk", "modem").
    virtual std::string Name() const = 0;
};

/// Whatever is plugged into a peer port. Called with the bench lock held.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    /// Carries n bytes sent by from at config toward the other end, the burst starting no earlier
    /// than notBeforeUs. Returns the arrival time of the last byte.
    virtual std::uint64_t Transmit(PeerPort& from, const std::uint8_t* data, std::size_t n,
                                   const qiv_platform::LineConfig& config, std::uint64_t notBeforeUs) = 0;
    /// The port is being destroyed: forget it.
    virtual void PortGone(PeerPort& port) = 0;
    /// What the other end is, for messages ("COM1", "cable to modem", "/dev/pts/4").
    virtual std::string Describe() const = 0;
};

/// One serial port of a simulated device. A device derives a port class from this and handles
/// OnReceive; it sends with Send/SendAt. Devices and links call in with the bench lock held; the
/// accessors take it themselves, so tests may call them from outside.
class PeerPort {
public:
    /// name identifies the port in traces ("vesk/a"); config is its initial line setting.
    PeerPort(BenchCore& core, std::string name, const qiv_platform::LineConfig& config = {});
    /// Unplugs whatever link is attached.
    virtual ~PeerPort();
    PeerPort(const PeerPort&) = delete;
    PeerPort& operator=(const PeerPort&) = delete;

    /// The name given at construction.
    const std::string& PortName() const { return m_name; }
    /// The port's own line settings (what it sends with and expects to receive).
    qiv_platform::LineConfig Config() const;
    /// The same, for a caller that holds the bench lock (a wire asks for every byte it hands over).
    const qiv_platform::LineConfig& ConfigHeld() const { return m_config; }
    /// Re-rates or re-frames the port; bytes already queued keep the settings they were sent with.
    void SetConfig(const qiv_platform::LineConfig& config);
    /// Sends bytes now (after anything already queued on the port). Returns the arrival time of
    /// the last byte; bytes sent with nothing plugged in are lost and the result is the current time.
    std::uint64_t Send(std::string_view bytes);
    /// Sends bytes no earlier than atUs (clock time). Same result as Send.
    std::uint64_t SendAt(std::string_view bytes, std::uint64_t atUs);
    /// True when a link is plugged in.
    bool IsConnected() const;
    /// What the link is plugged into, or "" when nothing is.
    std::string Peer() const;
    /// True while the other end holds the line in the break state.
    bool InBreak() const;
    /// The bench this port lives on.
    BenchCore& Core() const { return m_core; }
    /// Current clock time in microseconds.
    std::uint64_t NowUs() const { return m_core.clock.NowUs(); }

    // Used by links.
    /// Plugs a link in. Fails (false) when another link is plugged in already.
    bool Plug(PeerLink* link);
    /// Unplugs link if it is the one plugged in.
    void Unplug(PeerLink* link);
    /// Hands an arrived byte to the device.
    void Deliver(const Arrival& arrival) { OnReceive(arrival); }
    /// Tells the device that the other end set or cleared the break state.
    void DeliverBreak(bool on, std::uint64_t atUs);
    /// Which arriving bytes the device must be handed at their own arrival time (see Promptness).
    /// Asked whenever bytes for the port are on their way, so the answer may follow the device's
    /// state (a modem in data mode waits for '+', in command mode for the line end). The default is
    /// every byte; a device narrows it only to bytes after which it answers, forwards or schedules.
    virtual Promptness PromptBytes() const { return {}; }

protected:
    /// A byte has arrived (garbled flag set when the framings disagree).
    virtual void OnReceive(const Arrival& arrival) = 0;
    /// The other end set or cleared the break state. Default: nothing beyond recording it.
    virtual void OnBreak(bool on, std::uint64_t atUs);

private:
    BenchCore& m_core;
    std::string m_name;
    qiv_platform::LineConfig m_config;
    PeerLink* m_link = nullptr;
    bool m_break = false;
};

/// Splits received bytes into lines: a line ends at a line feed, a carriage return right before it
/// is dropped. With crEndsLine a carriage return ends a line too (a line feed right after it then
/// ends nothing), as modems and radios take their commands. Lines longer than the cap are discarded
/// whole (up to their line end), so input without line ends never grows the buffer without bound.
class LineAssembler {
public:
    static constexpr std::size_t kMaxLine = 4096;

    explicit LineAssembler(bool crEndsLine = false) : m_crEndsLine(crEndsLine) {}

    /// Feeds one byte; returns true and sets line when a line is complete.
    bool Feed(std::uint8_t byte, std::string& line);
    /// Forgets the partial line (noise on the line, a mode change).
    void Reset();
    /// The partial line so far.
    const std::string& Partial() const { return m_buffer; }
    /// How many overlong lines were discarded.
    std::size_t Discarded() const { return m_discarded; }

private:
    bool m_crEndsLine;
    bool m_afterCr = false;
    std::string m_buffer;
    bool m_skipping = false;
    std::size_t m_discarded = 0;
};

}  // namespace sim
