// The laser jobs:
//   sensor set [--calibration FILE] --gain N (--slave PORT --rate N | --direct)
//   sensor stop (--slave PORT --rate N | --direct)
//   sensor stream [--calibration FILE] --gain N --channel 0..4 [--count N] [--seconds S] --slave PORT --rate N
//   transmitter get [--save FILE]
//   transmitter offsets A B
//   laser (--slave PORT --rate N | --direct) [--count N] [--seconds S]
// Status texts are printed as lines as they arrive, the progress as a bar (on a terminal) or one
// line at the end, message boxes as prompts. The stream runs the sensor's receive loop on a thread
// of its own and prints a line per measurement until the count, the time or Ctrl-C.
//
// The calibration file has one line per entry, "ROW,COLUMN,TEXT" (ROW and COLUMN 1 to 4, the text
// up to the line end, at most 99 printable ASCII characters); entries not listed are empty; empty
// lines and lines starting with '#' are skipped. `transmitter get --save FILE` writes row 1 in it.
//
// With --simulate the job cables the bench's device itself: the sensor (or range finder) to receiver
// port PORT, or to the controller's port with --direct; the transmitter to the controller's port.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Simulation.h"
#include "periphery/laser/SetupLaserACE.h"
#include "periphery/laser/SetupVantorSensor.h"
#include "periphery/laser/SetupVantorTransmitter.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/RangeFinder.h"
#include "sim/Receiver.h"
#include "sim/VantorSensor.h"
#include "sim/VantorTransmitter.h"

namespace periphery_cli {

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringW;
using Calibration = VantorParams::CalibrationData;

/// The message the sensor's loop posts each measurement with.
constexpr unsigned kMeasurementMessage = 0x8400;
/// The job's own message to its window: wParam steps more than the library's progress total.
constexpr unsigned kExtendProgressMessage = 0x8401;
constexpr std::uint32_t kPumpWaitMs = 50;
/// How often the bench's devices produce a reading (simulated time).
constexpr std::uint32_t kBenchFramePeriodMs = 100;
constexpr std::uint32_t kBenchShotPeriodMs = 1000;
constexpr char kBenchSensor[] = "vantor-sensor";
constexpr char kBenchRange[] = "range-finder";
constexpr int kMaxGain = 255;

// ---- Ctrl-C -----------------------------------------------------------------------------------------

std::atomic<bool> g_interrupted{false};
extern "C" void OnLaserInterrupt(int) { g_interrupted = true; }

/// While it lives, Ctrl-C sets g_interrupted instead of ending the program.
class InterruptGuard {
public:
    InterruptGuard() {
        g_interrupted = false;
        struct sigaction sa {};
        sa.sa_handler = OnLaserInterrupt;
        sigemptyset(&sa.sa_mask);
        m_have = ::sigaction(SIGINT, &sa, &m_old) == 0;
    }
    ~InterruptGuard() {
        if (m_have) ::sigaction(SIGINT, &m_old, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction m_old {};
    bool m_have = false;
};

// ---- the job's window ---------------------------------------------------------------------------------

/// The host window of a laser job: prints status texts as lines, keeps the progress (a bar redrawn in
/// place on a terminal, one line at the end otherwise) and hands measurements to a callback.
class JobWindow {
public:
    explicit JobWindow(std::ostream& out) : m_out(out), m_bar(&out == &std::cout && ::isatty(STDOUT_FILENO)) {}
    ~JobWindow() { FinishBar(); }

    HWND Handle() { return &m_window; }
    void Pump() { m_window.Pump(); }
    void PumpWait(std::uint32_t ms) { m_window.PumpWait(ms); }
    /// Called on this thread for each measurement message.
    void OnMeasurement(std::function<void(std::uintptr_t, std::intptr_t)> fn) { m_measurement = std::move(fn); }
    /// The last line of the progress (after the bar on a terminal).
    void FinishBar() {
        if (m_total <= 0) return;
        if (m_bar) m_out << "\r\x1b[2K";
        m_out << "Progress: " << m_steps << " of " << m_total << " steps" << std::endl;
        m_total = 0;
    }

private:
    std::intptr_t Handle(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1 && lParam != 0) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            const std::string line = text->ToUtf8();
            delete text;
            if (line.empty()) return 0;  // a cleared status line
            if (m_bar && m_total > 0) m_out << "\r\x1b[2K";
            m_out << line << std::endl;
            Draw();
        } else if (msg == UM_PROGRESS) {
            if (wParam == 0) {
                FinishBar();
                m_total = static_cast<int>(lParam);
                m_steps = 0;
            } else {
                ++m_steps;
            }
            Draw();
        } else if (msg == kExtendProgressMessage) {
            m_total += static_cast<int>(wParam);
            Draw();
        } else if (msg == kMeasurementMessage && m_measurement) {
            m_measurement(wParam, lParam);
        }
        return 0;
    }
    void Draw() {
        if (!m_bar || m_total <= 0) return;
        const int width = 30;
        const int filled = std::min(width, m_steps * width / m_total);
        m_out << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(width - filled), '.') << "] " << m_steps << "/" << m_total << std::flush;
    }

