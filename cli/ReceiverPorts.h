// The receiver port names the host accepts on its command line.
#pragma once
#include <string>

#include "periphery/link/PeripheryTypes.h"

namespace periphery_cli {

/// The receiver's port names in order: "a".."d" (Vesk) or "COM1", "COM2", "COM3", "AUX" (Novatel).
const char* ReceiverPortAt(EReceiverLanguage language, int index);
inline constexpr int kReceiverPortCount = 4;
/// The receiver's own spelling of a port name given on the command line (any case), or "" when the
/// receiver has no such port.
std::string ReceiverPortName(EReceiverLanguage language, std::string name);
/// "a, b, c or d" / "COM1, COM2, COM3 or AUX", for messages.
std::string ReceiverPortList(EReceiverLanguage language);

}  // namespace periphery_cli
