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
/// The simulated power library --simulate uses: the setting power.simulated_library, else
/// libperiphery-simpower.so beside the running program or in ../lib/periphery from it; "" when none.
std::string FindSimulatedPowerLibrary();

/// Lists the serial devices a user would pick from; needs no device.
int JobPorts(const GlobalOptions& options, std::ostream& out, std::ostream& err, const Words& args);

/// Runs a device script on the controller port or through the daisy chain and prints its results.
int JobScript(Host& host, const Words& args);

/// Writes a recording plan from a plan file into the Vesk receiver (progress bar, result).
int JobSessions(Host& host, const Words& args);

/// Lists the modems the controller knows (the dial-up setup's modem list).
int JobModems(Host& host, const Words& args);
/// Makes the controller's dial-up connection, holds it and hangs up.
int JobDialup(Host& host, const Words& args);
/// Shows and changes the controller's registry.
int JobRegistry(Host& host, const Words& args);

}  // namespace periphery_cli
