/*
 * Builds a receiver for the chosen language, cables the controller and a modem to it, then lets
 * jobs recable, configure and inspect that set-up. The constructor picks the receiver type and its
 * master port, and the later methods work on that same receiver through the shared Impl. Modems
 * are found by name in one map, which AttachModem and ConnectControllerToModem fill and the lookup
 * methods read. Where a controller port leads can change during a job, but the receiver stays the
 * same for the object's lifetime.
 */
#include "cli/Simulation.h"

#include "platform/Clock.h"
#include <map>

#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace periphery_cli {

// The receiver and modem pointers are borrowed from devices added to the bench, so nothing here
// deletes them.
struct Simulation::Impl {
    sim::Bench bench;
    sim::Receiver* receiver = nullptr;
    std::string masterPort;
    std::uint64_t startUs = 0;
    std::map<std::string, sim::AtModem*> modems;  // by receiver port
    std::unique_ptr<qiv_platform::ScopedClock> clock;
    int com = 1;
    CommSettings line;
};

Simulation::Simulation(EReceiverLanguage language, int com, const CommSettings& line) : m_impl(std::make_unique<Impl>()) {
    Impl& s = *m_impl;
    s.masterPort = MasterPort(language);
    s.com = com;
    s.line = line;
    // Any language other than Novatel gets the Vesk receiver, the same split ModemPort and
    // MasterPort make, so the port names fit the receiver built here.
    if (language == eLanguageNovatel) {
        sim::NovatelReceiver::Options o;
        o.rate = line.BaudRate;
        s.receiver = &s.bench.AddNovatelReceiver(o);
    } else {
        sim::VeskReceiver::Options o;
        o.rate = line.BaudRate;
        s.receiver = &s.bench.AddVeskReceiver(o);
    }
    s.bench.ConnectController(com, s.receiver->Port(s.masterPort));
    AttachModem(ModemPort(language), kModemRate);
    // Read after the cabling, so ElapsedUs counts from a finished bench.
    s.startUs = s.bench.Clock().NowUs();
    s.clock = std::make_unique<qiv_platform::ScopedClock>(s.bench.Clock());
}

// The scoped clock was made from the bench's clock, so it ends first, while the bench still
// exists.
Simulation::~Simulation() { m_impl->clock.reset(); }

std::uint64_t Simulation::ElapsedUs() const { return m_impl->bench.Clock().NowUs() - m_impl->startUs; }

std::vector<std::string> Simulation::ReceivedCommands() const {
    std::vector<std::string> out;
    for (const auto& e : m_impl->receiver->Transcript())
        if (e.direction == sim::Receiver::Direction::Received) out.push_back(e.text);
    return out;
}

void Simulation::SetReceiverPortRate(const std::string& port, std::uint32_t rate) {
    auto* vesk = dynamic_cast<sim::VeskReceiver*>(m_impl->receiver);
    if (vesk) {
        // The rate is written straight into the parameter tree: port "c" at 38400 sets
        // /par/dev/ser/c/rate to "38400".
        vesk->SetParameter("/par/dev/ser/" + port + "/rate", std::to_string(rate));
        return;
    }
    auto* novatel = dynamic_cast<sim::NovatelReceiver*>(m_impl->receiver);
    if (novatel) {
        // Reads the port's settings, changes the baud rate and writes them back, so the other line
        // settings are kept.
        auto s = novatel->Settings(port);
        s.baud = rate;
        novatel->SetSettings(port, s);
    }
}

void Simulation::StartReceiverMessages(std::uint32_t periodMs) {
    const bool novatel = dynamic_cast<sim::NovatelReceiver*>(m_impl->receiver) != nullptr;
    m_impl->receiver->StartPeriodicMessage(m_impl->masterPort,
                                           novatel ? "#BESTPOSA,COM1,0,80.0,FINESTEERING;SOL_COMPUTED,SINGLE*5e2a\r\n"
                                                   : "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                                           periodMs);
}

}  // namespace periphery_cli

namespace periphery_cli {

const char* Simulation::ModemPort(EReceiverLanguage language) { return language == eLanguageNovatel ? "COM2" : "c"; }
const char* Simulation::MasterPort(EReceiverLanguage language) { return language == eLanguageNovatel ? "COM1" : "a"; }
int Simulation::Com() const { return m_impl->com; }
const CommSettings& Simulation::Line() const { return m_impl->line; }
sim::Bench& Simulation::Bench() { return m_impl->bench; }
sim::Receiver& Simulation::Receiver() { return *m_impl->receiver; }

bool Simulation::AttachModem(const std::string& port, std::uint32_t rate) {
    Impl& s = *m_impl;
    bool known = false;
    // The name is checked against the port list first, so an unknown one never reaches Port().
    // Both refusals come before AddDevice and leave the bench unchanged.
    for (const auto& name : s.receiver->PortNames()) known = known || name == port;
    if (!known || s.receiver->Port(port).IsConnected()) return false;
    sim::AtModemOptions options;
    options.name = "modem-" + port;
    options.config.baudRate = rate;
    auto& modem = s.bench.AddDevice<sim::AtModem>(options);
    s.bench.ConnectPeers(s.receiver->Port(port), modem.Port());
    s.modems[port] = &modem;
    return true;
}

std::vector<std::string> Simulation::ModemLines(const std::string& port) const {
    auto it = m_impl->modems.find(port);
    return it == m_impl->modems.end() ? std::vector<std::string>{} : it->second->ReceivedLines();
}

}  // namespace periphery_cli

namespace periphery_cli {

void Simulation::ConnectControllerToModem(int com, std::uint32_t rate) {
    Impl& s = *m_impl;
    // A reference into the map: the first call inserts a null entry, and the assignment below
    // fills it. Later calls reuse that modem and ignore their rate.
    sim::AtModem*& modem = s.modems[kControllerModem];
    if (!modem) {
        sim::AtModemOptions options;
        options.name = "modem-controller";
        options.config.baudRate = rate;
        modem = &s.bench.AddDevice<sim::AtModem>(options);
    }
    s.bench.ConnectController(com, modem->Port());
}

// Only the cabling changes; the controller's modem stays in the map, so its received lines can
// still be read.
void Simulation::ConnectControllerToReceiver(int com) {
    m_impl->bench.ConnectController(com, m_impl->receiver->Port(m_impl->masterPort));
}

sim::AtModem* Simulation::Modem(const std::string& port) {
    auto it = m_impl->modems.find(port);
    return it == m_impl->modems.end() ? nullptr : it->second;
}

bool Simulation::SetModemPin(const std::string& port, const std::string& pin) {
    // Looks up with find, since operator[] would add a null entry for an unknown name.
    auto it = m_impl->modems.find(port);
    if (it == m_impl->modems.end() || !it->second) return false;
    it->second->SetPin(pin);
    return true;
}

}  // namespace periphery_cli
