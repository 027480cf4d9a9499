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
        {"sessions", JobSessions, "PLAN",
         "write the recording plan in the plan file PLAN (16 timed jobs, 8 stored commands, 16 active slots) into "
         "the Vesk receiver's session tree in 28 checksummed commands, with a progress bar; with --simulate, then "
         "print the bench receiver's /par/sess",
         "The plan format is in the README (\"Session plans\"); a PLAN without a folder is also looked for among\n"
         "the example plans (examples/plans/). Slots the plan does not name are cleared in the receiver.\n"
         "Example:\n  periphery --simulate sessions examples/plans/survey.plan\n",
         {{"Write a recording plan into the receiver", {"survey.plan"}, DemoStep::kVeskTour}}},
        {"modems", JobModems, "[--model plain|pyx2old|pyx2pro|kvd1]",
         "list the modems the controller knows, as the dial-up finds them: the external modems of the registry "
         "(HKLM\\ExtModems) and the remote access modem devices (setting dialup.devices), one per port, the remote "
         "access name first",
         "  --model M   the controller model: plain, pyx2old, pyx2pro or kvd1 (a KVD1 lists no Bluetooth modem)\n"
         "With --simulate the bench's controller is listed (a temporary registry, preloaded).\n"
         "Example:\n  periphery --simulate modems\n",
         {{"List the controller's modems", {}, DemoStep::kVeskTour}}},
        {"dialup", JobDialup,
         "--phone NUMBER --radio-port N [--radio-baud N] [--radio-kind K] [--user NAME] [--password-file FILE] "
         "[--extra TEXT] [--domain TEXT] [--model plain|pyx2old|pyx2pro|kvd1] [--hold SECONDS] [--no-wait] [--modem NAME]",
         "dial up the controller's own connection through a modem: on controller port N, on the receiver's port a or d "
         "of a PYX2 controller (N 1 or 4: through the daisy chain, which stays open), or provisioned and dialled by the "
         "Connection Manager on a KVD1 controller; prints the status texts and dial events, holds the connection, hangs "
         "up; exit 0 only when it connected",
         "  --phone NUMBER       the number (digits, * # + , W P T, blanks, -)\n"
         "  --radio-port N       the modem's controller port; 1 or 4 (receiver ports a, d) on PYX2 controllers; the\n"
         "                       modem's model code with --radio-kind 44 (decimal or 0x-hex, e.g. 0x203)\n"
         "  --radio-baud N       the modem's rate (default 115200); through the chain the controller dials at 115200\n"
         "  --radio-kind K       the host's device kind (44: the KVD1's built-in modem)\n"
         "  --user NAME          the user name; the password is read from --password-file FILE (its first line) or\n"
         "                       the environment variable PERIPHERY_DIAL_PASSWORD, never from the command line\n"
         "  --extra TEXT         a fourth network text (kept, not used)\n"
         "  --domain TEXT        the domain; on KVD1 controllers the access point name (letters, digits, - and .)\n"
         "  --model M            the controller model for this run: plain, pyx2old, pyx2pro or kvd1\n"
         "  --hold SECONDS       how long to hold the connection (default: until Ctrl-C)\n"
         "  --no-wait            hang up without waiting for the platform (it still finishes before the job ends)\n"
         "  --modem NAME         a remote access modem device NAME on the dialling port for this run, when the\n"
         "                       registry and the setting dialup.devices list none there (NAME carries its port,\n"
         "                       e.g. 'GSM modem on COM3:')\n"
         "With --simulate the bench's controller has a temporary registry and bench modems on the ports the call\n"
         "needs. Against a real modem the dialler reaches COM<n> through the port map (PERIPHERY_COM<n>).\n"
         "Examples:\n  periphery --simulate dialup --phone '*99#' --radio-port 3 --hold 2\n"
         "  periphery --simulate dialup --phone '*99#' --radio-port 4 --model pyx2pro --hold 1\n"
         "  PERIPHERY_COM3=/dev/ttyUSB1 periphery dialup --phone '*99#' --radio-port 3 --modem 'GSM modem on COM3:'\n",
         {{"Dial up through the bench modem on COM3, hold the connection 2 s, hang up",
           {"--phone", "*99#", "--radio-port", "3", "--hold", "2"}},
          {"Dial up through the receiver's port d of a PYX2 controller (the daisy chain stays open)",
           {"--phone", "*99#", "--radio-port", "4", "--model", "pyx2pro", "--hold", "1"}, DemoStep::kVeskTour},
          {"Provision and dial a KVD1 controller's connection through the Connection Manager",
           {"--phone", "*99#", "--radio-port", "3", "--model", "kvd1", "--domain", "internet.apn", "--hold", "1"},
           DemoStep::kVeskTour}}},
        {"registry", JobRegistry,
         "show [KEY] | set KEY NAME (--text T | --multi T... | --hex HEX | --number N) | delete KEY [NAME]",
         "show or change the controller's registry (the file of PERIPHERY_REGISTRY, else "
         "~/.config/periphery/registry); keys like HKLM\\ExtModems\\0, values shown with their kind",
         "  show [KEY]             the key and everything under it (default: both roots)\n"
         "  set KEY NAME ...       sets a value: --text T, --multi T (repeated, one per text), --hex HEX or --number N\n"
         "  delete KEY [NAME]      deletes a value, or the key with everything under it\n"
         "With --simulate the bench controller's temporary registry is used (changes go with it).\n"
         "Examples:\n  periphery registry set 'HKLM\\ExtModems\\0' FriendlyName --text 'GSM modem on COM3:'\n"
         "  periphery --simulate registry show 'HKLM\\ExtModems'\n",
         {{"Show the simulated controller's external modems", {"show", "HKLM\\ExtModems"}, DemoStep::kVeskTour}}},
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