    std::ostream& m_out;
    bool m_bar;
    int m_total = 0;
    int m_steps = 0;
    std::function<void(std::uintptr_t, std::intptr_t)> m_measurement;
    plat::HostWindow m_window{[this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { return Handle(msg, w, l); }};
};

/// Runs work on a thread of its own while this thread pumps the window, as a host's window thread
/// does, so status texts and the progress show while the library blocks; only the worker advances
/// the clock. Returns work's result.
int RunPumping(JobWindow& window, const std::function<int()>& work) {
    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    while (!done) window.PumpWait(kPumpWaitMs);
    worker.join();
    window.Pump();
    return result;
}

/// Why a setup failed: its last failure line in the log (lines of the class named by prefix).
std::string Reason(const qiv_logging::CaptureSink& capture, const char* prefix) {
    std::string reason;
    for (const auto& r : capture.Records())
        if (r.level == 1 && r.text.rfind(prefix, 0) == 0) reason = r.text;
    return reason;
}

int FailWith(Host& host, const std::string& job, const std::string& what, const qiv_logging::CaptureSink& capture,
             const char* prefix) {
    const std::string reason = Reason(capture, prefix);
    return host.Fail(job, what + (reason.empty() ? std::string() : ": " + reason));
}

constexpr char kSensorLog[] = "CSetupVantorSensor::";
constexpr char kTransmitterLog[] = "CSetupVantorTransmitter::";
constexpr char kLaserLog[] = "CSetupLaserACE::";

// ---- options ------------------------------------------------------------------------------------------

/// Where the device is: behind the receiver on a port, or on the controller's port.
struct Connection {
    bool chained = false;
    std::string port;        // the receiver's name ("c", "COM2")
    int code = 0;            // its port code
    unsigned long rate = 0;  // the device port's rate
};

/// Prints the failure and gives false, for the option readers.
bool Refuse(Host& host, const std::string& job, const std::string& reason) {
    host.Fail(job, reason);
    return false;
}

/// The receiver port code of a port name of the language ("c" -> 3, "COM2" -> 20002).
int PortCode(EReceiverLanguage language, const std::string& name) {
    static const int kVesk[kReceiverPortCount] = {qiv_df::PortA, qiv_df::PortB, qiv_df::PortC, qiv_df::PortD};
    static const int kNovatel[kReceiverPortCount] = {qiv_df::NovatelCOM1, qiv_df::NovatelCOM2, qiv_df::NovatelCOM3,
                                                     qiv_df::NovatelAUX};
    for (int i = 0; i < kReceiverPortCount; ++i)
        if (name == ReceiverPortAt(language, i)) return language == eLanguageVesk ? kVesk[i] : kNovatel[i];
    return 0;
}

/// --slave PORT --rate N or --direct (exactly one); false with the failure printed.
bool ReadConnection(Host& host, const std::string& job, const JobArgs& args, bool directAllowed, Connection& c) {
    const EReceiverLanguage lang = host.Options().language;
    c.chained = args.Has("slave");
    if (c.chained && args.Has("direct")) return Refuse(host, job, "--slave and --direct exclude each other");
    if (!c.chained && !(directAllowed && args.Has("direct")))
        return Refuse(host, job, directAllowed ? "takes --slave PORT --rate N or --direct" : "takes --slave PORT --rate N");
    if (!c.chained) {
        if (args.Has("rate")) return Refuse(host, job, "--rate goes with --slave");
        return true;
    }
    c.port = ReceiverPortName(lang, args.Get("slave"));
    if (c.port.empty())
        return Refuse(host, job, "no receiver port '" + args.Get("slave") + "' (use " + ReceiverPortList(lang) + ")");
    c.code = PortCode(lang, c.port);
    if (!args.Has("rate")) return Refuse(host, job, "--slave needs --rate N: the rate of the device's port");
    if (!ParseUnsigned(args.Get("rate"), c.rate, 4000000) || c.rate == 0)
        return Refuse(host, job, "--rate takes a rate in bits per second, not '" + args.Get("rate") + "'");
    return true;
}

bool ParseSigned(const std::string& text, int& value) {
    const bool negative = !text.empty() && (text[0] == '-' || text[0] == '+') && text[0] == '-';
    const std::string digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    unsigned long magnitude = 0;
    if (!ParseUnsigned(digits, magnitude, negative ? 2147483648ul : 2147483647ul)) return false;
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

/// Reads the optional --count N and --seconds S.
bool ReadLimits(Host& host, const std::string& job, const JobArgs& args, unsigned long& count, unsigned long& seconds) {
    count = 0;
    seconds = 0;
    if (args.Has("count") && (!ParseUnsigned(args.Get("count"), count) || count == 0))
        return Refuse(host, job, "--count takes a number of measurements, not '" + args.Get("count") + "'");
    if (args.Has("seconds") && (!ParseUnsigned(args.Get("seconds"), seconds, 86400 * 365) || seconds == 0))
        return Refuse(host, job, "--seconds takes a number of seconds, not '" + args.Get("seconds") + "'");
    return true;
}

// ---- the calibration file -----------------------------------------------------------------------------

/// Reads a calibration file into data; false with error set ("line 3: ...").
bool LoadCalibration(const std::string& path, Calibration& data, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the calibration file " + path;
        return false;
    }
    data = Calibration{};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + " line " + std::to_string(number) + ": ";
        const std::size_t first = line.find(',');
        const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        unsigned long row = 0, column = 0;
        if (second == std::string::npos || !ParseUnsigned(line.substr(0, first), row, 4) ||
            !ParseUnsigned(line.substr(first + 1, second - first - 1), column, 4) || row == 0 || column == 0) {
            error = where + "takes ROW,COLUMN,TEXT with ROW and COLUMN 1 to 4";
            return false;
        }
        const std::string text = line.substr(second + 1);
        if (text.size() >= sizeof data.entries[0][0].text) {
            error = where + "the text is longer than 99 characters";
            return false;
        }
        for (unsigned char ch : text) {
            if (ch < 0x20 || ch > 0x7E) {
                error = where + "the text holds characters the sensor cannot take (printable ASCII only)";
                return false;
            }
        }
        auto& entry = data.entries[row - 1][column - 1];
        if (entry.present) {
            error = where + "entry " + std::to_string(row) + "," + std::to_string(column) + " is listed twice";
            return false;
        }
        entry.present = 1;
        std::snprintf(entry.text, sizeof entry.text, "%s", text.c_str());
    }
    return true;
}

