// periphery-bench: a simulated receiver behind a pty, the outside peer for running the library (or
// any terminal program) against a tty.
//
//   periphery-bench --language vesk|novatel [--controller-port a|COM1] [--rate N]
//                   [--port-rate PORT=N ...] [--modem PORT=N ...] [--reply-delay MS] [--silent]
//                   [--transcript] [--print-sessions] [--print-modems]
//
// --rate sets every receiver port's rate at power-up (115200 when not given), --port-rate one
// port's; --modem cables a plain AT modem whose own port runs at N to receiver port PORT (it answers
// AT, ATI and AT+CSQ); --controller-port is the receiver port behind the pty ("a" or "COM1" by
// default); --reply-delay makes the receiver start each reply MS milliseconds after the command's
// line end, as a slow link would (2 ms when not given); --silent makes the receiver answer nothing;
// --transcript prints every line it receives and sends to standard error; --print-sessions (Vesk)
// prints the receiver's session tree (/par/sess) on standard output when it stops, one "PATH VALUE"
// line per entry; --print-modems prints what each --modem received when it stops: one
// "modem-PORT <- LINE" line per command line, then "modem-PORT data TEXT" with the bytes of its calls.
//
// Prints the pty's slave path on the first line of standard output, then serves until SIGINT,
// SIGTERM or SIGHUP, whatever its standard input is (closed, a terminal, /dev/null), so that it
// can run in the background of a script.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "sim/tools/ServeUntilSignal.h"
#include "sim/PtyBridge.h"

namespace {

int Usage(const char* why) {
    std::fprintf(stderr,
                 "periphery-bench: %s\n"
                 "usage: periphery-bench --language vesk|novatel [--controller-port a|COM1] [--rate N]\n"
                 "                       [--port-rate PORT=N ...] [--modem PORT=N ...] [--reply-delay MS]\n"
                 "                       [--silent] [--transcript] [--print-sessions] [--print-modems]\n",
                 why);
    return 2;
}

bool ParseRate(const std::string& text, std::uint32_t& rate) {
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    rate = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return rate > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string language;
    std::string controllerPort;
    std::uint32_t rate = 115200;
    std::map<std::string, std::uint32_t> portRates;
    std::map<std::string, std::uint32_t> modems;
    bool silent = false;
    bool transcript = false;
    std::uint32_t replyDelayMs = 0;
    bool replyDelaySet = false;
    bool printSessions = false;
    bool printModems = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--language") {
            if (!value(language)) return Usage("--language needs a value");
        } else if (arg == "--controller-port") {
            if (!value(controllerPort)) return Usage("--controller-port needs a value");
        } else if (arg == "--rate") {
            if (!value(v) || !ParseRate(v, rate)) return Usage("--rate needs a positive number");
        } else if (arg == "--port-rate") {
            std::uint32_t r = 0;
            if (!value(v) || v.find('=') == std::string::npos || !ParseRate(v.substr(v.find('=') + 1), r)) {
                return Usage("--port-rate needs PORT=N");
            }
            portRates[v.substr(0, v.find('='))] = r;
        } else if (arg == "--modem") {
            std::uint32_t r = 0;
            if (!value(v) || v.find('=') == std::string::npos || !ParseRate(v.substr(v.find('=') + 1), r)) {
                return Usage("--modem needs PORT=N");
            }
            modems[v.substr(0, v.find('='))] = r;
        } else if (arg == "--reply-delay") {
            if (!value(v) || v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) {
                return Usage("--reply-delay needs a number of milliseconds (at most 999999)");
            }
            replyDelayMs = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            replyDelaySet = true;
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--transcript") {
            transcript = true;
        } else if (arg == "--print-sessions") {
            printSessions = true;
        } else if (arg == "--print-modems") {
            printModems = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage("simulated receiver on a pty");
            return 0;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (language != "vesk" && language != "novatel") return Usage("--language must be vesk or novatel");
    if (controllerPort.empty()) controllerPort = language == "vesk" ? "a" : "COM1";
    if (printSessions && language != "vesk") return Usage("--print-sessions goes with --language vesk");

    try {
        sim::Bench bench;
        sim::Receiver* receiver = nullptr;
        if (language == "vesk") {
            sim::VeskReceiver::Options options;
            options.rate = rate;
            options.portRates = portRates;
            receiver = &bench.AddVeskReceiver(options);
        } else {
            sim::NovatelReceiver::Options options;
            options.rate = rate;
            options.portRates = portRates;
            receiver = &bench.AddNovatelReceiver(options);
        }
        for (const auto& [port, r] : portRates) {
            (void)r;
            bool known = false;
            for (const std::string& name : receiver->PortNames()) known = known || name == port;
            if (!known) return Usage(("no receiver port " + port).c_str());
        }
        bool known = false;
        for (const std::string& name : receiver->PortNames()) known = known || name == controllerPort;
        if (!known) return Usage(("no receiver port " + controllerPort).c_str());
        std::vector<sim::AtModem*> cabled;
        for (const auto& [port, r] : modems) {
            bool found = false;
            for (const std::string& name : receiver->PortNames()) found = found || name == port;
            if (!found || port == controllerPort) return Usage(("no receiver port for a modem: " + port).c_str());
            sim::AtModemOptions options;
            options.name = "modem-" + port;
            options.config.baudRate = r;
            auto& modem = bench.AddDevice<sim::AtModem>(options);
            bench.ConnectPeers(receiver->Port(port), modem.Port());
            cabled.push_back(&modem);
        }

        sim::Receiver::Knobs knobs;
        knobs.silent = silent;
        if (replyDelaySet) knobs.replyDelayUs = replyDelayMs * 1000;
        receiver->SetKnobs(knobs);
        if (transcript) {
            receiver->SetTranscriptSink([](const sim::Receiver::TranscriptEntry& e) {
                std::fprintf(stderr, "%10.6f %-5s %s %s\n", static_cast<double>(e.atUs) / 1e6, e.port.c_str(),
                             e.direction == sim::Receiver::Direction::Received ? (e.ignored ? "<-(ignored)" : "<-")
                                                                               : "->",
                             qiv_platform::EscapeBytes(e.text).c_str());
            });
        }

        if (!sim_tools::CatchStopSignals("periphery-bench")) return 1;

        sim::PtyBridge bridge(bench, receiver->Port(controllerPort));
        std::printf("%s\n", bridge.SlavePath().c_str());
        std::fflush(stdout);

        // Serve until a signal; standard input is not read.
        for (;;) {
            pollfd fds[1] = {{sim_tools::StopSignalFd(), POLLIN, 0}};
            if (poll(fds, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) break;
        }
        if (printModems) {
            for (sim::AtModem* modem : cabled) {
                for (const auto& line : modem->ReceivedLines())
                    std::printf("%s <- %s\n", modem->Name().c_str(), qiv_platform::EscapeBytes(line).c_str());
                std::printf("%s data %s\n", modem->Name().c_str(), qiv_platform::EscapeBytes(modem->CallData()).c_str());
            }
            std::fflush(stdout);
        }
        if (printSessions) {
            for (const auto& [path, value] : static_cast<sim::VeskReceiver*>(receiver)->Sessions().Tree())
                std::printf("%s %s\n", path.c_str(), qiv_platform::EscapeBytes(value).c_str());
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "periphery-bench: %s\n", e.what());
        return 1;
    }
}
