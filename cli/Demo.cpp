// `periphery demo`: a short tour of the jobs on the simulated bench, in both command languages,
// ending with a daisy chain through the receiver to the bench's modem.
#include <iomanip>

#include "cli/Jobs.h"
#include "cli/Simulation.h"

namespace periphery_cli {

namespace {

const char* LanguageWord(EReceiverLanguage language) { return language == eLanguageVesk ? "vesk" : "novatel"; }

int Tour(const GlobalOptions& base, EReceiverLanguage language, std::ostream& out, std::ostream& err) {
    GlobalOptions options = base;
    options.simulate = true;
    options.device.clear();
    options.language = language;
    const bool vesk = language == eLanguageVesk;
    out << "== " << (vesk ? "Vesk" : "Novatel") << " receiver on the simulated bench (controller port COM" << options.com
        << ")" << std::endl;
    Simulation bench(language, options.com, options.line);
    bench.SetReceiverPortRate(Simulation::ModemPort(language), 38400);
    bench.StartReceiverMessages(1000);

    // Every job's steps in the order of the job table; each step runs on a host of its own, as a
    // user repeating it by hand would.
    int failures = 0;
    const unsigned tour = vesk ? DemoStep::kVeskTour : DemoStep::kNovatelTour;
    for (const JobSpec& job : JobTable()) {
        for (const DemoStep& step : job.demo) {
            if ((step.tours & tour) == 0) continue;
            const Words words = DemoWords(step, language);
            out << "-- " << step.title << ": periphery --simulate --language " << LanguageWord(language) << " " << job.name;
            for (auto& a : words) out << " " << (a.find('\\') != std::string::npos ? "'" + a + "'" : a);
            out << std::endl;
            bench.ConnectControllerToReceiver(options.com);
            if (step.prepare) step.prepare(bench, language);
            Host host(options, out, err, false);
            host.UseSimulation(&bench);
            if (RunJob(job.name, host, words) != 0) ++failures;
        }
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
