// CModemDiscovery: which modems the controller knows and on which COM port each sits. The external
// modems the platform's registry lists (HKLM "ExtModems") come first, then the modem devices of the
// remote access service, each of which replaces a registry modem on the same port. The dial-up
// setup fills its list with it when it is made; the connection state uses it to tell whether the
// call holds a port another link wants.
#pragma once
#include "periphery/dialup/ModemPortInfo.h"
#include "qivutils/QivString.h"

class CModemDiscovery {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// Empties modems, then adds the registry's modems and the remote access modems, in this order.
    static void GetModemInfo(ModemList& modems);
    /// The sub-keys 0-19 of HKLM "ExtModems" (stopping at the first that cannot be enumerated, names
    /// of at most 64 characters): a text "FriendlyName" and a text "Port" that names a port add the
    /// modem without replacing one already listed on that port.
    static void GetModemInfoFromRegistry(ModemList& modems);
    /// Every remote access device of type "modem" whose name names a port, replacing a modem listed
    /// on that port.
    static void GetModemInfoFromRas(ModemList& modems);
    /// Reads a port from a name: the digits right after the first "COM" (none: no port, whatever
    /// else the text holds; more than the largest port number, 9999: no port), else
    /// kBluetoothModemPort when the text holds "Bluetooth". 1 with port set, or 0.
    static int GetPortNumFromStr(const CStringW& text, int& port);
    /// Adds info to modems: with replace, every entry on the same port is overwritten; when none is
    /// on that port the record is appended, except a Bluetooth modem on KVD1 controllers or one whose
    /// name is listed already.
    static void SaveModemInfo(ModemList& modems, const ModemPortInfo& info, bool replace);
    /// The name of the last entry on port; false when none is.
    static bool FindModemOnPort(const ModemList& modems, int port, CStringW& name);

    /// The largest port number a name may give.
    static constexpr int kMaxPortNumber = 9999;
};
