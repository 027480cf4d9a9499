// The host's jobs. Each takes the host (options, output, the connected port) and the job's own words,
// and returns the exit status. Each is listed, with its help and demo steps, in cli/JobTable.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/JobTable.h"

namespace periphery_cli {

int JobReceiver(Host& host, const Words& args);
int JobPortRate(Host& host, const Words& args);
int JobInputMode(Host& host, const Words& args);
int JobPower(Host& host, const Words& args);
int JobStopMessages(Host& host, const Words& args);
/// The tour on the bench; builds its own hosts, so it takes the options and streams.
int JobDemo(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args);
/// Sends a file to an external device over the serial line or UDP (status panel, Ctrl-C cancels).
int JobSendFile(Host& host, const Words& args);
/// Receives a file from an external device into a folder.
int JobReceiveFile(Host& host, const Words& args);

/// Opens a daisy chain through the receiver to a device port, talks to the device, closes it.
int JobDaisy(Host& host, const Words& args);
/// Switches the controller's own power outputs through the platform's power library.
int JobControllerPower(Host& host, const Words& args);
/// The simulated power library --simulate uses: the setting power.simulated_library, else
/// libperiphery-simpower.so beside the running program or in ../lib/periphery from it; "" when none.
std::string FindSimulatedPowerLibrary();
/// The folder of the running program ("" when it cannot be told).
std::string ProgramFolder();

/// Lists the serial devices a user would pick from; needs no device.
int JobPorts(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args);

/// Runs a device script on the controller port or through the daisy chain and prints its results.
int JobScript(Host& host, const Words& args);

/// Writes a recording plan from a plan file into the Vesk receiver (progress bar, result).
int JobSessions(Host& host, const Words& args);
/// The receiver's GSM modem run by its firmware: PIN, number, model and role, or switched off.
int JobGsm(Host& host, const Words& args);
/// Switches the receiver's GSM modem off and prints its state word as state=WORD.
int JobGsmState(Host& host, const Words& args);
/// The receiver's NTRIP client on (with the caster's parameters) or off.
int JobNtripClient(Host& host, const Words& args);
/// The receiver's TCP/IP mode: TCP client of a server, direct-IP base or rover.
int JobTcpip(Host& host, const Words& args);
/// The receiver's mobile network (GPRS or CDMA, internal or external modem), or its hang-up.
int JobNetwork(Host& host, const Words& args);
/// Switches the unit on the modem's port to GSM and prints its signal quality as csq=N.
int JobSwitchGsm(Host& host, const Words& args);
/// Power-cycles the receiver's switched power.
int JobPowerSlots(Host& host, const Words& args);
/// The receiver's internal radio modem: type, power and antenna.
int JobInternalModem(Host& host, const Words& args);
/// The Satel radio: set a channel or frequency with the FCS switches, read its channel list, or
/// print the preset table.
int JobSatel(Host& host, const Words& args);
/// The RPC radio: the whole channel-and-sensitivity job, or single parameter reads and writes.
int JobRpc(Host& host, const Words& args);
/// The receiver's internal spread-spectrum modem: parameters, identification, operation mode.
int JobSpread(Host& host, const Words& args);
/// The total station's spread-spectrum radio on the controller port: set or read its channel.
int JobTotalStation(Host& host, const Words& args);
/// Sets up a radio or modem by its script (the attached-device setup); prints the result and, for
/// the GSM radio types, the signal quality.
int JobAttached(Host& host, const Words& args);
/// Queries a radio's channel list through its script; prints one channel per line.
int JobQueryRadio(Host& host, const Words& args);
/// Hangs up the communication device on a receiver port with CloseAll.spt of the devices folder.
int JobCloseAll(Host& host, const Words& args);
/// Dials a CSD call by its script, prints the signal quality and what each text sent brings back.
int JobCsd(Host& host, const Words& args);
/// Configures the QD4 bridge or queries its status through QD4_connect.spt.
int JobQd4(Host& host, const Words& args);
/// Prints what the VT3 radio handle sends on the shared VT3 link.
int JobVt3(Host& host, const Words& args);
/// Asks a cellular modem for its model, registration, operator and signal (QueryModemInfo.spt).
int JobModemInfo(Host& host, const Words& args);
/// The Vantor laser sensor: set it up, stop its data, or stream its measurements (a line each).
int JobSensor(Host& host, const Words& args);
/// The Vantor laser transmitter: read its version and calibration texts, or set its offsets.
int JobTransmitter(Host& host, const Words& args);
/// The laser range finder: print each measurement it sends until a count, a time or Ctrl-C.
int JobLaser(Host& host, const Words& args);
/// Demo set-up: cables the bench's Vantor sensor, streaming a repeating list of readings, to the
/// receiver port port at rate; nothing when the port has something cabled already.
void CableBenchSensor(Simulation& bench, const std::string& port, std::uint32_t rate);

/// Lists the modems the controller knows (the dial-up setup's modem list).
int JobModems(Host& host, const Words& args);
/// Makes the controller's dial-up connection, holds it and hangs up.
int JobDialup(Host& host, const Words& args);
/// Shows and changes the controller's registry.
int JobRegistry(Host& host, const Words& args);

}  // namespace periphery_cli
