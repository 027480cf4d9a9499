/*
 * Formats controller port names here but leaves parsing them to the platform's port map.
 */
#include "communication/comm_convert.h"

#include "platform/PortMap.h"

namespace comm_convert {

// Formats any number unchecked, so rule out -1 first: 3 gives "COM3:", -1 gives "COM-1:".
std::string PortNumberToDeviceName(int number) { return "COM" + std::to_string(number) + ":"; }

int DeviceNameToPortNumber(const std::string& name) { return qiv_platform::ParseControllerPortName(name); }

}  // namespace comm_convert
