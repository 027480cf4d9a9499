// A simulated VT3 radio handle for the bench: a device that sends a frame of its own every period
// ("$VT3,<sequence>,<payload>*<checksum>" and CR LF, the checksum the XOR of the bytes between '$'
// and '*' in two hex digits), whether anyone listens or not, and records whatever it receives.
// The period and payload are knobs; it can be stopped and started again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/LineRecorder.h"
#include "sim/PeerPort.h"

namespace sim {

/// Power-up state of a Vt3Handle.
struct Vt3HandleOptions {
    std::string name = "vt3";
    qiv_platform::LineConfig config{};
    /// Time between two frames.
    std::uint32_t periodMs = 100;
    /// The payload of every frame.
    std::string payload = "KEY,0";
    /// Sending from power-up on.
    bool sending = true;
};

class Vt3Handle final : public Device, public PeerPort {
public:
    using Options = Vt3HandleOptions;

    Vt3Handle(BenchCore& core, const Options& options = {});
    ~Vt3Handle() override;
    std::string Name() const override { return m_options.name; }
    PeerPort& Port() { return *this; }

    /// The frame with this sequence number, as the handle sends it.
    static std::string Frame(std::uint32_t sequence, const std::string& payload);

    /// Starts or stops sending (a started handle sends its next frame one period from now).
    void SetSending(bool on);
    /// Frames sent so far.
    std::uint32_t FramesSent() const;
    /// The lines it received.
    std::vector<std::string> ReceivedLines() const;

private:
    void OnReceive(const Arrival& arrival) override;
    void ScheduleNext(std::uint64_t generation);

    Options m_options;
    bool m_sending = false;
    std::uint64_t m_generation = 0;
    std::uint32_t m_sequence = 0;
    LineRecorder m_record{true, false};
    LifeToken m_token;
};

}  // namespace sim
