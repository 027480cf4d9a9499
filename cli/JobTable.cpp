// The host's job table. Each entry says everything about one job: how it is run, its synopsis and
// help, and the steps it contributes to the demo tour. Keep the order: it is the order of the usage
// text and of the tour.
#include "cli/JobTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Jobs.h"
#include "cli/Simulation.h"

namespace periphery_cli {

namespace {

// The simulated power library is built and installed with the host; a tour run from elsewhere
// (a test program) may not find it.
bool SimulatedPowerAvailable(std::string& why);

std::vector<JobSpec> BuildTable() {
    return {
        {"stop-messages", JobStopMessages, "", "stop the receiver's messages on the controller's port, then check with the "
         "receiver test that a receiver is there (a stopped receiver and a missing one are both silent)",
         "Exit status 1 with \"the receiver does not answer\" when none answers.\n"
         "Example:\n  periphery --simulate stop-messages\n",
         {{"Stop the receiver's messages", {}}}},
        {"receiver", JobReceiver, "",
         "test the receiver, read the master port, then the rate and input mode of every receiver port, as a table",
         "Example:\n  periphery --simulate receiver\n  periphery --device /dev/ttyUSB0 --baud 115200 receiver\n",
         {{"Test the receiver and read its ports", {}}}},
        {"port-rate", JobPortRate, "PORT [--set RATE [--force]]",
         "read (or set, and read back) the rate of a receiver port (a-d, or COM1, COM2, COM3, AUX)",
         "  --set RATE   set the port to RATE bits per second and read it back\n"
         "  --force      needed to re-rate the port the controller itself is on; the controller line\n"
         "               then follows to RATE\n"
         "Example:\n  periphery --simulate --language novatel port-rate COM2 --set 9600\n",
         {{"Re-rate the device port (and read it back)", {"{slave}", "--set", "9600"}}}},
        {"input-mode", JobInputMode, "PORT [--set-cmd]",
         "read the input mode of a receiver port (or set command mode)",
         "  --set-cmd    put the port into command mode\n"
         "Example:\n  periphery --simulate input-mode c --set-cmd\n",
         {{"Make sure it takes commands", {"{slave}", "--set-cmd"}}}},
        {"power", JobPower, "COUNT FLAGS",
         "switch the receiver's power outputs, e.g. \"power 2 n,y\" (COUNT 1-3, one y/n flag per output)",
         "Tells a receiver that did not answer from one that refused.\n"
         "Example:\n  periphery --simulate power 2 n,y\n",
         {{"Switch the power outputs", {"2", "n,y"}}}},
        {"daisy", JobDaisy, "SLAVE (--rate N [--keep-master-rate] [--handshake] [--send TEXT]... [--leave-open] | --close [--rate N])",
         "open the daisy chain from the controller's receiver port to the device's port SLAVE at rate N, write "
         "each TEXT to the device and print what comes back, close the chain and print the restored ports; "
         "Ctrl-C closes the chain and restores the ports (a second Ctrl-C quits at once). --close brings back "
         "a receiver left in pass-through",
         "  --rate N             the device's rate; the master port and the controller line follow\n"
         "  --keep-master-rate   the master port keeps its rate\n"
         "  --handshake          RTS/CTS on the device port\n"
         "  --send TEXT          a text for the device (\\r \\n \\t \\\\ escapes); repeatable; exit status 1\n"
         "                       when no text got an answer\n"
         "  --leave-open         leave the chain open (noted, so that --close knows the rates to restore)\n"
         "  --close              send the receiver's escape on the controller's port (at --rate N, the rate\n"
         "                       the open chain runs at; default: the one noted when it opened, else --baud),\n"
         "                       put both ports back in command mode and give them back their rates\n"
         "Examples:\n  periphery --simulate daisy c --rate 38400 --send 'AT\\r'\n"
         "  periphery --device /dev/ttyUSB0 daisy c --close --rate 38400\n",
         {{"Open a daisy chain to the bench modem, ask it, close the chain",
           {"{slave}", "--rate", "38400", "--send", "AT\\r", "--send", "ATI\\r"}}}},
        {"controller-power", JobControllerPower, "(modem|hc|wc) (on|off|cycle|state) [--library PATH]",
         "switch the controller's own power outputs (cycle and state: hc only) through its power library "
         "(setting power.library, default libpyxlib.so); with --simulate, through a simulated one",
         "  --library PATH   the power library to load\n"
         "With --simulate and no --library the simulated power library built with the host is used\n"
         "(libperiphery-simpower.so beside the program, or the setting power.simulated_library): its\n"
         "modem hangs on the HC output and every output starts off.\n"
         "Examples:\n  periphery controller-power modem on\n  periphery --simulate controller-power hc cycle\n",
         {{"Switch the controller's modem power (simulated power library)", {"modem", "on"}, DemoStep::kVeskTour,
           nullptr, SimulatedPowerAvailable}}},
        {"send-file", JobSendFile, "PATH [--name NAME] (--device TTY | --udp [--peer ADDR[:PORT]] [--udp-port N] [--bind ADDR])",
         "send a file to an external device (status panel; Ctrl-C cancels); UDP defaults: port 5000, bind any "
         "address, first peer the broadcast address on the same port",
         "  --name NAME        the name announced to the receiver (default: the file's own)\n"
         "  --udp              over UDP instead of the serial line\n"
         "  --peer ADDR[:PORT] the first peer asked (default 255.255.255.255)\n"
         "  --udp-port N       the UDP port (default 5000)\n"
         "  --bind ADDR        the local address (default any)\n"
         "With --simulate the file goes to the bench's data collector.\n"
         "Example:\n  periphery send-file data.txt --device /dev/ttyUSB1\n",
         {{"Send a file to the bench's data collector", {"{sample}"}, DemoStep::kVeskTour}}},
        {"receive-file", JobReceiveFile, "DIR (--device TTY | --udp ...)",
         "receive a file from an external device into the folder DIR",
         "Options as for send-file (without --name).\n"
         "Example:\n  periphery receive-file incoming/ --device /dev/ttyUSB0\n"},
        {"script", JobScript,
         "FILE.spt [--slave PORT --rate N | --direct] [--param NAME=VALUE]... [--base] [--repeater] "
         "[--read-length N] [--default-baud N] [--strict]",
         "run a device script on the controller port (--direct, the default) or through the daisy chain to the "
         "device on receiver port PORT at rate N; prints the result and the twelve device variables as NAME=VALUE",
         "  --param NAME=VALUE   fills dialNumber, pinCode, ipAddress, password, NetID, RegPhone, ModemType,\n"
         "                       RegStatus, Operator, SigQuality, ipList (repeatable), channel, power, baud,\n"
         "                       linkrate, rtscts\n"
         "  --base, --repeater   the flags the script tests with `if IsBase` / `if IsRepeater`\n"
         "  --read-length N      the engine's read length\n"
         "  --default-baud N     the device's default rate\n"
         "  --strict             warn about lines the engine passes over in silence\n"
         "A FILE without a folder is also looked for in the devices folder. The engine's parse errors are\n"
         "shown as they happen; a message box waits for Enter on a terminal. Ctrl-C ends the script at its\n"
         "next statement and closes the daisy chain.\n"
         "Example:\n  periphery --simulate script signal_quality.spt --slave c --rate 38400\n",
         {{"Run a device script through the daisy chain: registration and operator",
           {"network_status.spt", "--slave", "{slave}", "--rate", "38400"}},
          {"Run a device script on a modem cabled to the controller: its SIM PIN",
           {"enter_pin.spt", "--direct", "--param", "pinCode=1234"}}}},
        {"attached", JobAttached,
         "SCRIPT [--slave PORT --rate N | --direct] [--radio-type N] [--number NUM] [--pin SECRET] [--ip ADDR] "
         "[--add-ip ADDR]... [--codes CH,PWR,BAUD,LINK,RTS] [--password SECRET] [--base] [--repeater | --repeater-cmd] "
         "[--phone] [--leave-open] [--no-test] [--vt3-bt] [--no-radio]",
         "set up a radio or modem by its device script: through the daisy chain to the device on receiver port PORT "
         "at rate N (the receiver tested, its power slot on, the chain closed and the receiver restored after), or on "
         "the controller port (--direct); prints the result, and csq=N or csq=unknown for radio types 10 and 11",
         "  --radio-type N       the host's radio type (default 13: the first power slot restarts before the chain\n"
         "                       opens; 10, 11: the signal quality is read back; 12: the codes as alternative codes;\n"
         "                       17, 25, 26, 34, 45, 47: the baud code from the rate)\n"
         "  --number, --ip       the number and the address the script dials; --add-ip: the address list\n"
         "  --pin SECRET         the SIM's PIN; --password SECRET: the script's password (VALUE, env:NAME or\n"
         "                       file:PATH; never shown)\n"
         "  --codes C,P,B,L,R    channel, power, baud code, link rate and RTS/CTS code of the radio\n"
         "  --base, --repeater   the flags the script tests; --repeater-cmd also puts the device port into\n"
         "                       command mode after the run; --phone starts the receiver's RT output on it\n"
         "  --leave-open         the chain stays open after the script (closed as the job ends)\n"
         "  --no-test            no receiver test, master port query or power slot\n"
         "  --vt3-bt             the controller link is the shared VT3 link (a Bluetooth VT3 handle)\n"
         "  --no-radio           no radio record: the device on receiver port c at 38400, default codes\n"
         "A SCRIPT without a folder is also looked for in the devices folder (gsm_modem.spt, channel_query.spt).\n"
         "Example:\n  periphery --simulate attached gsm_modem.spt --slave c --rate 38400 --radio-type 10\n",
         {{"Set up the GSM modem behind the receiver by its script and read its signal quality",
           {"gsm_modem.spt", "--slave", "{slave}", "--rate", "38400", "--radio-type", "10"}}}},
        {"query-radio", JobQueryRadio, "SCRIPT --slave PORT --rate N [--radio-type 25|26|45] [--no-test]",
         "query the channel list of the radio on receiver port PORT through its script; prints one channel per line "
         "as n=index - MHz",
         "  --radio-type N   25 (the default), 26 or 45\n"
         "  --no-test        no receiver test, master port query or power slot\n"
         "With --simulate a channel-list radio is cabled to PORT (the bench's modem holds c or COM2: use d or COM3).\n"
         "Example:\n  periphery --simulate query-radio channel_query.spt --slave d --rate 38400\n"},
        {"close-all", JobCloseAll, "[--slave PORT --rate N] [--devices-dir DIR]",
         "hang up the communication device on receiver port PORT at the end of a job: the receiver's GSM and NTRIP "
         "firmware stopped on the port, then CloseAll.spt of the devices folder through the daisy chain; without "
         "--slave the device is on c at 38400 (Vesk) or AUX at 9600 (Novatel)",
         "  --devices-dir DIR   the folder of CloseAll.spt (default: the devices folder)\n"
         "The device port keeps the rate the chain gave it. Exit status 1 only when the receiver was not reached.\n"
         "Example:\n  periphery --simulate close-all --slave c --rate 38400\n",
         {{"Hang up the modem behind the receiver (CloseAll.spt)", {"--slave", "{slave}", "--rate", "38400"}}}},
        {"csd", JobCsd, "SCRIPT --number NUM [--pin SECRET] [--slave PORT --rate N | --direct] [--send TEXT]...",
         "dial a CSD call by its script on the modem on the controller port (--direct, the default) or behind the "
         "receiver on PORT, print csq=N (or csq=unknown), write each TEXT over the call and print what comes back, "
         "then stop the connection",
         "  --number NUM   the number; %P=A or %P=D after it sets the analogue or digital bearer first\n"
         "  --pin SECRET   the SIM's PIN (VALUE, env:NAME or file:PATH; never shown)\n"
         "  --send TEXT    a text for the far end (\\r \\n \\t \\\\ escapes); repeatable\n"
         "With --simulate the bench modem's far end echoes what it receives.\n"
         "Example:\n  periphery --simulate csd csd_dial.spt --number 5551234%P=D --send 'hello\\r\\n'\n"},
        {"qd4", JobQd4, "(config V1 V2 | status) [--slave PORT --rate N | --direct] [--devices-dir DIR]",
         "configure the QD4 radio bridge (V1 the frequency, V2 the network key) or query its status through "
         "QD4_connect.spt of the devices folder, on the controller port (--direct, the default) or behind the "
         "receiver on PORT; status prints frequency=, firmware= and signal=",
         "  --devices-dir DIR   the folder of QD4_connect.spt (default: the devices folder)\n"
         "With --simulate a QD4 bridge is cabled to the controller port or to PORT (d or COM3; c and COM2 hold the\n"
         "bench's modem).\n"
         "Example:\n  periphery --simulate qd4 status\n"},
        {"vt3", JobVt3, "[--receive N]",
         "take the shared VT3 link on the controller port and print what N raw receives (default 1) bring from the "
         "VT3 radio handle",
         "With --simulate a VT3 handle that sends a frame every 100 ms is on the controller port.\n"
         "Example:\n  periphery --simulate vt3 --receive 3\n"},
        {"modem-info", JobModemInfo, "[--slave PORT --rate N | --direct] [--devices-dir DIR]",
         "ask a cellular modem on the controller port (--direct, the default) or behind the receiver on PORT for its "
         "model, registration, operator and signal quality (QueryModemInfo.spt of the devices folder); prints the "
         "four texts as NAME=VALUE, then regStatus= and sigQuality= (-1: unknown)",
         "  --devices-dir DIR   the folder of QueryModemInfo.spt (default: the devices folder)\n"
         "Example:\n  periphery --simulate modem-info --slave c --rate 38400\n",
         {{"Ask the modem behind the receiver for its model, network and signal", {"--slave", "{slave}", "--rate", "38400"}}}},
        {"ports", nullptr, "", "list the serial devices to pick for --device: USB-serial adapters, Bluetooth serial "
         "links and their stable names, with what udev recorded about them",
         "Example:\n  periphery ports\n", {}, JobPorts},
        {"demo", nullptr, "", "a short tour of the jobs on the simulated bench, both languages; every command it "
         "shows can be run again by hand with the same result", "", {}, JobDemo},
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
  --trace              print every byte sent and received, with the seconds since the job started
  --debug-comms        show every command and reply on stderr
  --verbose            show the library's log lines on stderr
  --log FILE           write the library's log lines to FILE
  --help               this text; `periphery JOB --help` for one job
  --version            the version
Without --device or --simulate, COM<n> is taken from the environment variable PERIPHERY_COM<n>.
`periphery ports` lists the serial devices of this machine.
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
           "(with the reason), 2 on a malformed command line, 130 when Ctrl-C stopped the job.\n";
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
        else if (w == "{sample}") w = DemoSampleFile();
    }
    return words;
}

std::string DemoSampleFile() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec) / "periphery-demo";
    if (ec) return "";
    const std::filesystem::path file = folder / "survey-points.txt";
    if (std::filesystem::exists(file, ec)) return file.string();
    std::filesystem::create_directories(folder, ec);
    // Written under another name and moved in place, so that a tour running beside another never
    // sends half a file.
    const std::filesystem::path part = folder / ("survey-points.txt." + std::to_string(::getpid()));
    {
        std::ofstream f(part, std::ios::binary);
        f << "# survey points of the periphery demo\n";
        for (int i = 1; i <= 20; ++i)
            f << "P" << i << "," << 5000 + 12 * i << ".125," << 2000 + 7 * i << ".500," << 100 + i % 5 << ".25\n";
        if (!f) return "";
    }
    std::filesystem::rename(part, file, ec);
    if (ec) std::filesystem::remove(part, ec);
    return std::filesystem::exists(file) ? file.string() : "";
}

std::string ShellQuote(const std::string& word) {
    if (word.empty()) return "''";
    bool plain = true;
    for (char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("-_./=:,+@%").find(c) != std::string::npos);
    if (plain) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {
bool SimulatedPowerAvailable(std::string& why) {
    if (!FindSimulatedPowerLibrary().empty()) return true;
    why = "the simulated power library is not installed beside this program";
    return false;
}
}  // namespace

}  // namespace periphery_cli
