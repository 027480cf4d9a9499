// A simulated Vantor laser transmitter for the bench, written from docs/VANTOR_FRAMING.md: on a
// controller port it answers "P," with its version, "Z,1," to "Z,4," with each channel's index
// number and calibration text ("INDEX,TEXT"), and takes its two offsets with "J,A,B," (each "0" or
// a sign and digits). Anything else is answered with a command error.
#pragma once
#include <array>
#include <string>
#include <utility>

#include "sim/VantorPeer.h"

namespace sim {

struct VantorTransmitterOptions {
    /// A channel's answer to "Z,k,".
    struct Channel {
        int index = 7;
        std::string text;
    };
    /// Device name (also the port's name in traces).
    std::string name = "vantor-transmitter";
    qiv_platform::LineConfig config{};
    /// What "P," answers.
    std::string version = "VANTOR TX 1.4";
    std::array<Channel, 4> channels{{{7, "K=1.0021;O=-0.013"},
                                     {7, "K=0.9987;O=0.004"},
                                     {7, "K=1.0110;O=-0.020"},
                                     {7, "K=0.9954;O=0.011"}}};
};

class VantorTransmitter final : public VantorPeer {
public:
    using Options = VantorTransmitterOptions;

    explicit VantorTransmitter(BenchCore& core, const Options& options = {});

    /// The transmitter's one serial port.
    PeerPort& Port() { return *this; }
    /// Changes what "Z,k," (k = 1..4) answers.
    void SetChannel(int k, int index, std::string text);
    /// The two offsets as last set by "J," (both "0" at first).
    std::pair<std::string, std::string> Offsets() const;

protected:
    Answer Execute(const std::string& body, std::uint64_t atUs) override;

private:
    Options m_options;
    std::pair<std::string, std::string> m_offsets{"0", "0"};
};

}  // namespace sim
