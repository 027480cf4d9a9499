// The serial devices of this machine a user would pick for --device: USB-serial adapters
// (ttyUSB*, ttyACM*), Bluetooth serial links (rfcomm*) and their stable names under
// /dev/serial/by-id, with what udev recorded about each.
#pragma once
#include <string>
#include <vector>

namespace periphery_cli {

/// One serial device.
struct SerialPortInfo {
    /// "/dev/ttyUSB0".
    std::string path;
    /// The stable names that lead to it ("/dev/serial/by-id/usb-...-if00-port0").
    std::vector<std::string> links;
    /// What udev says: maker, model and serial number when it recorded them ("" when nothing).
    std::string description;
    /// The user may open it for reading and writing.
    bool accessible = true;
};

/// Where the listing looks; the machine's own folders by default (tests give a tree of their own).
struct PortRoots {
    std::string dev = "/dev";
    std::string udevData = "/run/udev/data";
};

/// The devices, sorted by path.
std::vector<SerialPortInfo> ListSerialPorts(const PortRoots& roots = {});

}  // namespace periphery_cli
