// The simulated bench behind --simulate: a receiver of the chosen language on the controller port,
// running on simulated time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/PeripheryTypes.h"

namespace periphery_cli {

class Simulation {
public:
    /// Builds the bench, attaches a receiver of the language to controller port COM<com> at the
    /// link's line settings and installs the bench's clock for the process.
    Simulation(EReceiverLanguage language, int com, const CommSettings& line);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    /// Simulated time since the bench started, in microseconds.
    std::uint64_t ElapsedUs() const;
    /// The command lines the receiver received so far, in order.
    std::vector<std::string> ReceivedCommands() const;
    /// Sets a receiver port's rate (bench set-up, not a receiver command).
    void SetReceiverPortRate(const std::string& port, std::uint32_t rate);
    /// Makes the receiver send a periodic message on the controller's port until stopped.
    void StartReceiverMessages(std::uint32_t periodMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace periphery_cli
