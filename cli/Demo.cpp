// `periphery demo`: a short tour of the jobs on the simulated bench, in both command languages,
// ending with a daisy chain through the receiver to the bench's modem.
#include <iomanip>

#include "cli/Jobs.h"
#include "cli/Simulation.h"

namespace periphery_cli {

namespace {

struct Step {
    const char* title;
    const char* job;
    Words args;
};

int Tour(const GlobalOptions& base, EReceiverLanguage language, std::ostream& out, std::ostream& err) {
    GlobalOptions options = base;
    options.simulate = true;
    options.device.clear();
    options.language = language;
    const bool vesk = language == eLanguageVesk;
    out << "== " << (vesk ? "Vesk" : "Novatel") << " receiver on the simulated bench (controller port COM" << options.com
        << ")" << std::endl;
    Simulation bench(language, options.com, options.line);
    bench.SetReceiverPortRate(vesk ? "c" : "COM2", 38400);
    bench.StartReceiverMessages(1000);
    // The modem the script step finds on the controller port asks for its PIN.
    bench.ConnectControllerToModem(options.com, options.line.BaudRate);
    bench.SetModemPin(Simulation::kControllerModem, "1234");
    bench.ConnectControllerToReceiver(options.com);

    const std::string device = vesk ? "c" : "COM2";
    const std::vector<Step> steps = {
        {"Stop the receiver's messages", "stop-messages", {}},
        {"Test the receiver and read its ports", "receiver", {}},
        {"Re-rate the device port", "port-rate", {device, "--set", "9600"}},
        {"Read it back", "port-rate", {device}},
        {"Make sure it takes commands", "input-mode", {device, "--set-cmd"}},
        {"Switch the power outputs", "power", {"2", "n,y"}},
        {"Open a daisy chain to the bench modem, ask it, close the chain", "daisy",
         {device, "--rate", "38400", "--send", "AT\\r", "--send", "ATI\\r"}},
        {"Run a device script through the daisy chain: registration and operator", "script",
         {"network_status.spt", "--slave", device, "--rate", "38400"}},
        {"Run a device script on a modem cabled to the controller: enter its PIN", "script",
         {"enter_pin.spt", "--direct", "--param", "pinCode=1234"}},
    };
    int failures = 0;
    for (const auto& step : steps) {
        out << "-- " << step.title << ": periphery --simulate --language " << (vesk ? "vesk" : "novatel") << " " << step.job;
        for (auto& a : step.args) out << " " << (a.find('\\') != std::string::npos ? "'" + a + "'" : a);
        out << std::endl;
        Host host(options, out, err, false);
        host.UseSimulation(&bench);
        if (RunJob(step.job, host, step.args) != 0) ++failures;
    }
    out << "   (" << bench.ReceivedCommands().size() << " receiver commands in " << std::fixed << std::setprecision(2)
        << static_cast<double>(bench.ElapsedUs()) / 1e6 << " s of simulated time)" << std::endl
        << std::endl;
    return failures;
}

}  // namespace

int JobDemo(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args) {
    if (!args.empty()) {
        err << "periphery: demo: takes no arguments" << std::endl;
        return 2;
    }
    int failures = Tour(options, eLanguageVesk, out, err) + Tour(options, eLanguageNovatel, out, err);
    if (failures) {
        err << "periphery: demo: " << failures << " step(s) failed" << std::endl;
        return 1;
    }
    out << "Demo complete." << std::endl;
    return 0;
}

}  // namespace periphery_cli
