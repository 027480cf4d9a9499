// A simulated Novatel receiver: ports COM1, COM2, COM3 and AUX with their COM settings and
// interface modes, plain ASCII commands answered with "<OK" or "<ERROR:...", the COMCONFIGA log,
// tunnels between ports (INTERFACEMODE with a T<port> receive type) ended by the tunnel escape
// sequence, and periodic logs stopped by UNLOGALL.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sim/Receiver.h"

namespace sim {

/// The 32-bit CRC of Novatel ASCII logs (reflected polynomial 0xEDB88320, initial value 0, no final
/// inversion), over the text between '#' and '*'.
std::uint32_t NovatelCrc32(std::string_view text);

/// Power-up configuration of a NovatelReceiver.
struct NovatelReceiverOptions {
    /// Device name (ports appear as "<name>/COM1" in traces).
    std::string name = "novatel";
    /// Baud rate of every port at power-up.
    std::uint32_t rate = 115200;
    /// Per-port rates at power-up ("COM2" -> 9600), overriding rate.
    std::map<std::string, std::uint32_t> portRates;
};

class NovatelReceiver final : public Receiver {
public:
    using Options = NovatelReceiverOptions;

    /// The COM settings and interface mode of one port, as COMCONFIGA reports them.
    struct PortSettings {
        std::uint32_t baud = 115200;
        char parity = 'N';  ///< N, O, E, M or S
        int dataBits = 8;
        int stopBits = 1;
        std::string handshake = "N";  ///< N, XON or CTS
        bool echo = false;
        bool breakDetect = true;
        std::string rxType = "NOVATEL";
        std::string txType = "NOVATEL";
        bool responses = true;
    };

    /// A receiver in its power-up state: every port 8N1 at its rate, NOVATEL in and out, responses on.
    explicit NovatelReceiver(BenchCore& core, const Options& options = {});

    /// A port's settings; throws std::out_of_range for an unknown port.
    PortSettings Settings(std::string_view port) const;
    /// Changes a port's settings at once (test set-up); the port's line follows.
    void SetSettings(std::string_view port, const PortSettings& settings);
    /// What the receiver remembers of the commands that only store something:
    /// "COMVOUT <port>" -> "ON"/"OFF", "GROUPUSE" -> its arguments, "APPCONTROL <what> [<n>]" -> value,
    /// "TUNNELESCAPE" -> "ENABLE <len> <hex>" or "DISABLE". Empty when never set.
    std::string State(std::string_view key) const;
    /// The COMCONFIGA log line as the receiver would send it on port (CR LF included).
    std::string ComConfigLog(std::string_view port) const;
    /// Whether COMCONFIGA gives the number of ports in front of the entries (the power-up default)
    /// or starts with the first entry right after ";", as other firmware does.
    void SetComConfigPortCount(bool withCount);
    /// Bytes a port has taken as data (receive types other than NOVATEL and tunnels).
    std::uint64_t DataBytes(std::string_view port) const;

protected:
    bool InCommandMode(const RxPort& port) const override;
    void OnCommand(RxPort& port, const std::string& line, std::uint64_t atUs) override;
    void OnData(RxPort& port, const Arrival& arrival) override;
    void OnCommandByte(RxPort& port, const Arrival& arrival) override;
    /// A port that echoes sees every byte on time.
    Promptness PortPromptness(const RxPort& port) const override;

private:
    struct Result;
    Result Execute(RxPort& port, const std::vector<std::string>& words, const std::string& line);
    RxPort* PortByWord(const std::string& word, RxPort& current);
    void ApplyLine(RxPort& port);
    std::string Log(const std::string& message, const RxPort& port, const std::string& body) const;

    std::map<std::string, PortSettings> m_settings;
    std::map<std::string, std::string, std::less<>> m_state;
    std::string m_escape;  // tunnel escape sequence; empty: disabled
    std::map<std::string, std::string> m_escapeWindow;
    std::map<std::string, std::uint64_t> m_dataBytes;
    bool m_comConfigPortCount = true;
};

}  // namespace sim