/// Writes row 1 of data as a calibration file; false with error set.
bool SaveRowOne(const std::string& path, const Calibration& data, int index, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write the calibration file " + path;
        return false;
    }
    out << "# Vantor calibration: row 1 as the transmitter gave it (index " << index << ")\n";
    for (int k = 0; k < VantorParams::kColumns; ++k) {
        const auto& e = data.entries[0][k];
        if (e.present) out << "1," << (k + 1) << "," << e.text << "\n";
    }
    out.close();
    if (!out) {
        error = "cannot write the calibration file " + path;
        return false;
    }
    return true;
}

bool ReadCalibrationOption(Host& host, const std::string& job, const JobArgs& args, Calibration& data) {
    data = Calibration{};
    if (!args.Has("calibration")) return true;
    std::string error;
    if (!LoadCalibration(args.Get("calibration"), data, error)) return Refuse(host, job, error);
    return true;
}

// ---- the bench's devices (--simulate) -------------------------------------------------------------------

/// A repeating list of readings for the bench sensor, so a stream goes on until it is stopped.
std::vector<sim::VantorSensor::Frame> BenchFrames() {
    std::vector<sim::VantorSensor::Frame> frames;
    const std::int32_t angles[] = {123456, -3240000, 3240000, 1800000, -900000};
    for (std::size_t i = 0; i < std::size(angles); ++i) {
        sim::VantorSensor::Frame f;
        f.angle = angles[i];
        f.channel = static_cast<std::uint8_t>(i % 4 + 1);
        f.status = i == 1 ? 0x41 : 0;
        frames.push_back(f);
    }
    return frames;
}

