// The session-programming job:
//   sessions PLAN
// reads a recording plan from a plan file, opens the controller port itself (the host's connection
// to the receiver), hands the handle to CSetupSessions, draws its 30-step progress as a bar, prints
// the result and closes the port; with --simulate it then prints the bench receiver's /par/sess.
// The setup runs on a worker thread while this thread pumps the window its progress is posted to,
// as a host's window thread does, so the bar moves while the receiver is being written.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "cli/Jobs.h"
#include "cli/Simulation.h"
#include "periphery/sessions/SessionPlan.h"
#include "periphery/sessions/SetupSessions.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace periphery_cli {

namespace {

const char kJob[] = "sessions";
const char kLogPrefix[] = "CSetupSessions::SetSessionCode";
constexpr int kBarWidth = 30;
constexpr std::uint32_t kPumpWaitMs = 50;

/// The setup's progress as a terminal bar: redrawn in place on a terminal, drawn once at the end
/// otherwise (a log or a pipe).
class ProgressBar {
public:
    ProgressBar(std::ostream& out, bool inPlace) : m_out(out), m_inPlace(inPlace) {}

    /// A progress message of the setup (message 3531).
    void OnProgress(std::uintptr_t wParam, std::intptr_t lParam) {
        if (wParam == 0) {
            m_total = lParam > 0 ? static_cast<int>(lParam) : 0;
            m_done = 0;
        } else if (m_done < m_total) {
            ++m_done;
        }
        if (m_inPlace) Draw();
    }
    /// Ends the bar's line (nothing when no progress started).
    void Finish() {
        if (m_total == 0) return;
        if (!m_inPlace) Draw();
        m_out << std::endl;
    }

private:
    void Draw() {
        const int filled = m_total > 0 ? m_done * kBarWidth / m_total : 0;
        m_out << (m_inPlace ? "\r" : "") << '[' << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << std::setw(2) << m_done << '/'
              << m_total << std::flush;
    }

    std::ostream& m_out;
    bool m_inPlace;
    int m_total = 0;
    int m_done = 0;
};

/// The plan file as given, or else by that name among the example plans: those installed with the
/// program (<prefix>/share/periphery/plans beside <prefix>/bin), else those of the source tree it
/// was built from.
std::string FindPlan(const std::string& given) {
    std::error_code ec;
    if (std::filesystem::exists(given, ec) || given.find('/') != std::string::npos) return given;
    std::vector<std::string> folders;
    if (const std::string dir = ProgramFolder(); !dir.empty()) folders.push_back(dir + "/../share/periphery/plans");
    folders.push_back(std::string(PERIPHERY_SOURCE_DIR) + "/examples/plans");
    for (const std::string& folder : folders) {
        const std::string example = folder + "/" + given;
        if (std::filesystem::is_regular_file(example, ec)) return example;
    }
    return given;
}

void PrintSummary(std::ostream& out, const std::string& path, const CSessions& plan) {
    int jobs = 0, commands = 0, active = 0;
    for (const auto& j : plan.jobs) jobs += j.enabled ? 1 : 0;
    for (const auto& c : plan.commands) commands += c.enabled ? 1 : 0;
    for (auto a : plan.active) active += a ? 1 : 0;
    out << "Plan " << std::filesystem::path(path).filename().string() << ": " << jobs << " of "
        << CSessions::kJobCount << " jobs, " << commands << " of " << CSessions::kCommandCount << " commands, "
        << active << " of " << CSessions::kActiveCount << " slots active; the rest is cleared." << std::endl;
}

/// Why the setup failed: its last failure line in the log.
std::string Reason(const qiv_logging::CaptureSink& capture) {
    std::string reason;
    for (const auto& r : capture.Records())
        if (r.level == 1 && r.text.rfind(kLogPrefix, 0) == 0) reason = r.text;
    return reason;
}

void PrintBenchSessions(std::ostream& out, Simulation& bench) {
    auto* vesk = dynamic_cast<sim::VeskReceiver*>(&bench.Receiver());
    if (!vesk) return;
    out << "Bench receiver /par/sess:" << std::endl;
    for (const auto& [path, value] : vesk->Sessions().Tree())
        out << "  " << std::left << std::setw(18) << path << qiv_platform::EscapeBytes(value) << std::endl;
}

}  // namespace

int JobSessions(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {}, {}, error);
    if (!args) return host.Fail(kJob, error);
    if (args->positional.size() != 1) return host.Fail(kJob, "takes one plan file (PLAN)");
    // Session plans live in the Vesk receiver's parameter tree; a Novatel receiver has none.
    if (host.Options().language != eLanguageVesk)
        return host.Fail(kJob, "sessions are programmed into a Vesk receiver; --language novatel has no session tree");

    const std::string path = FindPlan(args->positional[0]);
    CSessions plan;
    const SessionPlanReport report = LoadSessionPlan(path, plan);
    for (const auto& w : report.warnings) host.Err() << "periphery: " << kJob << ": warning: " << w << std::endl;
    if (!report.Ok()) {
        for (const auto& e : report.errors) host.Err() << "periphery: " << kJob << ": " << e << std::endl;
        return host.Fail(kJob, "the plan has errors; nothing was sent");
    }
    std::ostream& out = host.Out();
    PrintSummary(out, path, plan);

    if (!host.Connect()) return 1;
    if (Simulation* bench = host.Bench()) bench->ConnectControllerToReceiver(host.Options().com);

    // The host's own connection to the receiver: opened and closed here, only lent to the setup.
    std::unique_ptr<CCommonFunc> link(CreateCommonFunc(eLanguageVesk, nullptr));
    CommSettings line = host.MasterSettings();
    HANDLE port = link->InitPort(&line, line.ComPort);
    if (port == INVALID_HANDLE_VALUE)
        return host.Fail(kJob, "cannot open controller port COM" + std::to_string(line.ComPort));

    ProgressBar bar(out, &out == &std::cout && ::isatty(STDOUT_FILENO));
    qiv_platform::HostWindow window([&bar](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_PROGRESS) bar.OnProgress(wParam, lParam);
        return std::intptr_t{0};
    });
    qiv_logging::CaptureSink capture(host.Options().verbose);
    int result = 0;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        CSetupSessions setup(eLanguageVesk, port, &window);
        result = setup.SetSessionCode(&plan);
        finished = true;
    });
    while (!finished) window.PumpWait(kPumpWaitMs);
    worker.join();
    window.Pump();
    bar.Finish();
    link->ClosePort(port);

    int status = 0;
    if (result == 1) {
        out << "Session plan written into the receiver: " << CSetupSessions::kCommandLines
            << " commands sent, session mode on." << std::endl;
    } else {
        const std::string reason = Reason(capture);
        status = host.Fail(kJob, "the plan was not written in full" + (reason.empty() ? std::string() : ": " + reason));
    }
    if (Simulation* bench = host.Bench()) PrintBenchSessions(out, *bench);
    return status;
}

}  // namespace periphery_cli
