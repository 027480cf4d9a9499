// The direct-dial and source-table tests' world: a receiver on controller port COM1, an AT modem
// cabled to the receiver's port for it (c on Vesk, COM2 on Novatel) at 38400, and the bench caster
// serving port 2101 of the bench's loopback; the host's window, the library's dialogs and log
// captured, and a folder of the test's own for table files.
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "periphery/network/SetupNtripClient.h"
#include "qivutils/Logging.h"
#include "sim/NtripCaster.h"
#include "tests/network/NetworkFixture.h"

namespace ntriptest {

using daisytest::CStringA;
using daisytest::CStringW;

/// What the host hands a direct dial; each test changes what it is about.
struct Dial {
    std::string address = "127.0.0.1";
    int port = 2101;
    std::string mount = "MOUNT";
    std::string user = "user";
    std::string password = "pass";
    bool nmea = true;
    int format = 3;
};

/// A folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::path(::testing::TempDir()) /
                 ("ntrip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    /// The names in the folder (a temporary file left behind shows here).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path m_path;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline CStringW Wide(const std::string& text) { return CStringW::FromUtf8(text); }

/// How often what occurs in text.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

/// Caster knobs of one kind.
inline sim::NtripCaster::Knobs SilentCaster() {
    sim::NtripCaster::Knobs k;
    k.silent = true;
    return k;
}

/// The modem, the caster and the host's part, whatever the receiver.
class DialBench : public nettest::NetworkTest {
protected:
    static constexpr std::uint16_t kCasterPort = 2101;
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(daisytest::ModemAt(38400));
    sim::NtripCaster& caster = bench.AddDevice<sim::NtripCaster>();
    TempFolder folder;

    DialBench() { caster.ListenOnBench(kCasterPort); }
    ~DialBench() override { qiv_logging::ForgetSecretValues(); }

    /// A caster of the test's own on port 2102 whose mount point MOUNT takes these credentials.
    sim::NtripCaster& AnotherCaster(const std::string& user, const std::string& password) {
        sim::NtripCasterOptions options;
        options.mounts = {{"MOUNT", user, password}};
        sim::NtripCaster& other = bench.AddDevice<sim::NtripCaster>(options);
        other.ListenOnBench(kOtherPort);
        return other;
    }
    static constexpr std::uint16_t kOtherPort = 2102;

    /// A set-up of the modem behind the receiver (through the daisy chain).
    std::unique_ptr<CSetupNtripClient> Make(EReceiverLanguage language, const Dial& d = {}, bool disconnect = false) {
        auto client =
            std::make_unique<CSetupNtripClient>(language, master, &radio, disconnect, INVALID_HANDLE_VALUE, status.Handle());
        client->SetNtripParam(Wide(d.address), Wide(d.user), Wide(d.password), Wide(d.mount), d.port, d.nmea, 3,
                              static_cast<CSetupNtripClient::ERoverDiffCors>(d.format), nullptr);
        client->SetDaisyNeeded(true);
        return client;
    }
};

/// A Vesk receiver; the modem on its port c (port c at 38400).
class VeskDial : public DialBench {
protected:
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    VeskDial() {
        bench.ConnectController(1, rx.Port("a"));
        bench.ConnectPeers(rx.Port("c"), modem.Port());
    }
    std::unique_ptr<CSetupNtripClient> Make(const Dial& d = {}, bool disconnect = false) {
        return DialBench::Make(eLanguageVesk, d, disconnect);
    }
    sim::VeskFirmware& Firmware() { return rx.Firmware(); }
    std::vector<std::string> Lines() { return rx.ReceivedLines("a"); }
};

/// A Novatel receiver; the modem on its COM2 (at 38400).
class NovatelDial : public DialBench {
protected:
    sim::NovatelReceiver& rx = bench.AddNovatelReceiver({"novatel", 115200, {{"COM2", 38400}}});
    NovatelDial() {
        bench.ConnectController(1, rx.Port("COM1"));
        bench.ConnectPeers(rx.Port("COM2"), modem.Port());
        radio.Port = qiv_df::NovatelCOM2;
    }
    std::unique_ptr<CSetupNtripClient> Make(const Dial& d = {}, bool disconnect = false) {
        return DialBench::Make(eLanguageNovatel, d, disconnect);
    }
    std::vector<std::string> Lines() { return rx.ReceivedLines("COM1"); }
};

}  // namespace ntriptest
