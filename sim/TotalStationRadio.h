// A simulated total-station spread-spectrum radio for the bench, on a controller port. It takes
// lines ended by CR LF (a CR alone ends one too) and answers each with one line ended by CR LF:
//
//   @REG02           register 02, the channel (0-20), as two hexadecimal digits and "H" ("0FH")
//   @REG06           register 06, the frequency group (0-10), the same way
//   @REG02:<hh>H     writes the channel: "P0", or "P1" for a value outside 0-20 or no two digits
//   @REG06:<hh>H     writes the frequency group: "P0", or "P1" outside 0-10
//   @RST             restarts the radio: "P0" (the reply can be set, or left out)
//   anything else    "P1"
//
// Knobs, canned replies and the record are those of every bench radio (RadioPeer).
#pragma once
#include <cstdint>
#include <string>

#include "sim/RadioPeer.h"

namespace sim {

/// Power-up state of a TotalStationRadio.
struct TotalStationRadioOptions {
    std::string name = "total-station";
    qiv_platform::LineConfig config{};
    std::uint8_t channel = 0;
    std::uint8_t group = 0;
    /// What "@RST" answers (CR LF added); empty: nothing.
    std::string resetReply = "P0";
};

class TotalStationRadio final : public RadioPeer {
public:
    using Options = TotalStationRadioOptions;

    explicit TotalStationRadio(BenchCore& core, const Options& options = {});

    std::uint8_t Channel() const;
    std::uint8_t Group() const;
    /// How many times "@RST" arrived.
    int Resets() const;
    void SetResetReply(const std::string& reply);
    /// Sets the registers (test set-up).
    void SetRegisters(std::uint8_t channel, std::uint8_t group);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    std::string Execute(const std::string& line);

    Options m_options;
    std::uint8_t m_channel;
    std::uint8_t m_group;
    int m_resets = 0;
    std::string m_line;
    bool m_afterCr = false;
};

}  // namespace sim