/// A new bench sensor streaming BenchFrames, its port at rate.
sim::VantorSensor& NewBenchSensor(Simulation& bench, const std::string& where, std::uint32_t rate) {
    sim::VantorSensorOptions o;
    o.name = std::string(kBenchSensor) + "-" + where;
    o.config.baudRate = rate;
    auto& sensor = bench.Bench().AddDevice<sim::VantorSensor>(o);
    sensor.SetFrames(BenchFrames(), true);
    sensor.SetFramePeriodMs(kBenchFramePeriodMs);
    return sensor;
}

/// Cables a new device built by make to receiver port PORT, or finds the one of this kind the bench
/// has there already (the demo prepares it); false with the failure printed.
template <class D>
bool CableToReceiverPort(Host& host, const std::string& job, Simulation& bench, const std::string& port, const char* kind,
                         const std::function<D&()>& make) {
    sim::PeerPort& rxPort = bench.Receiver().Port(port);
    if (rxPort.IsConnected()) {
        const std::string peer = rxPort.Peer();
        if (peer.find(kind) != std::string::npos) return true;
        return Refuse(host, job, "the bench has something else on receiver port " + port + " (" + peer +
                                     "); choose another port");
    }
    bench.Bench().ConnectPeers(rxPort, make());
    return true;
}

/// The bench sensor for a job: on receiver port PORT at its rate, or on the controller's port.
bool AttachBenchSensor(Host& host, const std::string& job, const Connection& c) {
    Simulation* bench = host.Bench();
    if (!bench) return true;
    auto make = [&]() -> sim::VantorSensor& {
        return NewBenchSensor(*bench, c.chained ? c.port : "controller",
                              c.chained ? static_cast<std::uint32_t>(c.rate) : host.Options().line.BaudRate);
    };
    if (!c.chained) {
        bench->Bench().ConnectController(host.Options().com, make());
        return true;
    }
    bench->ConnectControllerToReceiver(host.Options().com);
    return CableToReceiverPort<sim::VantorSensor>(host, job, *bench, c.port, kBenchSensor, make);
}

/// The bench range finder for a job, on receiver port PORT or on the controller's port; the laser
/// the job cabled is handed back through made (null when there is no bench or one was there).
bool AttachBenchRangeFinder(Host& host, const std::string& job, const Connection& c, sim::RangeFinder*& made) {
    made = nullptr;
    Simulation* bench = host.Bench();
    if (!bench) return true;
    auto make = [&]() -> sim::RangeFinder& {
        sim::RangeFinderOptions o;
        o.name = std::string(kBenchRange) + (c.chained ? "-" + c.port : "-controller");
        o.config.baudRate = c.chained ? static_cast<std::uint32_t>(c.rate) : host.Options().line.BaudRate;
        made = &bench->Bench().AddDevice<sim::RangeFinder>(o);
        return *made;
    };
    if (!c.chained) {
        bench->Bench().ConnectController(host.Options().com, make());
        return true;
    }
    bench->ConnectControllerToReceiver(host.Options().com);
    return CableToReceiverPort<sim::RangeFinder>(host, job, *bench, c.port, kBenchRange, make);
}

