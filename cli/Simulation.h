// The simulated bench behind --simulate: a receiver of the chosen language on the controller port,
// with an AT modem cabled to one of its ports, running on simulated time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/PeripheryTypes.h"

namespace sim {
class AtModem;
class Bench;
class Receiver;
}  // namespace sim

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

    /// The receiver port the bench's modem is cabled to: "c" (Vesk) or "COM2" (Novatel).
    static const char* ModemPort(EReceiverLanguage language);
    /// The receiver port the controller is cabled to: "a" (Vesk) or "COM1" (Novatel).
    static const char* MasterPort(EReceiverLanguage language);
    /// The controller port number the bench's receiver is on, and that line's settings.
    int Com() const;
    const CommSettings& Line() const;
    /// The bench itself and its receiver, for jobs that cable devices of their own to it (a radio
    /// on a receiver port, a sensor on the controller port).
    sim::Bench& Bench();
    sim::Receiver& Receiver();
    /// Rate of the bench modem's own port.
    static constexpr std::uint32_t kModemRate = 38400;
    /// Cables a plain AT modem (answers AT, ATI, AT+CSQ) whose port runs at rate to a receiver port.
    /// False when the port is unknown or has something cabled to it already. The bench starts with
    /// one on ModemPort at kModemRate.
    bool AttachModem(const std::string& port, std::uint32_t rate);
    /// The command lines the modem on a receiver port received, in order (empty: no modem there).
    std::vector<std::string> ModemLines(const std::string& port) const;

    /// The name ModemLines and SetModemPin know the modem on the controller port by.
    static constexpr const char* kControllerModem = "controller";
    /// Leads controller port COM<com> to a modem of its own (its port at rate) instead of the
    /// receiver, as for a device cabled straight to the controller. The modem is added at the first
    /// call and keeps its state after.
    void ConnectControllerToModem(int com, std::uint32_t rate);
    /// Leads controller port COM<com> back to the receiver.
    void ConnectControllerToReceiver(int com);
    /// Makes the SIM of a bench modem (by receiver port, or kControllerModem) ask for pin first.
    bool SetModemPin(const std::string& port, const std::string& pin);
    /// A bench modem by receiver port, or kControllerModem; null when there is none.
    sim::AtModem* Modem(const std::string& port);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace periphery_cli
