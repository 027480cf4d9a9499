// The host's job table. Each entry says everything about one job: how it is run, its synopsis and
// help, and the steps it contributes to the demo tour. Keep the order: it is the order of the usage
// text and of the tour.
#include "cli/JobTable.h"

#include <sstream>

#include "cli/Jobs.h"
#include "cli/Simulation.h"

namespace periphery_cli {

namespace {

// Demo set-up: the modem the direct script step finds on the controller port asks for its PIN.
void CableControllerModem(Simulation& bench, EReceiverLanguage) {
    bench.ConnectControllerToModem(bench.Com(), bench.Line().BaudRate);
    bench.SetModemPin(Simulation::kControllerModem, "1234");
}

std::vector<JobSpec> BuildTable() {
    return {
        {"stop-messages", JobStopMessages, "", "stop the receiver's messages on the controller's port",
         "Example:\n  periphery --simulate stop-messages\n",
         {{"Stop the receiver's messages", {}}}},
        {"receiver", JobReceiver, "",
         "test the receiver, read the master port, then the rate and input mode of every receiver port, as a table",
         "Example:\n  periphery --simulate receiver\n  periphery --device /dev/ttyUSB0 --baud 115200 receiver\n",
         {{"Test the receiver and read its ports", {}}}},
        {"port-rate", JobPortRate, "PORT [--set RATE]",
         "read (or set) the rate of a receiver port (a-d, or COM1, COM2, COM3, AUX)",
         "  --set RATE   set the port to RATE bits per second\n"
         "Example:\n  periphery --simulate --language novatel port-rate COM2 --set 9600\n",
         {{"Re-rate the device port", {"{slave}", "--set", "9600"}}, {"Read it back", {"{slave}"}}}},
        {"input-mode", JobInputMode, "PORT [--set-cmd]",
         "read the input mode of a receiver port (or set command mode)",
         "  --set-cmd    put the port into command mode\n"
         "Example:\n  periphery --simulate input-mode c --set-cmd\n",
         {{"Make sure it takes commands", {"{slave}", "--set-cmd"}}}},
        {"power", JobPower, "COUNT FLAGS",
         "switch the receiver's power outputs, e.g. \"power 2 n,y\" (COUNT 1-3, one y/n flag per output)",
         "Example:\n  periphery --simulate power 2 n,y\n",
         {{"Switch the power outputs", {"2", "n,y"}}}},
        {"daisy", JobDaisy, "SLAVE --rate N [--keep-master-rate] [--handshake] [--send TEXT]... [--leave-open]",
         "open the daisy chain from the controller's receiver port to the device's port SLAVE at rate N, write "
         "each TEXT to the device and print what comes back, close the chain and print the restored ports",
         "  --rate N             the device's rate; the master port and the controller line follow\n"
         "  --keep-master-rate   the master port keeps its rate\n"
         "  --handshake          RTS/CTS on the device port\n"
         "  --send TEXT          a text for the device (\\r \\n \\t \\\\ escapes); repeatable\n"
         "  --leave-open         leave the chain open\n"
         "Example:\n  periphery --simulate daisy c --rate 38400 --send 'AT\\r'\n",
         {{"Open a daisy chain to the bench modem, ask it, close the chain",
           {"{slave}", "--rate", "38400", "--send", "AT\\r", "--send", "ATI\\r"}}}},
        {"controller-power", JobControllerPower, "(modem|hc|wc) (on|off|cycle|state) [--library PATH]",
         "switch the controller's own power outputs (cycle and state: hc only) through its power library "
         "(setting power.library, default libpyxlib.so)",
         "  --library PATH   the power library to load\n"
         "Example:\n  periphery controller-power modem on\n"},
        {"send-file", JobSendFile, "PATH [--name NAME] (--device TTY | --udp [--peer ADDR[:PORT]] [--udp-port N] [--bind ADDR])",
         "send a file to an external device (status panel; Ctrl-C cancels); UDP defaults: port 5000, bind any "
         "address, first peer the broadcast address on the same port",
         "  --name NAME        the name announced to the receiver (default: the file's own)\n"
         "  --udp              over UDP instead of the serial line\n"
         "  --peer ADDR[:PORT] the first peer asked (default 255.255.255.255)\n"
         "  --udp-port N       the UDP port (default 5000)\n"
         "  --bind ADDR        the local address (default any)\n"
         "Example:\n  periphery send-file data.txt --device /dev/ttyUSB1\n"},
        {"receive-file", JobReceiveFile, "DIR (--device TTY | --udp ...)",
         "receive a file from an external device into the folder DIR",
         "Options as for send-file (without --name).\n"
         "Example:\n  periphery receive-file incoming/ --device /dev/ttyUSB0\n"},
        {"script", JobScript,
         "FILE.spt [--slave PORT --rate N | --direct] [--param NAME=VALUE]... [--base] [--repeater] "
         "[--read-length N] [--default-baud N]",
         "run a device script on the controller port (--direct, the default) or through the daisy chain to the "
         "device on receiver port PORT at rate N; prints the result and the twelve device variables as NAME=VALUE",
         "  --param NAME=VALUE   fills dialNumber, pinCode, ipAddress, password, NetID, RegPhone, ModemType,\n"
         "                       RegStatus, Operator, SigQuality, ipList (repeatable), channel, power, baud,\n"
         "                       linkrate, rtscts\n"
         "  --base, --repeater   the flags the script tests with `if IsBase` / `if IsRepeater`\n"
         "  --read-length N      the engine's read length\n"
         "  --default-baud N     the device's default rate\n"
         "A FILE without a folder is also looked for in the devices folder.\n"
         "Example:\n  periphery --simulate script signal_quality.spt --slave c --rate 38400\n",
         {{"Run a device script through the daisy chain: registration and operator",
           {"network_status.spt", "--slave", "{slave}", "--rate", "38400"}},
          {"Run a device script on a modem cabled to the controller: enter its PIN",
           {"enter_pin.spt", "--direct", "--param", "pinCode=1234"}, DemoStep::kBothTours, CableControllerModem}}},
        {"satel", JobSatel,
         "set (--channel 0..15 | --frequency MHZ) --fcs on|off (--slave PORT --rate N | --direct) | "
         "channels (--slave PORT --rate N | --direct | --vt3) | table",
         "program a Satel UHF radio (a preset channel or a frequency, then its error correction and error check "
         "switches), read the list of frequencies it holds (one entry per line), or print the sixteen preset "
         "channels without a radio",
         "  --channel 0..15     a preset channel (469.775 MHz down to 469.400 in 25 kHz steps)\n"
         "  --frequency MHZ     a frequency instead, read back from the radio\n"
         "  --fcs on|off        the wanted state of error correction and error check (firmware 3.22 and later)\n"
         "  --slave PORT        the radio is on receiver port PORT (a-d, COM1-COM3, AUX), reached through the\n"
         "                      daisy chain; --rate N is its port's rate\n"
         "  --direct            the radio is on the controller port\n"
         "  --vt3               the radio is on the shared VT3 link (Bluetooth), channels only\n"
         "Example:\n  periphery --simulate satel set --channel 5 --fcs on --slave b --rate 9600\n"
         "  periphery --simulate satel channels --direct\n  periphery satel table\n",
         {{"Program a Satel radio behind the receiver: channel 5, FCS on",
           {"set", "--channel", "5", "--fcs", "on", "--slave", "b", "--rate", "9600"}, DemoStep::kVeskTour,
           PrepareSatelDemo},
          {"Program a Satel radio behind the receiver: channel 5, FCS on",
           {"set", "--channel", "5", "--fcs", "on", "--slave", "COM3", "--rate", "9600"}, DemoStep::kNovatelTour,
           PrepareSatelDemo},
          {"Read the Satel radio's channel list", {"channels", "--slave", "b", "--rate", "9600"}, DemoStep::kVeskTour,
           PrepareSatelDemo},
          {"Read the Satel radio's channel list", {"channels", "--slave", "COM3", "--rate", "9600"},
           DemoStep::kNovatelTour, PrepareSatelDemo},
          {"The preset channels, without a radio", {"table"}, DemoStep::kVeskTour}}},
        {"rpc", JobRpc,
         "set --channel N --sensitivity 0..3 (--slave PORT --rate N | --direct) | "
         "params [--get CODE]... [--set CODE VALUE]... [--store] (--slave PORT --rate N | --direct)",
         "program an RPC radio (binary command frames): the whole job sets channel and sensitivity, stores them "
         "and returns the radio to data mode; params reads and writes single parameters in the order given and "
         "prints each value, then stores them with --store",
         "  --channel N         the channel (0-255; the radio knows its own range)\n"
         "  --sensitivity 0..3  the sensitivity index\n"
         "  --get CODE          read parameter CODE (decimal or 0x-hex); repeatable\n"
         "  --set CODE VALUE    write VALUE to parameter CODE and print what the radio now holds; repeatable\n"
         "  --store             store the parameters in the radio (it takes 5 s)\n"
         "  --slave PORT, --rate N, --direct   where the radio is, as for satel\n"
         "Example:\n  periphery --simulate rpc set --channel 12 --sensitivity 2 --direct\n"
         "  periphery --simulate rpc params --get 0x10 --set 0x10 0x20 --store --slave b --rate 19200\n",
         {{"Program an RPC radio on the controller port: channel 12, sensitivity 2",
           {"set", "--channel", "12", "--sensitivity", "2", "--direct"}},
          {"Read, write and store RPC radio parameters",
           {"params", "--get", "0x10", "--set", "0x10", "0x20", "--get", "0x10", "--store", "--direct"}}}},
        {"spread", JobSpread, "[--get TEXT]... [--set TEXT VALUE]... [--info] --slave PORT --rate N",
         "talk to the receiver's internal spread-spectrum modem through the daisy chain: escape into command "
         "mode, the parameter queries and settings in the order given (values as the modem's tables number "
         "them), its identification, then back to operation mode",
         "  --get TEXT          a query (CR LF is added), e.g. ATS101? for the power; prints its value\n"
         "  --set TEXT VALUE    a setting, TEXT followed by VALUE (-999 to 9999), e.g. --set ATS101= 1\n"
         "  --info              the modem's identification\n"
         "  --slave PORT --rate N   the receiver port of the modem and its rate\n"
         "Example:\n  periphery --simulate spread --get ATS101? --set ATS101= 1 --info --slave d --rate 38400\n",
         {{"Configure the internal spread-spectrum modem",
           {"--get", "ATS101?", "--set", "ATS101=", "1", "--get", "ATS101?", "--info", "--slave", "d", "--rate",
            "38400"},
           DemoStep::kVeskTour, PrepareSpreadDemo},
          {"Configure the internal spread-spectrum modem",
           {"--get", "ATS101?", "--set", "ATS101=", "1", "--get", "ATS101?", "--info", "--slave", "AUX", "--rate",
            "38400"},
           DemoStep::kNovatelTour, PrepareSpreadDemo}}},
        {"total-station", JobTotalStation, "(--channel 0..20 | --get)",
         "set (channel, frequency group, restart) or read the channel of a total station's spread-spectrum radio "
         "on the controller port",
         "  --channel 0..20     the channel to set\n"
         "  --get               print the channel the radio is on\n"
         "Example:\n  periphery --simulate total-station --channel 15\n",
         {{"Set the total station's radio to channel 15", {"--channel", "15"}}}},
        {"demo", nullptr, "", "a short tour of the jobs on the simulated bench, both languages", "", {}, JobDemo},
    };
}

// Wraps text to width columns: the first line indented by first spaces, the others by rest.
void Wrap(std::ostream& out, const std::string& text, std::size_t first, std::size_t rest, std::size_t width) {
    std::istringstream words(text);
    std::string word, line;
    std::size_t indent = first;
    while (words >> word) {
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out << std::string(indent, ' ') << line << '\n';
            line.clear();
            indent = rest;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out << std::string(indent, ' ') << line << '\n';
}

constexpr std::size_t kWidth = 100;

const char kGlobalOptions[] = R"(global options:
  --device PATH        the serial device of the controller-to-receiver link (/dev/ttyUSB0,
                       /dev/rfcomm0, a pty); mapped to controller port COM<n> of --com
  --simulate           use the built-in simulated bench instead of a device (runs on simulated time)
  --com N              controller port number (default 1)
  --baud N             line rate of the controller link (default 115200)
  --parity P           none, odd, even, mark or space (default none)
  --data-bits N        5 to 8 (default 8)
  --stop-bits N        1, 1.5 or 2 (default 1)
  --language L         receiver command language: vesk or novatel (default vesk)
  --trace              print every byte sent and received
  --debug-comms        log every command and reply
  --verbose            show the library's log lines on stderr
  --log FILE           write the library's log lines to FILE
  --help               this text; `periphery JOB --help` for one job
Without --device or --simulate, COM<n> is taken from the environment variable PERIPHERY_COM<n>.
)";

}  // namespace

const std::vector<JobSpec>& JobTable() {
    static const std::vector<JobSpec> table = BuildTable();
    return table;
}

const JobSpec* FindJob(const std::string& name) {
    for (const auto& j : JobTable())
        if (name == j.name) return &j;
    return nullptr;
}

int RunJob(const std::string& job, Host& host, const Words& args) {
    const JobSpec* spec = FindJob(job);
    if (!spec || !spec->run) {
        host.Err() << "periphery: unknown job '" << job << "' (see periphery --help)" << std::endl;
        return 2;
    }
    return spec->run(host, args);
}

std::string UsageText() {
    std::ostringstream out;
    out << "usage: periphery [global options] JOB [job options]\n\n"
           "Brings up and configures the communication peripherals of a GNSS survey set-up: talks to the GNSS\n"
           "receiver on a serial line in its own command language.\n\n"
        << kGlobalOptions << "\njobs:\n";
    for (const auto& j : JobTable()) {
        Wrap(out, std::string(j.name) + (*j.synopsis ? " " : "") + j.synopsis, 2, 6, kWidth);
        Wrap(out, j.summary, 8, 8, kWidth);
    }
    out << "\nWarnings the library shows are printed as \"Warning: <text>\". Exit status 0 on success, 1 on failure\n"
           "(with the reason), 2 on a malformed command line.\n";
    return out.str();
}

std::string JobHelpText(const JobSpec& job) {
    std::ostringstream out;
    out << "usage: periphery [global options] " << job.name << (*job.synopsis ? " " : "") << job.synopsis << "\n\n";
    Wrap(out, job.summary, 0, 0, kWidth);
    if (*job.details) out << '\n' << job.details;
    out << "\nGlobal options: see periphery --help.\n";
    return out.str();
}

Words DemoWords(const DemoStep& step, EReceiverLanguage language) {
    Words words = step.args;
    for (auto& w : words) {
        if (w == "{slave}") w = Simulation::ModemPort(language);
        else if (w == "{master}") w = Simulation::MasterPort(language);
    }
    return words;
}

}  // namespace periphery_cli