void AttachBenchTransmitter(Host& host) {
    Simulation* bench = host.Bench();
    if (!bench) return;
    sim::VantorTransmitterOptions o;
    o.config.baudRate = host.Options().line.BaudRate;
    bench->Bench().ConnectController(host.Options().com, bench->Bench().AddDevice<sim::VantorTransmitter>(o));
}

/// The device port's settings for the setup classes.
CommSettings DeviceSettings(const Connection& c) {
    CommSettings s;
    s.ComPort = c.code;
    s.BaudRate = static_cast<std::uint32_t>(c.rate);
    return s;
}

// ---- sensor ------------------------------------------------------------------------------------------

void PrintMeasurement(std::ostream& out, std::uintptr_t wParam, std::intptr_t lParam) {
    // The low word holds channel - 1 as 8 bits: the sensor's channel byte is one more, modulo 256.
    const unsigned channel = ((wParam & 0xFF) + 1) & 0xFF;
    const unsigned status = static_cast<unsigned>((wParam >> 16) & 0xFFFF);
    char line[96];
    std::snprintf(line, sizeof line, "measurement: channel %u, status 0x%02X, angle %d", channel, status,
                  static_cast<int>(static_cast<std::int32_t>(lParam)));
    out << line << std::endl;
}

int SensorSetOrStop(Host& host, const std::string& job, const JobArgs& args, bool set) {
    Connection c;
    if (!ReadConnection(host, job, args, true, c)) return 1;
    Calibration table{};
    unsigned long gain = 0;
    if (set) {
        if (!args.Has("gain") || !ParseUnsigned(args.Get("gain"), gain, kMaxGain))
            return host.Fail(job, "--gain takes the sensor's gain, 0 to 255");
        if (!ReadCalibrationOption(host, job, args, table)) return 1;
    }
    if (!host.Connect() || !AttachBenchSensor(host, job, c)) return 1;

    std::ostream& out = host.Out();
    JobWindow window(out);
    qiv_logging::CaptureSink capture(host.Options().verbose);
    CSetupVantorSensor setup(host.Options().language, host.MasterSettings(), DeviceSettings(c), INVALID_HANDLE_VALUE,
                             window.Handle());
    CStringW version;
    std::optional<ChainCallInterrupt> interrupt;
    if (c.chained) interrupt.emplace(job, args.Get("slave"));
    const int ok = RunPumping(window, [&] {
        return set ? setup.SetSensor(&table, version, 0, static_cast<int>(gain), c.chained ? 1 : 0)
                   : setup.StopSensor(c.chained ? 1 : 0);
    });
    window.FinishBar();
    if (set) out << "Sensor version: " << (version.IsEmpty() ? "(none)" : plat::EscapeBytes(version.ToUtf8())) << std::endl;
    out << "Command error: " << (setup.GetCmdError() ? "yes" : "no") << std::endl;
    if (interrupt && InterruptScope::Requested()) return kInterruptedStatus;
    if (!ok)
        return FailWith(host, job, set ? "the sensor was not set up" : "the sensor's data was not stopped", capture, kSensorLog);
    return 0;
}

