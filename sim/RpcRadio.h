// A simulated RPC radio modem for the bench. It passes data until it sees "+++" followed by a quiet
// second, then takes binary command frames:
//
//   0x01, code, checksum                 a command without argument (the probe 0x04, store 0x1E,
//                                        or a parameter read)
//   0x01, code, argument, checksum       a command with argument (a parameter write, 0x1D back to
//                                        data mode)
//
// where the checksum is 0xFF - (code + argument) mod 256, computed here on its own. A frame is the
// bytes that arrive back to back; the radio judges it once the line has been quiet for three
// character times (10 ms at least). A frame that does not start with 0x01, or whose checksum is
// wrong, gets no answer at all. Replies are four bytes: start byte 0x01, the code, a value or status, and the
// radio's checksum over the middle two.
//
// Codes: 0x04 probe (status 0); 0x03 channel (status 0, 1 out of range, 2 when the radio is told to
// fail it); 0x29 sensitivity 0-3 (status 0 or 1); 0x1E stores the parameters and answers once the
// store is done (within 5 s); 0x1D with argument 0 returns to data mode without answer; any other
// code in the parameter table is read (no argument) or written (argument) and answered with the value
// it now holds; a code outside the table gets no answer.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "sim/RadioPeer.h"

namespace sim {

/// Power-up state of an RpcRadio.
struct RpcRadioOptions {
    std::string name = "rpc";
    qiv_platform::LineConfig config{};
    /// The parameter table by code (0x03 channel and 0x29 sensitivity are always in it).
    std::map<std::uint8_t, std::uint8_t> parameters = {{0x03, 1}, {0x29, 2}, {0x10, 0x40}, {0x11, 0x0D}, {0x12, 0x0A}};
    /// Highest channel the radio takes.
    std::uint8_t maxChannel = 63;
    /// Time the store (0x1E) takes before its answer.
    std::uint32_t storeDelayMs = 3000;
};

class RpcRadio final : public RadioPeer {
public:
    using Options = RpcRadioOptions;

    /// Ways to make the radio's frames wrong, on top of the common knobs.
    struct FrameKnobs {
        /// Every reply's checksum is off by one.
        bool wrongChecksum = false;
        /// A channel write is answered with status 2 and not taken.
        bool channelNotSet = false;
    };

    explicit RpcRadio(BenchCore& core, const Options& options = {});

    /// True while the radio takes command frames.
    bool InCommandMode() const;
    /// The value of a parameter now, and as last stored (0x1E); -1 when the code is not in the table.
    int Parameter(std::uint8_t code) const;
    int StoredParameter(std::uint8_t code) const;
    /// How many stores (0x1E) have completed.
    int Stores() const;
    /// Bytes passed as data (outside command mode).
    std::uint64_t DataBytes() const;
    void SetFrameKnobs(const FrameKnobs& knobs);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void EndOfFrame(std::uint64_t generation, std::uint64_t atUs);
    std::string Reply(std::uint8_t code, std::uint8_t value) const;

    Options m_options;
    std::map<std::uint8_t, std::uint8_t> m_stored;
    FrameKnobs m_frameKnobs;
    bool m_commandMode = false;
    int m_plus = 0;
    std::uint64_t m_lastByteUs = 0;
    std::uint64_t m_generation = 0;
    std::string m_frame;
    std::uint64_t m_dataBytes = 0;
    int m_stores = 0;
};

}  // namespace sim
