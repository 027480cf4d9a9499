/*
 * Ties one command-line job to the library: message boxes, log records and serial trace lines
 * arrive through callbacks and leave as text lines, and a controller port is bound to a device or
 * a simulated bench. The Host constructor installs the callbacks and the destructor removes them,
 * so a job has to run between the two. Connect tries an external bench, then a simulated one, then
 * a device, which CheckSerialDevice probes before the library opens it. Log records may come from
 * other threads, so their filters and output share one mutex.
 */
#include "cli/Host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/Simulation.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"

namespace periphery_cli {

namespace plat = qiv_platform;

namespace {
// The records the library writes for every command and reply when --debug-comms is on.
constexpr const char kSendRecord[] = "send: ";
constexpr const char kReceiveRecord[] = "recv: ";
}  // namespace

int TerminalDialogService::MessageBox(plat::HWND, const std::u16string& text, const std::u16string& caption,
                                      std::uint32_t flags) {
    std::string t = plat::ToUtf8(text), c = plat::ToUtf8(caption);
    if (c == "Warning") ++m_warnings;
    m_out << (c.empty() ? "Message" : c) << ": " << t << std::endl;
    const std::uint32_t type = flags & plat::MB_TYPEMASK;
    if (type == plat::MB_OK) {
        // A message the user must see before the job goes on: on a terminal it waits for Enter.
        if (m_interactive) {
            m_out << "  [Enter] " << std::flush;
            std::string line;
            // What was typed is ignored, and end of input also counts as an acknowledgement.
            std::getline(m_in, line);
        }
        return plat::IDOK;
    }
    struct Choice {
        const char* word;
        int id;
    };
    // The order matters: the first entry is the answer when nobody can be asked and when input
    // ends.
    std::vector<Choice> choices;
    switch (type) {
        case plat::MB_OKCANCEL: choices = {{"ok", plat::IDOK}, {"cancel", plat::IDCANCEL}}; break;
        case plat::MB_ABORTRETRYIGNORE: choices = {{"abort", plat::IDABORT}, {"retry", plat::IDRETRY}, {"ignore", plat::IDIGNORE}}; break;
        case plat::MB_YESNOCANCEL: choices = {{"yes", plat::IDYES}, {"no", plat::IDNO}, {"cancel", plat::IDCANCEL}}; break;
        case plat::MB_YESNO: choices = {{"yes", plat::IDYES}, {"no", plat::IDNO}}; break;
        case plat::MB_RETRYCANCEL: choices = {{"retry", plat::IDRETRY}, {"cancel", plat::IDCANCEL}}; break;
        default: return plat::DefaultButton(flags);
    }
    if (!m_interactive) {
        m_out << "  (answered " << choices.front().word << ")" << std::endl;
        return choices.front().id;
    }
    for (;;) {
        m_out << "  [";
        for (std::size_t i = 0; i < choices.size(); ++i) m_out << (i ? "/" : "") << choices[i].word;
        m_out << "] " << std::flush;
        std::string answer;
        // Without this return the loop would never end, since getline keeps failing once input is
        // exhausted.
        if (!std::getline(m_in, answer)) return choices.front().id;
        // Any leading part of a word will do: "c" or "can" picks cancel. The words of one box
        // start with different letters, so one letter is enough. An empty line, a longer word such
        // as "yess" or a capital letter asks again.
        for (auto& ch : choices)
            if (!answer.empty() && answer == std::string(ch.word).substr(0, answer.size())) return ch.id;
    }
}

// The window keeps a reference to out, so the stream must outlive it. A status text arrives as a
// pointer in lParam and is owned by this handler, which deletes it after printing; the sender must
// have made it with new and must not touch it afterwards.
std::unique_ptr<plat::HostWindow> MakeStatusTextWindow(std::ostream& out) {
    return std::make_unique<plat::HostWindow>([&out](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1 && lParam != 0) {
            auto* text = reinterpret_cast<qiv_text::CQivStringT<unsigned short>*>(lParam);
            out << text->ToUtf8() << std::endl;
            delete text;
        }
        return std::intptr_t{0};
    });
}