int SensorStream(Host& host, const std::string& job, const JobArgs& args) {
    Connection c;
    if (!ReadConnection(host, job, args, false, c)) return 1;
    unsigned long gain = 0, channel = 0, count = 0, seconds = 0;
    if (!args.Has("gain") || !ParseUnsigned(args.Get("gain"), gain, kMaxGain))
        return host.Fail(job, "--gain takes the sensor's gain, 0 to 255");
    if (!args.Has("channel") || !ParseUnsigned(args.Get("channel"), channel, 4))
        return host.Fail(job, "--channel takes 0 to 3 (channel 1 to 4) or 4 (all channels)");
    if (!ReadLimits(host, job, args, count, seconds)) return 1;
    Calibration table{};
    if (!ReadCalibrationOption(host, job, args, table)) return 1;
    if (!host.Connect() || !AttachBenchSensor(host, job, c)) return 1;

    std::ostream& out = host.Out();
    JobWindow window(out);
    qiv_logging::CaptureSink capture(host.Options().verbose);
    unsigned long shown = 0;
    bool stopAsked = false;
    std::atomic<bool> stopWanted{false};  // also read by the worker, right after the data start
    auto askStop = [&] {
        stopAsked = true;
        stopWanted = true;
        CSetupVantorSensor::ContData_StopContData();
    };
    window.OnMeasurement([&](std::uintptr_t w, std::intptr_t l) {
        if (stopAsked) return;  // frames read while the loop finishes its pass after the stop
        PrintMeasurement(out, w, l);
        if (++shown == count) askStop();
    });
    CSetupVantorSensor setup(host.Options().language, host.MasterSettings(), DeviceSettings(c), INVALID_HANDLE_VALUE,
                             window.Handle());

    // The whole sequence runs on a worker, the receive loop in its middle; this thread pumps the
    // window and asks the loop to stop at the count, the time or Ctrl-C. On the bench's clock the
    // time limit is an event at its simulated time; on the real clock it is watched here.
    plat::Clock& clock = plat::CurrentClock();
    plat::VirtualClock* virtualClock = clock.IsVirtual() ? static_cast<plat::VirtualClock*>(&clock) : nullptr;
    std::atomic<bool> looping{false}, done{false};
    std::string failure;
    int stopped = 0;
    std::thread worker([&] {
        auto fail = [&](const char* what) {
            failure = what;
            setup.ContData_CloseDaisyChain();
        };
        setup.ContData_SetProgress(true);
        if (!setup.ContData_OpenDaisyChain()) {
            fail("the daisy chain to the sensor did not open");
        } else {
            // A sensor still streaming from an earlier set-up would answer the calibration between
            // its frames: its data is stopped first (a step more than the sequence counts).
            plat::PostMessage(window.Handle(), kExtendProgressMessage, 1, 0);
            if (!setup.ContData_StopData()) fail("the sensor's data was not stopped");
            else if (!setup.ContData_SetCalibrationData(&table)) fail("the calibration table was not taken");
            else if (!setup.ContData_SetGain(static_cast<int>(gain))) fail("the gain was not taken");
            else if (!setup.ContData_SetChannel(static_cast<int>(channel))) fail("the channel was not taken");
            else if (!setup.ContData_StartData()) fail("the sensor's data did not start");
        }
        if (failure.empty()) {
            // The data start forgets earlier stops: one asked meanwhile is asked again.
            if (stopWanted) CSetupVantorSensor::ContData_StopContData();
            plat::VirtualClock::EventId limit = 0;
            if (seconds != 0 && virtualClock)
                limit = virtualClock->ScheduleIn(static_cast<std::uint64_t>(seconds) * 1000000,
                                                 [] { CSetupVantorSensor::ContData_StopContData(); });
            looping = true;
            setup.ContData_GetContData(kMeasurementMessage);
            if (limit != 0) virtualClock->Cancel(limit);
            stopped = setup.ContData_StopData();
            setup.ContData_CloseDaisyChain();
        }
        done = true;
    });
    InterruptGuard interrupt;
    std::optional<std::chrono::steady_clock::time_point> until;
    while (!done) {
        window.PumpWait(kPumpWaitMs);
        if (looping && seconds != 0 && !virtualClock && !until)
            until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const bool timeUp = until && std::chrono::steady_clock::now() >= *until;
        if (!stopAsked && (g_interrupted || timeUp)) askStop();
    }
    worker.join();
    window.Pump();
    if (failure.empty()) out << "Stopped after " << shown << " measurement" << (shown == 1 ? "" : "s") << "." << std::endl;
    window.FinishBar();
    out << "Command error: " << (setup.GetCmdError() ? "yes" : "no") << std::endl;
    if (!failure.empty()) return FailWith(host, job, failure, capture, kSensorLog);
    if (!stopped) return FailWith(host, job, "the sensor's data was not stopped", capture, kSensorLog);
    return 0;
}

