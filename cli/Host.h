// What the command-line host does for every job: show the library's messages on the terminal, route
// its log and serial trace, and connect the controller port to a device or to the simulated bench.
#pragma once
#include <memory>
#include <ostream>
#include <string>

#include "cli/Options.h"
#include "platform/Dialog.h"
#include "platform/Window.h"

namespace periphery_cli {

class Simulation;

/// Message boxes on the terminal: "Warning: <text>" for warnings, "<Caption>: <text>" otherwise.
/// Boxes with a choice are asked on the terminal when input is interactive; otherwise the default
/// button is taken and said.
class TerminalDialogService final : public qiv_platform::DialogService {
public:
    TerminalDialogService(std::ostream& out, bool interactive) : m_out(out), m_interactive(interactive) {}
    int MessageBox(qiv_platform::HWND owner, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override;
    /// How many boxes had the caption "Warning".
    int Warnings() const { return m_warnings; }

private:
    std::ostream& m_out;
    bool m_interactive;
    int m_warnings = 0;
};

/// A host window that prints every status text it is sent or posted as a line on out, and frees it.
std::unique_ptr<qiv_platform::HostWindow> MakeStatusTextWindow(std::ostream& out);

/// One job's surroundings. Constructed before the job and destroyed after it: restores the process
/// state it changed (dialog service, trace sink, clock, port map, log settings).
class Host {
public:
    Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Connects controller port COM<com> to the device or the bench. False with the reason printed.
    bool Connect();
    /// The controller link settings (ComPort = --com).
    CommSettings MasterSettings() const;
    const GlobalOptions& Options() const { return m_options; }
    std::ostream& Out() { return m_out; }
    std::ostream& Err() { return m_err; }
    /// The bench, when the job runs with --simulate (else null).
    Simulation* Bench() { return m_external ? m_external : m_sim.get(); }
    /// Runs the job on a bench that outlives this host (the demo runs several jobs on one bench).
    void UseSimulation(Simulation* sim) { m_external = sim; }
    /// Prints "periphery: <job>: <reason>" on the error stream and returns 1.
    int Fail(const std::string& job, const std::string& reason);

private:
    GlobalOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    TerminalDialogService m_dialogs;
    std::unique_ptr<qiv_platform::ScopedDialogService> m_dialogScope;
    std::unique_ptr<Simulation> m_sim;
    Simulation* m_external = nullptr;
    bool m_mappedDevice = false;
};

}  // namespace periphery_cli
