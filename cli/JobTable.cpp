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

// The radio options of the networking jobs, at the head of their help details.
#define NETWORK_RADIO_HELP                                                                        \
    "  --slave PORT         the modem's receiver port (default c); --rate N its rate (default 38400)\n" \
    "  --no-radio           pass no radio record\n"


// Demo set-up: the Vantor sensor streams from a receiver port the bench's modem does not use.
void CableSensor(Simulation& bench, EReceiverLanguage language) {
    // The port and rate have to agree with the two sensor steps in the table, which name them
    // literally: --slave b for Vesk, --slave COM3 for Novatel, both with --rate 38400. Change one
    // of them here and the step would open its daisy chain to a port the sensor is not cabled to.
    // By the help texts the bench's own modem holds c or COM2, so these two ports are free.
    CableBenchSensor(bench, language == eLanguageVesk ? "b" : "COM3", 38400);
}

// Each entry is filled by position: name, run function, synopsis, summary, details, the list of
// demo steps and, for jobs without a run function, another function in last place. A step is its
// title, its words, optionally the tour it belongs to, a function that prepares the bench, and one
// that tells whether the step can run here. Words in braces such as {slave} are placeholders that
// DemoWords fills in. A step that names a receiver port literally fits one language, so satel,
// spread and sensor carry a Vesk and a Novatel variant under the same title.
std::vector<JobSpec> BuildTable() {
    // The texts are treated differently on output, which sets how they must be written. A summary
    // is broken into words and wrapped again, so line breaks in it would be lost; it starts in
    // lower case without a full stop because ManPageJobs adds both. Details are printed exactly as
    // they stand and need their own line breaks, the last one included. Synopsis and details are
    // dereferenced to see whether they are empty, so write "" and not a null pointer. Members left
    // off at the end of an entry get their defaults, as the steps of receive-file do.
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
        {"send-file", JobSendFile,
         "PATH [--name NAME] [--timeout SECONDS] (--device TTY | --udp [--peer ADDR[:PORT]] [--udp-port N] [--bind ADDR])",
         "send a file to an external device (status panel; Ctrl-C cancels); UDP defaults: port 5000, bind any "
         "address, first peer the broadcast address on the same port",
         "  --name NAME        the name announced to the receiver (default: the file's own)\n"
         "  --udp              over UDP instead of the serial line\n"
         "  --peer ADDR[:PORT] the first peer asked (default 255.255.255.255)\n"
         "  --udp-port N       the UDP port (default 5000)\n"
         "  --bind ADDR        the local address (default any)\n"
         "  --timeout SECONDS  give up (exit 1) when the other device has not answered the connection\n"
         "                     by then (default: wait until Ctrl-C)\n"
         "With --simulate the file goes to the bench's data collector.\n"
         "Example:\n  periphery send-file data.txt --device /dev/ttyUSB1\n",
         {{"Send a file to the bench's data collector", {"{sample}"}, DemoStep::kVeskTour}}},
        {"receive-file", JobReceiveFile, "DIR [--timeout SECONDS] (--device TTY | --udp ...)",
         "receive a file from an external device into the folder DIR (which must exist and be writable)",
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
        {"gsm", JobGsm, "[--slave PORT --rate N | --no-radio] [--number NUM] [--pin SECRET] [--off] [--receiver-type default|satel|arwest|qiv|N]",
         "bring up the receiver's GSM modem through its firmware: switch it off and read its state, re-rate its port, "
         "send the PIN (the setting script.default_pin when none is given), the number to dial (none: it answers "
         "calls) and the modem model, and start it as master or slave; --off only switches it off",
         NETWORK_RADIO_HELP
         "  --number NUM         the number to dial: digits, *, # and +\n"
         "  --pin SECRET         the SIM PIN, 4 to 8 digits: VALUE, env:NAME or file:PATH (never printed)\n"
         "  --off                switch the modem off (the radio record's mode flag 0)\n"
         "  --receiver-type T    default, satel, arwest (the unit is switched to GSM through the daisy chain\n"
         "                       first), qiv, or a number\n"
         "Example:\n  periphery --simulate gsm --number 5551234 --pin env:SIM_PIN\n",
         {{"Dial a number with the receiver's GSM modem", {"--slave", "{slave}", "--rate", "38400", "--number", "5551234"},
           DemoStep::kVeskTour}}},
        {"gsm-state", JobGsmState, "[--slave PORT --rate N | --no-radio]",
         "switch the receiver's GSM modem off, poll its state word (ten polls at most, half a second apart) and "
         "print it as state=WORD (state=unknown when the receiver names none)",
         NETWORK_RADIO_HELP
         "Example:\n  periphery --simulate gsm-state\n"},
        {"ntrip-client", JobNtripClient,
         "(on|off) --caster HOST --port N --mount MP [--user U] [--password SECRET] [--data-port N] [--format N] "
         "[--nmea] [--id1 T --id2 T] [--slave PORT --rate N | --no-radio]",
         "start (or stop) the receiver's own NTRIP client: caster address, port, user, password and mount point, "
         "the data port that takes the corrections and its format, the position sent to the caster, the UID message",
         NETWORK_RADIO_HELP
         "  --caster HOST        the caster: host name or IP address\n"
         "  --port N             the caster's TCP port\n"
         "  --mount MP           the mount point\n"
         "  --user U             the caster user\n"
         "  --password SECRET    VALUE, env:NAME or file:PATH (never printed)\n"
         "  --data-port N        0-3: receiver port a-d for the corrections (default 3)\n"
         "  --format N           1 rtcm, 2 cmr, 3 rtcm3, 101 vbf (others: no input mode; default 1)\n"
         "  --nmea               send the position to the caster every 10 s\n"
         "  --id1 T --id2 T      the identifiers of the NMEA UID message\n"
         "Example:\n  PW=secret periphery --simulate ntrip-client on --caster 192.0.2.10 --port 2101 --mount MOUNT \\\n"
         "      --user user --password env:PW --data-port 3 --format 3 --nmea\n",
         {{"Start the receiver's NTRIP client",
           {"on", "--caster", "caster.example.com", "--port", "2101", "--mount", "MOUNT", "--user", "demo", "--data-port",
            "3", "--format", "3", "--nmea"},
           DemoStep::kVeskTour}}},
        {"tcpip", JobTcpip,
         "(client|base|rover|N) [--off] [--address HOST] [--port N] [--data-port N] [--format N] [--password SECRET] "
         "[--id1 T --id2 T] [--slave PORT --rate N | --no-radio]",
         "set up the receiver's TCP/IP mode: TCP client of the server at --address, direct-IP base, or direct-IP rover "
         "of the base at --address; --off only switches the mobile service off",
         NETWORK_RADIO_HELP
         "  --address HOST       the server (client) or the base (rover)\n"
         "  --port N             its TCP port\n"
         "  --data-port N        0-3: receiver port a-d for the corrections (default 3)\n"
         "  --format N           correction format of the data port (default 1)\n"
         "  --password SECRET    the base's password (rover): VALUE, env:NAME or file:PATH\n"
         "  --id1 T --id2 T      the identifiers of the NMEA UID message (client)\n"
         "Example:\n  periphery --simulate tcpip rover --address 203.0.113.5 --port 8002 --password env:BASE_PW\n",
         {{"Make the receiver a direct-IP rover",
           {"rover", "--address", "203.0.113.5", "--port", "8002", "--data-port", "3", "--format", "3"},
           DemoStep::kVeskTour}}},
        {"network", JobNetwork,
         "(internal-gprs|internal-cdma|external-cdma|external-gprs|N) [--off] [--modem-kind N] [--from-stale] "
         "[--dial TEXT] [--user U] [--password SECRET] [--pin SECRET] [--apn APN] [--slave PORT --rate N | --no-radio]",
         "set up the receiver's mobile network (a PPP session over GPRS or CDMA through its internal modem or one on "
         "the modem port), or with --off hang it up; success means the commands were delivered",
         NETWORK_RADIO_HELP
         "  --modem-kind N       the receiver's internal modem: 0/5 arwest, 1/2 qiv, 4 satel, others none\n"
         "  --from-stale         kind 4: bring the modem back from a stale state first\n"
         "  --dial TEXT          the dial string: digits, *, # and +\n"
         "  --user U             the network user\n"
         "  --password SECRET    VALUE, env:NAME or file:PATH (never printed)\n"
         "  --pin SECRET         the SIM PIN, 4 to 8 digits\n"
         "  --apn APN            the access point name: letters, digits, - and .\n"
         "Example:\n  periphery --simulate network internal-gprs --dial '*99***1#' --apn internet.example\n",
         {{"Set up the receiver's GPRS session",
           {"internal-gprs", "--dial", "*99***1#", "--user", "web", "--apn", "internet.example"}, DemoStep::kVeskTour}}},
        {"switch-gsm", JobSwitchGsm, "[--from-stale] [--slave PORT --rate N | --no-radio]",
         "put the unit on the modem's port into GSM operation (a radio unit is switched to its GSM module through the "
         "daisy chain; a plain GSM modem needs nothing) and print its signal quality as csq=N (csq=unknown)",
         NETWORK_RADIO_HELP
         "  --from-stale         hang the modem up, stop port c's messages and switch the power slots on first\n"
         "With --simulate a radio unit is cabled to the modem's port when that port is free (the bench's\n"
         "own modem holds port c).\n"
         "Example:\n  periphery --simulate switch-gsm --slave d --rate 38400\n"},
        {"power-slots", JobPowerSlots, "", "power-cycle the receiver's switched power (switch list {n}, then {y})",
         "Example:\n  periphery --simulate power-slots\n"},
        {"internal-modem", JobInternalModem, "--type ssout|fhout|ssin|fhin|off|N --power high|low|N --antenna int|ext|N",
         "set the receiver's internal radio modem: its type, transmit power and antenna (a number is an index of "
         "those words)",
         "Example:\n  periphery --simulate internal-modem --type off --power low --antenna ext\n"},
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
           {"set", "--channel", "5", "--fcs", "on", "--slave", "b", "--rate", "9600"}, DemoStep::kVeskTour},
          {"Program a Satel radio behind the receiver: channel 5, FCS on",
           {"set", "--channel", "5", "--fcs", "on", "--slave", "COM3", "--rate", "9600"}, DemoStep::kNovatelTour},
          {"Read the Satel radio's channel list", {"channels", "--slave", "b", "--rate", "9600"}, DemoStep::kVeskTour},
          {"Read the Satel radio's channel list", {"channels", "--slave", "COM3", "--rate", "9600"},
           DemoStep::kNovatelTour},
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
           DemoStep::kVeskTour},
          {"Configure the internal spread-spectrum modem",
           {"--get", "ATS101?", "--set", "ATS101=", "1", "--get", "ATS101?", "--info", "--slave", "AUX", "--rate",
            "38400"},
           DemoStep::kNovatelTour}}},
        {"total-station", JobTotalStation, "(--channel 0..20 | --get)",
         "set (channel, frequency group, restart) or read the channel of a total station's spread-spectrum radio "
         "on the controller port",
         "  --channel 0..20     the channel to set\n"
         "  --get               print the channel the radio is on\n"
         "Example:\n  periphery --simulate total-station --channel 15\n",
         {{"Set the total station's radio to channel 15", {"--channel", "15"}}}},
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
        {"ports", nullptr, "", "list the serial devices to pick for --device: USB-serial adapters, Bluetooth serial "
         "links and their stable names, with what udev recorded about them",
         "Example:\n  periphery ports\n", {}, JobPorts},
        {"demo", nullptr, "", "a short tour of the jobs on the simulated bench, both languages; every command it "
         "shows can be run again by hand with the same result", "", {}, JobDemo},
    };
}