// ---- transmitter --------------------------------------------------------------------------------------

int TransmitterGet(Host& host, const std::string& job, const JobArgs& args) {
    if (!host.Connect()) return 1;
    AttachBenchTransmitter(host);
    std::ostream& out = host.Out();
    JobWindow window(out);
    qiv_logging::CaptureSink capture(host.Options().verbose);
    CSetupVantorTransmitter setup(host.Options().language, host.MasterSettings(), INVALID_HANDLE_VALUE, window.Handle());
    Calibration data{};
    int index = -1;
    CStringW version;
    const int ok = RunPumping(window, [&] { return setup.GetData(&index, &data, version); });
    window.FinishBar();
    out << "Transmitter version: " << (version.IsEmpty() ? "(none)" : plat::EscapeBytes(version.ToUtf8())) << std::endl;
    out << "Index: " << index << std::endl;
    for (int k = 0; k < VantorParams::kColumns; ++k) {
        const auto& e = data.entries[0][k];
        out << "Channel " << (k + 1) << ": " << (e.present ? plat::EscapeBytes(e.text) : std::string("(none)")) << std::endl;
    }
    out << "Command error: " << (setup.GetCmdError() ? "yes" : "no") << std::endl;
    if (!ok) return FailWith(host, job, "the calibration data was not read in full (or the index numbers differ)", capture,
                             kTransmitterLog);
    if (args.Has("save")) {
        std::string error;
        if (!SaveRowOne(args.Get("save"), data, index, error)) return host.Fail(job, error);
        out << "Row 1 saved to " << args.Get("save") << std::endl;
    }
    return 0;
}

int TransmitterOffsets(Host& host, const std::string& job, const JobArgs& args) {
    int first = 0, second = 0;
    if (args.positional.size() != 3 || !ParseSigned(args.positional[1], first) || !ParseSigned(args.positional[2], second))
        return host.Fail(job, "offsets takes two whole numbers A B");
    if (!host.Connect()) return 1;
    AttachBenchTransmitter(host);
    std::ostream& out = host.Out();
    JobWindow window(out);
    qiv_logging::CaptureSink capture(host.Options().verbose);
    CSetupVantorTransmitter setup(host.Options().language, host.MasterSettings(), INVALID_HANDLE_VALUE, window.Handle());
    const int ok = RunPumping(window, [&] { return setup.SetOffsets(first, second); });
    window.FinishBar();
    out << "Command error: " << (setup.GetCmdError() ? "yes" : "no") << std::endl;
    if (!ok) return FailWith(host, job, "the offsets were not sent", capture, kTransmitterLog);
    out << "Offsets " << first << " and " << second << " sent." << std::endl;
    return 0;
}

}  // namespace

void CableBenchSensor(Simulation& bench, const std::string& port, std::uint32_t rate) {
    sim::PeerPort& rxPort = bench.Receiver().Port(port);
    if (!rxPort.IsConnected()) bench.Bench().ConnectPeers(rxPort, NewBenchSensor(bench, port, rate));
}

int JobSensor(Host& host, const Words& words) {
    const std::string job = "sensor";
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "gain", "calibration", "channel", "count", "seconds"}, {"direct"}, error);
    if (!args) return host.Fail(job, error);
    const std::string what = args->positional.empty() ? "" : args->positional[0];
    if (args->positional.size() != 1 || (what != "set" && what != "stop" && what != "stream"))
        return host.Fail(job, "takes set, stop or stream (see periphery sensor --help)");
    const std::string name = job + " " + what;
    if (what == "stop" && (args->Has("gain") || args->Has("calibration") || args->Has("channel")))
        return host.Fail(name, "takes only --slave PORT --rate N or --direct");
    if (what != "stream" && (args->Has("channel") || args->Has("count") || args->Has("seconds")))
        return host.Fail(name, "--channel, --count and --seconds go with stream");
    if (what == "stream") return SensorStream(host, name, *args);
    return SensorSetOrStop(host, name, *args, what == "set");
}

