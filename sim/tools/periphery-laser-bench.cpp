// periphery-laser-bench: a simulated laser device behind a pty, the outside peer for running the
// library's sensor, transmitter and laser jobs (or any terminal program) against a tty.
//
//   periphery-laser-bench --device sensor|transmitter|laser [--rate N]
//                         [--language vesk|novatel --port PORT] [--reply-delay MS]
//                         [--frame-period MS] [--fire-every MS] [--transcript]
//
// Without --language the device itself is behind the pty (the controller's port). With it, a
// simulated receiver of that language is behind the pty (its port "a" or "COM1") and the device is
// cabled to receiver port PORT, which starts at 9600. --rate is the device port's rate (115200 by
// default; 9600 for the laser). The sensor streams a repeating list of readings after "B,",
// --frame-period MS apart (back to back by default); --reply-delay makes the sensor or transmitter
// answer MS milliseconds late. The laser fires when a line (Enter) arrives on standard input, and
// every --fire-every MS if given. --transcript prints, at the end, the command bodies the device took
// and the lines it sent.
//
// Prints the pty's slave path on the first line of standard output, then serves until SIGINT,
// SIGTERM or SIGHUP, whatever its standard input is (its end only ends the firing by Enter).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sim/Bench.h"
#include "sim/tools/ServeUntilSignal.h"
#include "sim/PtyBridge.h"
#include "sim/RangeFinder.h"
#include "sim/VantorSensor.h"
#include "sim/VantorTransmitter.h"

namespace {

int Usage(const char* why) {
    std::fprintf(stderr,
                 "periphery-laser-bench: %s\n"
                 "usage: periphery-laser-bench --device sensor|transmitter|laser [--rate N]\n"
                 "                             [--language vesk|novatel --port PORT] [--reply-delay MS]\n"
                 "                             [--frame-period MS] [--fire-every MS] [--transcript]\n",
                 why);
    return 2;
}

bool ParseNumber(const std::string& text, std::uint32_t& value, std::uint32_t max) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v > max) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::vector<sim::VantorSensor::Frame> Readings() {
    std::vector<sim::VantorSensor::Frame> frames(4);
    const std::int32_t angles[] = {123456, -3240000, 3240000, 1800000};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].angle = angles[i];
        frames[i].channel = static_cast<std::uint8_t>(i + 1);
        frames[i].status = i == 1 ? 0x41 : 0;
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device, language, port;
    std::uint32_t rate = 0, replyDelayMs = 0, framePeriodMs = 0, fireEveryMs = 0;
    bool replyDelaySet = false, transcript = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--device") {
            if (!value(device)) return Usage("--device needs a value");
        } else if (arg == "--language") {
            if (!value(language)) return Usage("--language needs a value");
        } else if (arg == "--port") {
            if (!value(port)) return Usage("--port needs a value");
        } else if (arg == "--rate") {
            if (!value(v) || !ParseNumber(v, rate, 4000000) || rate == 0) return Usage("--rate needs a positive number");
        } else if (arg == "--reply-delay") {
            if (!value(v) || !ParseNumber(v, replyDelayMs, 999999)) return Usage("--reply-delay needs milliseconds");
            replyDelaySet = true;
        } else if (arg == "--frame-period") {
            if (!value(v) || !ParseNumber(v, framePeriodMs, 999999)) return Usage("--frame-period needs milliseconds");
        } else if (arg == "--fire-every") {
            if (!value(v) || !ParseNumber(v, fireEveryMs, 999999) || fireEveryMs == 0)
                return Usage("--fire-every needs milliseconds");
        } else if (arg == "--transcript") {
            transcript = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage("simulated laser device on a pty");
            return 0;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (device != "sensor" && device != "transmitter" && device != "laser")
        return Usage("--device must be sensor, transmitter or laser");
    if (!language.empty() && language != "vesk" && language != "novatel") return Usage("--language must be vesk or novatel");
    if (language.empty() != port.empty()) return Usage("--language and --port go together");
    if (device == "transmitter" && !language.empty()) return Usage("the transmitter is on the controller's port");
    if (rate == 0) rate = device == "laser" ? 9600 : 115200;

    try {
        sim::Bench bench;
        qiv_platform::LineConfig config;
        config.baudRate = rate;
        sim::PeerPort* devicePort = nullptr;
        sim::VantorPeer* vantor = nullptr;
        sim::RangeFinder* laser = nullptr;
        if (device == "sensor") {
            auto& sensor = bench.AddDevice<sim::VantorSensor>(sim::VantorSensorOptions{"vantor-sensor", config});
            sensor.SetFrames(Readings(), true);
            sensor.SetFramePeriodMs(framePeriodMs);
            devicePort = &sensor.Port();
            vantor = &sensor;
        } else if (device == "transmitter") {
            sim::VantorTransmitterOptions o;
            o.config = config;
            auto& tx = bench.AddDevice<sim::VantorTransmitter>(o);
            devicePort = &tx.Port();
            vantor = &tx;
        } else {
            auto& range = bench.AddDevice<sim::RangeFinder>(sim::RangeFinderOptions{"range-finder", config});
            devicePort = &range.Port();
            laser = &range;
        }
        if (vantor && replyDelaySet) {
            auto knobs = vantor->GetKnobs();
            knobs.replyDelayMs = replyDelayMs;
            vantor->SetKnobs(knobs);
        }

        sim::PeerPort* ptyPort = devicePort;
        if (!language.empty()) {
            sim::Receiver* receiver = nullptr;
            if (language == "vesk")
                receiver = &bench.AddVeskReceiver({"vesk", 115200, {{port, 9600}}, 3});
            else
                receiver = &bench.AddNovatelReceiver({"novatel", 115200, {{port, 9600}}});
            const std::string master = language == "vesk" ? "a" : "COM1";
            bool known = false;
            for (const std::string& name : receiver->PortNames()) known = known || name == port;
            if (!known || port == master) return Usage(("no receiver port for the device: " + port).c_str());
            bench.ConnectPeers(receiver->Port(port), *devicePort);
            ptyPort = &receiver->Port(master);
        }

        if (!sim_tools::CatchStopSignals("periphery-laser-bench")) return 1;

        {
            sim::PtyBridge bridge(bench, *ptyPort);
            std::printf("%s\n", bridge.SlavePath().c_str());
            std::fflush(stdout);
            if (laser && fireEveryMs) laser->SetAutoFire(fireEveryMs);

            // Serve until a signal; each line on standard input fires the laser.
            bool input = true;
            for (;;) {
                pollfd fds[2] = {{sim_tools::StopSignalFd(), POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (fds[0].revents != 0) break;
                if (fds[1].revents != 0) {
                    char buffer[256];
                    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
                    if (got <= 0) {
                        input = false;  // the end of the input: no more firing by Enter
                        continue;
                    }
                    for (ssize_t k = 0; k < got; ++k)
                        if (buffer[k] == '\n' && laser) laser->Fire();
                }
            }
        }
        if (transcript) {
            if (vantor) {
                for (const std::string& body : vantor->Commands())
                    std::fprintf(stderr, "%s <- %s\n", vantor->Name().c_str(), qiv_platform::EscapeBytes(body).c_str());
                for (const std::string& reply : vantor->Replies())
                    std::fprintf(stderr, "%s -> %s\n", vantor->Name().c_str(), qiv_platform::EscapeBytes(reply).c_str());
            }
            if (laser) {
                for (const std::string& line : laser->Sent())
                    std::fprintf(stderr, "range-finder -> %s\n", qiv_platform::EscapeBytes(line).c_str());
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "periphery-laser-bench: %s\n", e.what());
        return 1;
    }
}