// Wraps text to width columns: the first line indented by first spaces, the others by rest.
void Wrap(std::ostream& out, const std::string& text, std::size_t first, std::size_t rest, std::size_t width) {
    // Extraction splits at any white space, so runs of blanks and line breaks in the text collapse
    // to single blanks. Text laid out in columns, such as the job details, must therefore not come
    // through here.
    std::istringstream words(text);
    // The line under construction is kept without its indentation, so that an empty string means
    // that nothing has been placed on it yet.
    std::string word, line;
    // Only the line written first uses this value; the first flush in the loop changes it to rest
    // for the remainder of the text.
    std::size_t indent = first;
    while (words >> word) {
        // The 1 is the blank that would join the word to the line. With indent 8 and a line of 85
        // characters, a word of 6 makes 8 + 85 + 1 + 6 = 100 and still fits a width of 100, while
        // a word of 7 makes 101 and starts a new line. The test for an empty line lets a word
        // wider than the whole width stand on a line of its own, uncut, and keeps an empty line
        // from being written before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out << std::string(indent, ' ') << line << '\n';
            line.clear();
            // Set after the flush, so the line just written had the old indentation and the width
            // test for the next words counts the new one.
            indent = rest;
        }
        // The word that did not fit lands here too, as the first one of the cleared line, so no
        // word is lost at a break. The blank goes between words only, which leaves no blank at
        // either end of a line.
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line only when a further word overflows it, so the last line is still
    // pending here. A text with no words writes nothing at all, not even a line break.
    if (!line.empty()) out << std::string(indent, ' ') << line << '\n';
}

