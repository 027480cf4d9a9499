// The host's job table: one entry per job with everything the host knows about it, its run
// function, the words of its synopsis, a summary, the detail shown by `periphery JOB --help`, and
// the steps the demo tour runs with it. `periphery --help`, `periphery JOB --help`, the job lookup
// and the demo are all generated from this table, so a new job is one entry here and one file in
// cli/ (plus its README row).
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Host.h"

namespace periphery_cli {

using Words = std::vector<std::string>;
class Simulation;

/// One step of the demo tour: the job run with these words on the tour's bench.
struct DemoStep {
    /// What the step shows, printed above the command.
    const char* title;
    /// The job's words (the job name comes from the entry). "{slave}" stands for the receiver port
    /// the bench's modem is cabled to ("c" on Vesk, "COM2" on Novatel), "{master}" for the port the
    /// controller is on ("a", "COM1"), "{sample}" for a small text file the tour writes once into
    /// the temporary folder (periphery-demo/survey-points.txt) for the file-transfer steps.
    Words args;
    /// Which tours run it: kVeskTour, kNovatelTour or both.
    unsigned tours = kBothTours;
    /// Prepares the bench before the step (cables a device, sets a PIN); null: nothing to do. The
    /// tour runs every step as `periphery --simulate` runs it by hand, on a bench of its own, so a
    /// step that needs this cannot be repeated by hand: keep it for steps that say so in the title.
    void (*prepare)(Simulation& bench, EReceiverLanguage language) = nullptr;
    /// Whether the step can run here; false with why set makes the tour skip it and say why (a
    /// part the step needs is not installed). Null: always.
    bool (*available)(std::string& why) = nullptr;

    static constexpr unsigned kVeskTour = 1, kNovatelTour = 2, kBothTours = 3;
};

/// One job of the host.
struct JobSpec {
    /// The job's name on the command line ("daisy").
    const char* name;
    /// Runs the job on a host that has its global options and streams. Exit status 0, 1 or 2.
    int (*run)(Host& host, const Words& args);
    /// The words after the name in the synopsis ("SLAVE --rate N [--send TEXT]...").
    const char* synopsis;
    /// What the job does, one paragraph (wrapped by the help printers).
    const char* summary;
    /// Shown by `periphery JOB --help` after the summary: options one per line ("  --rate N   ...")
    /// and examples; may be empty.
    const char* details = "";
    /// The demo tour's steps for this job, in order.
    std::vector<DemoStep> demo = {};
    /// For a job that builds its own hosts (the demo): run instead of run, before any host exists.
    int (*runStandalone)(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args) = nullptr;
};

/// Every job, in the order of the usage text and the demo tour.
const std::vector<JobSpec>& JobTable();
/// The entry of a job, or null.
const JobSpec* FindJob(const std::string& name);
/// Runs one job by name on a connected host; 2 (with a message) for an unknown job.
int RunJob(const std::string& job, Host& host, const Words& args);

/// `periphery --help`: the global options and one synopsis and summary per job.
std::string UsageText();
/// `periphery JOB --help`: the job's synopsis, summary and details.
std::string JobHelpText(const JobSpec& job);
/// The man page's job entries in man(7) markup: one tagged paragraph per job, its name and synopsis
/// in bold and its summary, in the order of the table.
std::string ManPageJobs();
/// A demo step's words for a tour of the language, the placeholders replaced.
Words DemoWords(const DemoStep& step, EReceiverLanguage language);
/// The sample file "{sample}" stands for, written when missing; "" when it cannot be written.
std::string DemoSampleFile();
/// A word as a POSIX shell takes it back unchanged (quoted when it holds anything but letters,
/// digits and -_./=:,+@%).
std::string ShellQuote(const std::string& word);

}  // namespace periphery_cli
