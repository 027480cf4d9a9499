// What the command-line host does for every job: show the library's messages on the terminal, route
// its log and serial trace, and connect the controller port to a device or to the simulated bench.
// A device is checked before the library opens it, so that a missing, foreign, forbidden or busy
// device is named with the reason and the fix instead of a bare "cannot open".
#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/Dialog.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"

namespace periphery_cli {

class Simulation;

/// Message boxes on the terminal: "Warning: <text>" for warnings, "<Caption>: <text>" otherwise.
/// When input is interactive, a box with one button waits for Enter and a box with a choice asks for
/// it; otherwise the text is printed and the default button taken and said.
class TerminalDialogService final : public qiv_platform::DialogService {
public:
    TerminalDialogService(std::ostream& out, bool interactive, std::istream& in)
        : m_out(out), m_interactive(interactive), m_in(in) {}
    int MessageBox(qiv_platform::HWND owner, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override;
    /// How many boxes had the caption "Warning".
    int Warnings() const { return m_warnings; }

private:
    std::ostream& m_out;
    bool m_interactive;
    std::istream& m_in;
    int m_warnings = 0;
};

/// A host window that prints every status text it is sent or posted as a line on out, and frees it.
std::unique_ptr<qiv_platform::HostWindow> MakeStatusTextWindow(std::ostream& out);

/// Why a device path cannot serve as the controller link, in the host's words with the fix; empty
/// when it can. Checks that it exists, is a terminal, may be opened, and is not in use by another
/// program (held open exclusively or locked). On success fd is an open descriptor of the device
/// (unlocked) that the caller closes; otherwise fd is -1.
std::string CheckSerialDevice(const std::string& path, int& fd);

/// One job's surroundings. Constructed before the job and destroyed after it: restores the process
/// state it changed (dialog service, trace sink, clock, port map, log settings).
class Host {
public:
    Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive);
    /// As above, with the stream message boxes read their answers from.
    Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive, std::istream& in);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /// Connects controller port COM<com> to the device or the bench. False with the reason printed;
    /// ConnectFailure() is then the exit status to return.
    bool Connect();
    /// The exit status of the last failed Connect: 2 when the command line names no device, else 1.
    int ConnectFailure() const { return m_connectFailure; }
    /// The controller link settings (ComPort = --com).
    CommSettings MasterSettings() const;
    const GlobalOptions& Options() const { return m_options; }
    std::ostream& Out() { return m_out; }
    std::ostream& Err() { return m_err; }
    bool Interactive() const { return m_interactive; }
    /// The bench, when the job runs with --simulate (else null).
    Simulation* Bench() { return m_external ? m_external : m_sim.get(); }
    /// Runs the job on a bench that outlives this host.
    void UseSimulation(Simulation* sim) { m_external = sim; }
    /// Prints "periphery: <job>: <reason>" on the error stream and returns 1.
    int Fail(const std::string& job, const std::string& reason);
    /// A malformed job command line: prints "periphery: <job>: <reason> (see periphery <job> --help)"
    /// and returns 2.
    int Usage(const std::string& job, const std::string& reason);

    using LogFilter = std::function<bool(const qiv_logging::LogRecord& record)>;
    /// From now on until the host goes, log records that pass filter are printed on the error stream
    /// as "<prefix><text>", also without --verbose (which shows every record anyway).
    void ShowLogRecords(LogFilter filter, std::string prefix);

private:
    void OnLogRecord(const qiv_logging::LogRecord& record);
    void OnTraceLine(const std::string& line);

    GlobalOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_interactive;
    TerminalDialogService m_dialogs;
    std::unique_ptr<qiv_platform::ScopedDialogService> m_dialogScope;
    std::unique_ptr<Simulation> m_sim;
    Simulation* m_external = nullptr;
    bool m_mappedDevice = false;
    int m_deviceFd = -1;  // the checked device, held open for the job (unlocked)
    int m_connectFailure = 1;

    struct Shown {
        LogFilter filter;
        std::string prefix;
    };
    std::mutex m_logMutex;  // records may come from the library's worker threads
    std::vector<Shown> m_shown;
    bool m_listening = false;
    qiv_logging::LogListener m_previousListener;

    // The trace's times are seconds since the job started, on the clock in force.
    const void* m_traceClock = nullptr;
    std::uint64_t m_traceStartUs = 0;
};

}  // namespace periphery_cli
