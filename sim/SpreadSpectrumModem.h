// A simulated internal spread-spectrum modem for the bench, cabled to a receiver port. In operation
// mode it passes data; "+++" with a second of silence before and after puts it into command mode
// ("OK"). In command mode it takes lines ended by CR (a line feed after it, and zero bytes anywhere,
// are nothing to it) and answers each with one line ended by CR LF:
//
//   ATI                  its identification
//   ATO                  "OK", back to operation mode
//   AT                   "OK"
//   ATS<n>?              "<NAME>=<VALUE>" of parameter n
//   ATS<n>=<value>       "OK", or "Error in Argument" for a value the parameter does not take
//   anything else        "Error in Command"
//
// Its parameters (numbered by this bench, as the modem's own manual would):
//
//   n    NAME       VALUE                                      set with
//   101  POWER      "1 W" or "250 mW"                          0 or 1
//   102  LINKRATE   "9600", "12000", "17000", "24000", "51000"  0 to 4
//   103  MODE       "OFF", "Receiver" or "Transmitter"          0 to 2
//   104  CHANNEL    0 to 63                                    the number
//   105  NETWORK    0 to 9999                                  the number
//
// It can be told to answer only while the receiver port it hangs on has RTS/CTS handshaking on, as
// a modem that needs its flow control does. Knobs, canned replies and the record are those of every
// bench radio (RadioPeer).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "sim/RadioPeer.h"

namespace sim {

/// Power-up state of a SpreadSpectrumModem.
struct SpreadSpectrumModemOptions {
    std::string name = "spread";
    qiv_platform::LineConfig config{};
    /// What "ATI" answers.
    std::string identification = "SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10";
    /// Parameter values at power-up, by number (as set: the table index or the number).
    std::map<int, int> values = {{101, 0}, {102, 2}, {103, 1}, {104, 7}, {105, 1234}};
};

class SpreadSpectrumModem final : public RadioPeer {
public:
    using Options = SpreadSpectrumModemOptions;

    explicit SpreadSpectrumModem(BenchCore& core, const Options& options = {});

    /// True while the modem takes commands.
    bool InCommandMode() const;
    /// A parameter's value as set (table index or number); -1 for a number it does not have.
    int Value(int parameter) const;
    /// Bytes passed as data in operation mode.
    std::uint64_t DataBytes() const;
    /// With a port, the modem answers only while that port (the receiver port it hangs on) has
    /// RTS/CTS handshaking on; null: always.
    void RequireRtsCts(const PeerPort* hostPort);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void OnLine(const std::string& line, std::uint64_t atUs);
    std::string Execute(const std::string& line);
    bool Hears() const;

    Options m_options;
    const PeerPort* m_rtsCtsPort = nullptr;
    bool m_commandMode = false;
    std::string m_line;
    bool m_afterCr = false;
    std::uint64_t m_lastByteUs = 0;
    bool m_anyByte = false;
    int m_plus = 0;
    std::uint64_t m_plusStartGapUs = 0;  // silence before the first '+' of the run
    std::uint64_t m_dataBytes = 0;
};

}  // namespace sim