// Counted from the left margin, indentation included. The help details and the global options are
// laid out by hand and do not follow this value when it changes.
constexpr std::size_t kWidth = 100;

// Printed as it stands, without Wrap, so the columns and line breaks here are the ones the user
// sees. The text begins directly after the opening parenthesis to avoid an empty first line, and
// ends with a line break, on which UsageText relies when it adds one more to get the empty line
// before the list of jobs.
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

// The reference stays valid until the program ends and the table never changes after it is built,
// so callers may keep references and pointers to its entries, as FindJob's result does.
const std::vector<JobSpec>& JobTable() {
    // Built on the first call and not at program start, so it does not depend on the order in
    // which global objects of other source files are set up. The language guarantees that this
    // initialisation happens once, even when several threads make the first call together.
    static const std::vector<JobSpec> table = BuildTable();
    return table;
}

// Gives a pointer into the table, which the caller does not own and must not delete, or null when
// no entry has the name. The whole name has to match, with its case: neither "Power" nor "pow"
// finds "power".
const JobSpec* FindJob(const std::string& name) {
    // The search runs in table order and stops at the first match, so a second entry with the same
    // name could never be reached and names have to be unique. The loop variable has to be a
    // reference: with a copy, the address returned would point to an object that is gone after the
    // loop.
    for (const auto& j : JobTable())
        if (name == j.name) return &j;
    return nullptr;
}

