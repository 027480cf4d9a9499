// Serial port-name conversion shared by the library and its host: controller COM numbers and the
// device names the platform opens.
#pragma once
#include <string>

namespace comm_convert {

/// "COM%d:" for a controller port number.
std::string PortNumberToDeviceName(int number);
/// The number of a controller port name ("COM3:", "com3", "COM3"), or -1.
int DeviceNameToPortNumber(const std::string& name);

}  // namespace comm_convert
