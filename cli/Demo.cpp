// `periphery demo`: a short tour of the jobs on the simulated bench, in both command languages,
// ending with a daisy chain through the receiver to the bench's modem. Every step is run exactly
// as its printed command runs by hand: on a host and a bench of its own, so the same command typed
// again gives the same result. The commands name the program as it was called (the built binary's
// path, or `periphery` when it was found on the PATH).
#include <iomanip>

#include "cli/Jobs.h"
#include "cli/Simulation.h"

namespace periphery_cli {

namespace {

const char* LanguageWord(EReceiverLanguage language) { return language == eLanguageVesk ? "vesk" : "novatel"; }

/// The program as the user can type it again.
std::string ProgramWord(const std::string& program) {
    return program.find('/') == std::string::npos ? std::string("periphery") : ShellQuote(program);
}

int Tour(const GlobalOptions& base, EReceiverLanguage language, std::ostream& out, std::ostream& err) {
    GlobalOptions options = base;
    options.simulate = true;
    options.device.clear();
    options.language = language;
    const bool vesk = language == eLanguageVesk;
    out << "== " << (vesk ? "Vesk" : "Novatel") << " receiver on the simulated bench (controller port COM" << options.com
        << ")" << std::endl;

    // Every job's steps in the order of the job table.
    int failures = 0;
    std::size_t commands = 0;
    std::uint64_t elapsedUs = 0;
    const unsigned tour = vesk ? DemoStep::kVeskTour : DemoStep::kNovatelTour;
    for (const JobSpec& job : JobTable()) {
        for (const DemoStep& step : job.demo) {
            if ((step.tours & tour) == 0) continue;
            std::string why;
            if (step.available && !step.available(why)) {
                out << "-- " << step.title << ": skipped (" << why << ")" << std::endl;
                continue;
            }
            const Words words = DemoWords(step, language);
            out << "-- " << step.title << ":" << std::endl
                << "   $ " << ProgramWord(base.program) << " --simulate --language " << LanguageWord(language) << " "
                << job.name;
            for (auto& a : words) out << " " << ShellQuote(a);
            out << std::endl;
            Host host(options, out, err, false);
            if (step.prepare) {
                host.Connect();
                if (host.Bench()) step.prepare(*host.Bench(), language);
            }
            if (RunJob(job.name, host, words) != 0) ++failures;
            if (Simulation* bench = host.Bench()) {
                commands += bench->ReceivedCommands().size();
                elapsedUs += bench->ElapsedUs();
            }
        }
    }
    out << "   (" << commands << " receiver commands in " << std::fixed << std::setprecision(2)
        << static_cast<double>(elapsedUs) / 1e6 << " s of simulated time)" << std::defaultfloat << std::endl
        << std::endl;
    return failures;
}

}  // namespace

int JobDemo(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args) {
    if (!args.empty()) {
        err << "periphery: demo: takes no arguments, not '" << args[0] << "' (see periphery demo --help)" << std::endl;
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