int JobTransmitter(Host& host, const Words& words) {
    const std::string job = "transmitter";
    std::string error;
    auto args = ParseJobArgs(words, {"save"}, {}, error);
    if (!args) return host.Fail(job, error);
    const std::string what = args->positional.empty() ? "" : args->positional[0];
    if (what == "get" && args->positional.size() == 1) return TransmitterGet(host, job + " get", *args);
    if (what == "offsets" && !args->Has("save")) return TransmitterOffsets(host, job + " offsets", *args);
    return host.Fail(job, "takes get [--save FILE] or offsets A B");
}

/// A failed laser read quicker than this did not wait for the laser.
constexpr std::uint32_t kInstantReadMs = 5;
/// How many such reads in a row end the job, and the pause after each.
constexpr int kInstantFailuresToGiveUp = 20;
constexpr std::uint32_t kInstantFailurePauseMs = 100;

int JobLaser(Host& host, const Words& words) {
    const std::string job = "laser";
    std::string error;
    auto args = ParseJobArgs(words, {"slave", "rate", "count", "seconds"}, {"direct"}, error);
    if (!args) return host.Fail(job, error);
    if (!args->positional.empty()) return host.Fail(job, "unexpected '" + args->positional[0] + "'");
    Connection c;
    if (!ReadConnection(host, job, *args, true, c)) return 1;
    unsigned long count = 0, seconds = 0;
    if (!ReadLimits(host, job, *args, count, seconds)) return 1;
    sim::RangeFinder* benchLaser = nullptr;
    if (!host.Connect() || !AttachBenchRangeFinder(host, job, c, benchLaser)) return 1;

    std::ostream& out = host.Out();
    JobWindow window(out);
    qiv_logging::CaptureSink capture(host.Options().verbose);
    CSetupLaserACE laser(host.Options().language);
    laser.SetParameter(host.MasterSettings(), DeviceSettings(c), INVALID_HANDLE_VALUE, c.chained ? 1 : 0);
    laser.SetWindow(window.Handle());
    if (!RunPumping(window, [&] { return laser.StartLaserACE(); })) {
        RunPumping(window, [&] { return laser.StopLaserACE(); });
        return FailWith(host, job, c.chained ? "the daisy chain to the laser did not open" : "the laser's port did not open",
                        capture, kLaserLog);
    }
    // The bench's laser is fired once a second from the prompt on, as a user would.
    if (benchLaser) benchLaser->SetAutoFire(kBenchShotPeriodMs);
    InterruptGuard interrupt;
    const std::uint32_t start = plat::GetTickCount();
    unsigned long measured = 0;
    // A read waits for the laser under the port's time-outs; one that fails at once is a port that
    // is gone (an adapter pulled out): after a run of those the job ends instead of spinning.
    int instantFailures = 0;
    bool portLost = false;
    while (!g_interrupted && (count == 0 || measured < count) &&
           (seconds == 0 || plat::GetTickCount() - start < seconds * 1000)) {
        CStringW text;
        const std::uint32_t before = plat::GetTickCount();
        if (!laser.ReadLaserData(text)) {
            if (plat::GetTickCount() - before >= kInstantReadMs) {
                instantFailures = 0;
                continue;
            }
            if (++instantFailures >= kInstantFailuresToGiveUp) {
                portLost = true;
                break;
            }
            plat::Sleep(kInstantFailurePauseMs);
            continue;
        }
        instantFailures = 0;
        ++measured;
        std::string shown = text.ToUtf8();
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
        out << "measurement: " << plat::EscapeBytes(shown) << std::endl;
    }
    RunPumping(window, [&] { return laser.StopLaserACE(); });
    out << "Stopped after " << measured << " measurement" << (measured == 1 ? "" : "s") << "." << std::endl;
    if (portLost) return host.Fail(job, "the laser's port fails every read at once (is the device still there?)");
    return 0;
}

}  // namespace periphery_cli
