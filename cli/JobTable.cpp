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

// Demo set-up: the Vantor sensor streams from a receiver port the bench's modem does not use.
void CableSensor(Simulation& bench, EReceiverLanguage language) {
    CableBenchSensor(bench, language == eLanguageVesk ? "b" : "COM3", 38400);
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
        {"sensor", JobSensor, "(set|stop|stream) [--calibration FILE] [--gain N] [--channel 0..4] [--count N] [--seconds S] (--slave PORT --rate N | --direct)",
         "the Vantor laser sensor on receiver port PORT (through the daisy chain) or on the controller's port "
         "(--direct): set stops its data, reads its version, loads its 16 calibration entries, sets the gain and starts "
         "its data; stop stops the data; stream runs the continuous sequence through the chain (after a data stop, "
         "for a sensor still streaming from an earlier set-up) and prints a line per measurement until N "
         "measurements, S seconds or Ctrl-C",
         "  set [--calibration FILE] --gain N (--slave PORT --rate N | --direct)\n"
         "  stop (--slave PORT --rate N | --direct)\n"
         "  stream [--calibration FILE] --gain N --channel 0..4 [--count N] [--seconds S] --slave PORT --rate N\n"
         "  --slave PORT --rate N  the sensor is on receiver port PORT, whose rate the chain sets to N\n"
         "  --direct               the sensor is on the controller's port\n"
         "  --calibration FILE     one line per entry, ROW,COLUMN,TEXT (1-4, 1-4, the text to the line end, up to\n"
         "                         99 printable characters); unlisted entries are sent empty; '#' lines are skipped\n"
         "  --gain N               the sensor's gain, 0-255\n"
         "  --channel 0..4         channel 1-4 (0-3), or all channels (4)\n"
         "  --count N, --seconds S stop the stream after N measurements or S seconds (else Ctrl-C)\n"
         "Prints the progress, the sensor's version and whether a command was refused (\"Command error\").\n"
         "Example:\n  periphery --simulate sensor stream --gain 5 --channel 4 --count 5 --slave b --rate 38400\n",
         {{"Stream the Vantor sensor's measurements through the daisy chain",
           {"stream", "--gain", "5", "--channel", "4", "--count", "3", "--slave", "b", "--rate", "38400"},
           DemoStep::kVeskTour, CableSensor},
          {"Stream the Vantor sensor's measurements through the daisy chain",
           {"stream", "--gain", "5", "--channel", "4", "--count", "3", "--slave", "COM3", "--rate", "38400"},
           DemoStep::kNovatelTour, CableSensor}}},
        {"transmitter", JobTransmitter, "(get [--save FILE] | offsets A B)",
         "the Vantor laser transmitter on the controller's port: get prints its version, index number and the "
         "calibration texts of its four channels; offsets sets its two offsets",
         "  get [--save FILE]   --save writes the four texts as row 1 of a calibration file for `sensor --calibration`\n"
         "  offsets A B         whole numbers, sent as +A/-A (0 as 0)\n"
         "Example:\n  periphery --simulate transmitter get --save row1.cal\n  periphery --device /dev/ttyUSB0 transmitter offsets 12 -5\n",
         {{"Read the Vantor transmitter's calibration texts", {"get"}}}},
        {"laser", JobLaser, "(--slave PORT --rate N | --direct) [--count N] [--seconds S]",
         "the laser range finder on receiver port PORT (through the daisy chain) or on the controller's port: asks "
         "for the fire button and prints each measurement line until N measurements, S seconds or Ctrl-C",
         "  --slave PORT --rate N  the laser is on receiver port PORT at N bits per second\n"
         "  --direct               the laser is on the controller's port (what arrives is taken as it is)\n"
         "  --count N, --seconds S stop after N measurements or S seconds (else Ctrl-C)\n"
         "Example:\n  periphery --simulate laser --slave d --rate 9600 --count 2\n"},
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
