// The host's jobs. Each takes the host (options, output, the connected port) and the job's own words,
// and returns the exit status. Each is listed, with its help and demo steps, in cli/JobTable.cpp.
#pragma once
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

/// Runs a device script on the controller port or through the daisy chain and prints its results.
int JobScript(Host& host, const Words& args);

/// The Satel radio: set a channel or frequency with the FCS switches, read its channel list, or
/// print the preset table.
int JobSatel(Host& host, const Words& args);
/// The RPC radio: the whole channel-and-sensitivity job, or single parameter reads and writes.
int JobRpc(Host& host, const Words& args);
/// The receiver's internal spread-spectrum modem: parameters, identification, operation mode.
int JobSpread(Host& host, const Words& args);
/// The total station's spread-spectrum radio on the controller port: set or read its channel.
int JobTotalStation(Host& host, const Words& args);
/// Demo set-up: a Satel radio at 9600 on the receiver's first free port (b, COM3).
void PrepareSatelDemo(Simulation& simulation, EReceiverLanguage language);
/// Demo set-up: the spread-spectrum modem at 38400 on the receiver's second free port (d, AUX).
void PrepareSpreadDemo(Simulation& simulation, EReceiverLanguage language);

}  // namespace periphery_cli