std::string CheckSerialDevice(const std::string& path, int& fd) {
    fd = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == EACCES) return path + ": no permission to reach it (a folder on the way is closed to you)";
        return path + ": no such device (is it plugged in and switched on? `periphery ports` lists the serial devices)";
    }
    if (!S_ISCHR(st.st_mode))
        return path + ": not a serial device (give a terminal device such as /dev/ttyUSB0, /dev/rfcomm0 or a pty)";
    // O_NOCTTY keeps the device from becoming the controlling terminal, so its signals cannot
    // reach the job, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int d = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) {
        switch (errno) {
            case EACCES:
            case EPERM:
                return path + ": no permission to use it (serial devices belong to the dialout group: "
                              "sudo usermod -aG dialout $USER, then log in again)";
            case EBUSY: return path + ": device busy (another program holds it; close that program first)";
            case ENXIO:
            case ENODEV:
            case ENOENT: return path + ": no such device (the adapter behind it is gone; plug it in again)";
            default: return path + ": cannot be opened (system error " + std::to_string(errno) + ")";
        }
    }
    if (!::isatty(d)) {
        ::close(d);
        return path + ": not a serial device (give a terminal device such as /dev/ttyUSB0, /dev/rfcomm0 or a pty)";
    }
    // Another periphery job (or any program that locks its port) holds the line: two jobs must never
    // interleave their commands on one receiver.
    if (::flock(d, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno. Only EWOULDBLOCK means that another
        // holder has the lock; after any other locking error the device is still accepted.
        const int e = errno;
        if (e == EWOULDBLOCK) {
            ::close(d);
            return path + ": device busy (another program holds it; close that program first)";
        }
    } else {
        ::flock(d, LOCK_UN);  // the library's own open takes the lock for the job
    }
    // Ownership passes to the caller only here; the failing paths after the open close d
    // themselves and leave fd at -1.
    fd = d;
    return "";
}

Host::Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive)
    : Host(options, out, err, interactive, std::cin) {}

Host::Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive, std::istream& in)
    : m_options(options), m_out(out), m_err(err), m_interactive(interactive), m_dialogs(err, interactive, in) {
    // Declared after m_dialogs in the class, so it is destroyed before the service it refers to.
    m_dialogScope = std::make_unique<plat::ScopedDialogService>(m_dialogs);
    qiv_logging::SetLogToStderr(options.verbose);
    // A log file that cannot be written costs a message, not the job.
    if (!options.logFile.empty() && !qiv_logging::SetLogFile(options.logFile.c_str()))
        m_err << "periphery: cannot write the log file " << options.logFile << std::endl;
    qiv_settings::SetDebugComms(options.debugComms);
    if (options.debugComms) {
        // The commands and replies, without the reads that found nothing (they are no reply).
        ShowLogRecords(
            [](const qiv_logging::LogRecord& r) {
                // A bare "recv: " is exactly as long as the prefix and is dropped, while "recv:
                // OK" is longer and passes.
                const std::string& t = r.text;
                if (t.rfind(kSendRecord, 0) == 0) return true;
                return t.rfind(kReceiveRecord, 0) == 0 && t.size() > std::strlen(kReceiveRecord);
            },
            "");
    }
    // Kept as a mere address, so that OnTraceLine can notice when another clock has taken over.
    // Both start values are set before the sink that reads them is installed.
    m_traceClock = &plat::CurrentClock();
    m_traceStartUs = plat::CurrentClock().NowUs();
    if (options.trace) plat::SetSerialTraceSink([this](const std::string& line) { OnTraceLine(line); });
}

// The sink and the listener capture this, so they go first, while the members they use still
// exist. The port mapping is undone only if Connect made it.
Host::~Host() {
    if (m_options.trace) plat::SetSerialTraceSink(nullptr);
    if (m_listening) qiv_logging::SetLogListener(std::move(m_previousListener));
    m_sim.reset();
    if (m_mappedDevice) plat::UnmapPort(m_options.com);
    if (m_deviceFd >= 0) ::close(m_deviceFd);
    qiv_settings::SetDebugComms(false);
    if (!m_options.logFile.empty()) qiv_logging::SetLogFile(nullptr);
    qiv_logging::SetLogToStderr(true);
}

void Host::ShowLogRecords(LogFilter filter, std::string prefix) {
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_shown.push_back({std::move(filter), std::move(prefix)});
    }
    // The listener is installed once, by the first call, and after m_logMutex is released, because
    // a record arriving meanwhile enters OnLogRecord, which takes the same mutex.
    if (!m_listening) {
        m_listening = true;
        m_previousListener = qiv_logging::SetLogListener([this](const qiv_logging::LogRecord& r) { OnLogRecord(r); });
    }
}