// The result is the exit status of the program as the usage text describes it: the job's own
// value, or 2 when there is nothing to run, the status that stands for a malformed command line.
int RunJob(const std::string& job, Host& host, const Words& args) {
    const JobSpec* spec = FindJob(job);
    // The null test has to come first, since the second one reads the entry. The entries ports and
    // demo exist but have no run function; they carry theirs in the last member, which takes no
    // part here. Asked for through this function they get the same message as an unknown name, so
    // a caller that offers them has to start them through that member.
    if (!spec || !spec->run) {
        // The message goes to the error stream of the host object and not straight to std::cerr,
        // so whoever supplies the host decides where it ends up. std::endl also flushes it before
        // the function returns.
        host.Err() << "periphery: unknown job '" << job << "' (see periphery --help)" << std::endl;
        return 2;
    }
    // The arguments are handed over unparsed. Checking options and choosing the exit status is the
    // job's own business, so a new job needs no change here, just an entry in the table.
    return spec->run(host, args);
}

// Builds the whole text in memory and prints nothing itself, which leaves the choice of stream to
// the caller. The list of jobs comes from the table, so a new entry shows up here without further
// work; the global options are a fixed text that has to be kept in step by hand.
std::string UsageText() {
    std::ostringstream out;
    // The adjacent literals are joined by the compiler into one string, so every line needs its
    // own \n. The usage line here has the same beginning as the one in JobHelpText; change them
    // together.
    out << "usage: periphery [global options] JOB [job options]\n\n"
           "Brings up and configures the communication peripherals of a GNSS survey set-up: talks to the GNSS\n"
           "receiver on a serial line in its own command language.\n\n"
        << kGlobalOptions << "\njobs:\n";
    for (const auto& j : JobTable()) {
        // The job line starts in column 2 and its continuation in column 6, both left of the
        // summary's 8, so that a long synopsis like dialup's stays distinct from the summary below
        // it. Wrap breaks at any blank, so an option and its value, such as "--rate N", can end up
        // on two lines.
        Wrap(out, std::string(j.name) + (*j.synopsis ? " " : "") + j.synopsis, 2, 6, kWidth);
        // First and later lines share the indentation, which makes the summary a block under its
        // job. The details are left out here and appear in the help of the single job.
        Wrap(out, j.summary, 8, 8, kWidth);
    }
    // These statuses are a promise to scripts that call the program. RunJob returns the 2 for an
    // unknown job itself, and several help details refer to status 1, so a change of meaning has
    // to be made in all these places.
    out << "\nWarnings the library shows are printed as \"Warning: <text>\". Exit status 0 on success, 1 on failure\n"
           "(with the reason), 2 on a malformed command line, 130 when Ctrl-C stopped the job.\n";
    return out.str();
}

