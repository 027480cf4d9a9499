// ModemPortInfo: one modem the controller knows, by name and controller port, as the dial-up's modem
// list holds it (one entry per port, in the order found).
#pragma once
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"

/// One known modem.
struct ModemPortInfo {
    /// The modem's friendly name or remote access device name.
    qiv_text::CQivStringT<unsigned short> name;
    /// Controller COM port number; kBluetoothModemPort for a Bluetooth modem.
    int port = 0;
};

/// The port number that stands for a modem reached over Bluetooth.
inline constexpr int kBluetoothModemPort = 2001;

/// The modem list: at most one entry per port, in the order found.
using ModemList = qiv_templ::CQivArray<ModemPortInfo>;
