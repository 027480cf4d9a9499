// Where a controller port name "COM%d:" leads. In order: a pipe factory registered for the number
// (the bench registers its lines here), a device path set with MapPortToDevice (the command-line
// host's --device), the environment variable PERIPHERY_COM<n>=PATH, else the port does not exist.
// The order holds whichever mapping was made first; a name that is no controller port name but a
// path ("/dev/ttyUSB0") opens that device.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/BytePipe.h"

namespace qiv_platform {

/// Makes a new pipe for one open of the port; returns null with error set when the port cannot open.
using PipeFactory = std::function<std::unique_ptr<BytePipe>(DWORD& error)>;

/// Maps the port number to a device path (replaces an earlier path; a factory still comes first).
void MapPortToDevice(int number, const std::string& path);
/// Maps the port number to a pipe factory (replaces an earlier factory).
void MapPortToFactory(int number, PipeFactory factory);
/// True when a pipe factory serves the number (a bench line, a test's own line).
bool PortHasFactory(int number);
/// Removes the factory and the path of the number.
void UnmapPort(int number);
/// Forgets every mapping (tests).
void ClearPortMap();

/// Parses "COM%d:" (also without the colon, any case). Returns the number or -1.
int ParseControllerPortName(const std::string& name);
/// The device path a name opens: the path itself, or the mapped or environment path of a controller
/// port name. Empty when a factory serves the name or nothing does.
std::string ResolveDevicePath(const std::string& name);
/// Opens the pipe behind a controller port name or a device path.
std::unique_ptr<BytePipe> OpenPipeForName(const std::string& name, std::string& description, DWORD& error);

}  // namespace qiv_platform