// Takes the entry and not the name, so looking it up and answering for an unknown name lie with
// the caller; the null that FindJob may return has to be caught before the call. Entries without a
// run function work too, since their texts are all that is used.
std::string JobHelpText(const JobSpec& job) {
    std::ostringstream out;
    // This line is not wrapped, so a long synopsis runs past the width and is left to the terminal
    // to break. The blank is added only when a synopsis follows; for a job such as receiver the
    // line would otherwise end in a stray blank.
    out << "usage: periphery [global options] " << job.name << (*job.synopsis ? " " : "") << job.synopsis << "\n\n";
    // With no indentation the summary may use the full width, unlike in the usage text, where 8
    // columns go to the indentation and 92 remain for words.
    Wrap(out, job.summary, 0, 0, kWidth);
    // An entry may have empty details, as demo does, and then the separating empty line is dropped
    // as well. The text goes out through a stream and not as a printf format, so a percent sign
    // like the one in "%P=A" can be written as it is.
    if (*job.details) out << '\n' << job.details;
    out << "\nGlobal options: see periphery --help.\n";
    return out.str();
}

namespace {

// Text for a man(7) line: backslashes and hyphens escaped, a line never starting with a control
// character.
std::string Roff(const std::string& text) {
    // The result is built anew instead of replacing within the text. Each input character is
    // looked at once, so the backslashes added here are not escaped a second time.
    std::string out;
    for (char c : text) {
        // In roff a backslash starts an escape, and \e prints one. The escaped hyphen is set as a
        // minus sign, which keeps options usable when they are copied from the page: "--rate N"
        // becomes "\-\-rate N".
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line that starts with a full stop or an apostrophe would be read as a request and its text
    // would disappear from the page. The prefix \& has no width and just moves the character away
    // from the line start. Only the beginning of the text is examined, so pass one line at a time.
    // Testing after the escaping is fine, because neither of the two characters is changed by it.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

// Gives just the list of jobs in roff form, with no page header and no section heading, so it has
// to be put inside a man page that supplies them. The details of the jobs are not part of it.
std::string ManPageJobs() {
    std::ostringstream out;
    for (const auto& j : JobTable()) {
        // .TP takes the next line as the tag and what follows as its indented paragraph, so the
        // order of the two lines written per job matters: first the bold name with its synopsis,
        // then the summary. The tag must stay on one line, which is why the synopsis is not
        // wrapped here.
        out << ".TP\n.B " << Roff(std::string(j.name) + (*j.synopsis ? " " : "") + j.synopsis) << '\n';
        // A copy, because the first letter is changed below and the table itself is constant and
        // shared with the usage text, which wants the lower-case form.
        std::string summary = j.summary;
        // The cast to unsigned char is required: toupper is undefined for negative values other
        // than EOF, which a plain char can hold for a non-ASCII byte. An empty summary is skipped
        // because it has no first letter. "switch the receiver's power outputs" becomes "Switch
        // the receiver's power outputs"; a first character that is not a lower-case letter stays
        // as it is.
        if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
        // The full stop is added after the escaping, so it always stands at the end of the summary
        // and cannot be taken for a request. A summary that brought its own would end in two.
        out << Roff(summary) << ".\n";
    }
    return out.str();
}

// Turns the words of a demo step into arguments that a job can take in the given language. A
// placeholder is replaced when it is the whole word; one inside a longer word is left alone. With
// Vesk, {"{slave}", "--rate", "38400"} becomes c --rate 38400, going by the help texts, which put
// the bench's modem on c or COM2.
Words DemoWords(const DemoStep& step, EReceiverLanguage language) {
    // Works on a copy, so the step in the table keeps its placeholders and can be filled in again
    // for the other language.
    Words words = step.args;
    for (auto& w : words) {
        // The port names come from the simulation, so the steps follow if its modem moves to
        // another port. The {sample} case has a side effect: it creates the sample file if there
        // is none yet. When that fails the word becomes an empty string, but it stays in the list,
        // so the words after it keep their positions.
        if (w == "{slave}") w = Simulation::ModemPort(language);
        else if (w == "{master}") w = Simulation::MasterPort(language);
        else if (w == "{sample}") w = DemoSampleFile();
    }
    return words;
}

// Returns the path of a small text file for the send-file step and writes it on first use. The
// empty string means that there is no such file and none could be made. The path has no part that
// changes from run to run and the file is not deleted here, so a command shown by the tour still
// finds it when it is run again by hand.
std::string DemoSampleFile() {
    // Passing an error code selects the overloads of the filesystem functions that report a
    // failure through it instead of throwing. Each such call overwrites it, so a result that
    // matters has to be tested before the next call.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec) / "periphery-demo";
    // On failure the temporary folder comes back as an empty path, and the joined path would then
    // be the relative "periphery-demo" in the current folder. Leaving here keeps the function from
    // creating anything there.
    if (ec) return "";
    const std::filesystem::path file = folder / "survey-points.txt";
    // A file that is already there is used without looking into it. After a change to the contents
    // written below, a machine that has run the tour before keeps the old file until it is
    // deleted.
    if (std::filesystem::exists(file, ec)) return file.string();
    // A folder that already exists is not an error. The error code is not tested here because a
    // folder that could not be made shows up below: the file in it cannot be opened and the stream
    // is in a failed state.
    std::filesystem::create_directories(folder, ec);
    // Written under another name and moved in place, so that a tour running beside another never
    // sends half a file.
    const std::filesystem::path part = folder / ("survey-points.txt." + std::to_string(::getpid()));
    {
        // The block around the stream is needed: its end closes the file and writes out what is
        // still buffered, so that the contents are complete before the file is renamed. The
        // process number in the name keeps two tours that run at the same time from writing into
        // the same partial file.
        std::ofstream f(part, std::ios::binary);
        f << "# survey points of the periphery demo\n";
        for (int i = 1; i <= 20; ++i)
            f << "P" << i << "," << 5000 + 12 * i << ".125," << 2000 + 7 * i << ".500," << 100 + i % 5 << ".25\n";
        // One test is enough for the opening and the writes before it: a stream that failed stays
        // failed and ignores further output. Leaving here also means that a file known to be
        // incomplete does not get the final name.
        if (!f) return "";
    }
    // Both names are in the same folder and so on the same file system, where a POSIX rename takes
    // effect in one step and replaces an existing target. If another tour has put its file in
    // place in the meantime, it is replaced by one with the same contents, and a reader that has
    // the old one open can finish with it.
    std::filesystem::rename(part, file, ec);
    // Without this, a failed rename would leave a partial file behind, and as the name carries the
    // process number, a later run would hardly clear it by writing over it. The error code is
    // reused since the rename's failure needs no further handling.
    if (ec) std::filesystem::remove(part, ec);
    // The answer depends on whether the file exists and not on whether this process's rename
    // worked, so a file that another tour put there counts as success too.
    return std::filesystem::exists(file) ? file.string() : "";
}

// Makes a word that a POSIX shell reads back as exactly the same single argument. Words without
// special characters come back unquoted, which keeps the commands shown easy to read.
std::string ShellQuote(const std::string& word) {
    // An empty argument printed as nothing would vanish from the command line, and the words after
    // it would move up by one. The loop below would also let it pass as plain, as it has no
    // character to object to.
    if (word.empty()) return "''";
    bool plain = true;
    // This is a list of what may stay unquoted, so a character nobody thought of leads to needless
    // quotes and not to a broken command. "n,y" and "/dev/ttyUSB0" stay as they are, while "*99#"
    // and "ATS101?" are quoted because *, # and ? mean something to the shell. The cast serves the
    // same purpose as the one in ManPageJobs: isalnum must not get a negative value.
    for (char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("-_./=:,+@%").find(c) != std::string::npos);
    if (plain) return word;
    // Single quotes are used because the shell changes nothing between them, backslashes included.
    // The four characters AT\r of the daisy step are printed as 'AT\r', so the job still gets the
    // backslash and the r and can turn them into a carriage return itself.
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes. It is written as '\'' instead: close
    // the quotes, add an escaped quote, open them again. The word it's becomes 'it'\''s', which
    // the shell joins back into one word.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {
// Declared at the top of the file because the table refers to it before this point; the unnamed
// namespace is the same one within a source file, so both name one function. The controller-power
// step uses it to tell whether it can be shown. The reason is filled in only when the result is
// false; on true the caller's string is left untouched.
bool SimulatedPowerAvailable(std::string& why) {
    // An empty result of the search means that no library was found. Just the presence is tested
    // here; the library is not loaded by this function.
    if (!FindSimulatedPowerLibrary().empty()) return true;
    // Written as a clause without a capital or a full stop, like the summaries, so that it can be
    // put into a longer message.
    why = "the simulated power library is not installed beside this program";
    return false;
}
}  // namespace

}  // namespace periphery_cli
