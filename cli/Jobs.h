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

/// Runs a device script on the controller port or through the daisy chain and prints its results.
int JobScript(Host& host, const Words& args);

/// The Vantor laser sensor: set it up, stop its data, or stream its measurements (a line each).
int JobSensor(Host& host, const Words& args);
/// The Vantor laser transmitter: read its version and calibration texts, or set its offsets.
int JobTransmitter(Host& host, const Words& args);
/// The laser range finder: print each measurement it sends until a count, a time or Ctrl-C.
int JobLaser(Host& host, const Words& args);
/// Demo set-up: cables the bench's Vantor sensor, streaming a repeating list of readings, to the
/// receiver port port at rate; nothing when the port has something cabled already.
void CableBenchSensor(Simulation& bench, const std::string& port, std::uint32_t rate);

}  // namespace periphery_cli
