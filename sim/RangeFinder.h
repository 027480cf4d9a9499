// A simulated laser range finder for the bench: when it is fired (a call, its own timer, or Enter
// on the terminal of a bench tool) it sends one measurement line of ours,
//
//     "LRF D=00011.234m N=0001" CR LF
//
// the distance in metres with three decimals and the shot number. It answers nothing and keeps what
// it receives, so a test can see that a controller sent it nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"

namespace sim {

struct RangeFinderOptions {
    std::string name = "range-finder";
    /// The laser port's line settings (9600 8N1 by default).
    qiv_platform::LineConfig config{9600};
};

class RangeFinder final : public Device, public PeerPort {
public:
    using Options = RangeFinderOptions;

    /// Ways to make the laser misbehave.
    struct Knobs {
        /// Fires without sending anything.
        bool silent = false;
        /// Time from the shot to the first byte of its line.
        std::uint32_t delayMs = 0;
        /// When non-zero, a line goes out in pieces of this many bytes...
        std::size_t fragmentBytes = 0;
        /// ...with this much silence after each piece.
        std::uint32_t fragmentGapMs = 0;
    };

    explicit RangeFinder(BenchCore& core, const Options& options = {});
    ~RangeFinder() override;

    std::string Name() const override { return m_options.name; }
    /// The laser's one serial port.
    PeerPort& Port() { return *this; }

    /// The line of shot n (1, 2, ...): "LRF D=" distance "m N=" number, CR LF; the distance is
    /// 10 m plus 1.234 m per shot.
    static std::string MeasurementLine(unsigned shot);
    /// Fires once: sends the next shot's line.
    void Fire();
    /// Sends exactly these bytes as a shot (a short line, a broken one).
    void FireLine(std::string bytes);
    /// Fires every periodMs from now on (0: stops the timer).
    void SetAutoFire(std::uint32_t periodMs);

    Knobs GetKnobs() const;
    void SetKnobs(const Knobs& knobs);
    /// The lines sent so far (silent shots are not sent), in order.
    std::vector<std::string> Sent() const;
    /// Shots fired so far.
    unsigned Shots() const;
    /// Every byte the laser received, in order.
    std::string Received() const;

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void Shoot(const std::string& bytes);
    void AutoFire(std::uint64_t generation);

    Options m_options;
    Knobs m_knobs;
    unsigned m_shots = 0;
    std::vector<std::string> m_sent;
    LineRecorder m_record;
    std::uint32_t m_periodMs = 0;
    std::uint64_t m_generation = 0;
    LifeToken m_token;
};

}  // namespace sim