void Host::OnLogRecord(const qiv_logging::LogRecord& record) {
    if (m_options.verbose) return;  // every record reaches standard error already
    std::lock_guard<std::mutex> lock(m_logMutex);
    // The first matching filter in order of registration prints the record and ends the search, so
    // a record appears once, with that filter's prefix. Filters run under the lock and must not
    // call ShowLogRecords, as the mutex is not recursive.
    for (const Shown& s : m_shown) {
        if (!s.filter(record)) continue;
        // One line per record: line ends around it dropped, those inside shown as escapes.
        std::size_t b = 0, e = record.text.size();
        while (b < e && (record.text[b] == '\r' || record.text[b] == '\n')) ++b;
        while (e > b && (record.text[e - 1] == '\r' || record.text[e - 1] == '\n')) --e;
        std::string text;
        for (std::size_t i = b; i < e; ++i) {
            const char c = record.text[i];
            if (c == '\r') text += "\\r";
            else if (c == '\n') text += "\\n";
            else text += c;
        }
        m_err << s.prefix << text << std::endl;
        return;
    }
}

void Host::OnTraceLine(const std::string& line) {
    // The platform's line starts with the clock's time in milliseconds ("12345.678 COM1 > 4: ...");
    // shown here as seconds since the job started.
    const std::size_t space = line.find(' ');
    const std::string stamp = line.substr(0, space);
    const std::size_t dot = stamp.find('.');
    // Reading the digits without the dot turns milliseconds with three decimals into microseconds:
    // "12345.678" becomes 12345678. With a start of 12000000 the line shows "0.345678 s".
    std::uint64_t us = 0;
    bool parsed = space != std::string::npos && dot != std::string::npos && dot > 0;
    for (std::size_t i = 0; parsed && i < stamp.size(); ++i) {
        if (i == dot) continue;
        if (stamp[i] < '0' || stamp[i] > '9') parsed = false;
        else us = us * 10 + static_cast<unsigned>(stamp[i] - '0');
    }
    // A line without such a stamp is shown whole rather than lost.
    if (!parsed) {
        m_err << "trace " << line << std::endl;
        return;
    }
    plat::Clock& clock = plat::CurrentClock();
    if (&clock != m_traceClock) {
        // A job that brought its own simulated clock: that clock started with the job.
        m_traceClock = &clock;
        m_traceStartUs = clock.IsVirtual() ? 0 : clock.NowUs();
    }
    // A stamp older than the start gives 0, as the unsigned subtraction would wrap to a huge time.
    const std::uint64_t since = us >= m_traceStartUs ? us - m_traceStartUs : 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu.%06llu s", static_cast<unsigned long long>(since / 1000000),
                  static_cast<unsigned long long>(since % 1000000));
    m_err << "trace " << seconds << line.substr(space) << std::endl;
}

bool Host::Connect() {
    // Set again on each call, so that a 2 from an earlier attempt does not linger.
    m_connectFailure = 1;
    if (m_external) return true;
    if (m_options.simulate) {
        if (m_sim) return true;
        m_sim = std::make_unique<Simulation>(m_options.language, m_options.com, m_options.line);
        // Read after the bench is built, so that trace times count from here on the clock now in
        // force.
        m_traceClock = &plat::CurrentClock();
        m_traceStartUs = plat::CurrentClock().NowUs();
        return true;
    }
    std::string path = m_options.device;
    if (path.empty()) {
        // Such a port is accepted without a device check, and no descriptor is held for it.
        if (plat::PortHasFactory(m_options.com)) return true;  // a line the process set up itself
        path = plat::ResolveDevicePath("COM" + std::to_string(m_options.com) + ":");
        if (path.empty()) {
            m_connectFailure = 2;
            m_err << "periphery: no device: use --device PATH or --simulate (or set PERIPHERY_COM" << m_options.com
                  << "=PATH; see periphery --help)" << std::endl;
            return false;
        }
    }
    // A repeated Connect keeps the descriptor it already has instead of probing the device again.
    if (m_deviceFd < 0) {
        const std::string why = CheckSerialDevice(path, m_deviceFd);
        if (!why.empty()) {
            m_err << "periphery: " << why << std::endl;
            return false;
        }
    }
    // Only a path from the options needs mapping; one found by ResolveDevicePath is already known
    // to the platform for this port.
    if (!m_options.device.empty() && !m_mappedDevice) {
        plat::MapPortToDevice(m_options.com, m_options.device);
        m_mappedDevice = true;
    }
    m_traceStartUs = plat::CurrentClock().NowUs();
    return true;
}

CommSettings Host::MasterSettings() const {
    // The port number comes from m_options.com and replaces whatever ComPort the line settings
    // hold.
    CommSettings s = m_options.line;
    s.ComPort = m_options.com;
    return s;
}

int Host::Fail(const std::string& job, const std::string& reason) {
    m_err << "periphery: " << job << ": " << reason << std::endl;
    return 1;
}

int Host::Usage(const std::string& job, const std::string& reason) {
    m_err << "periphery: " << job << ": " << reason << " (see periphery " << job << " --help)" << std::endl;
    return 2;
}

}  // namespace periphery_cli
