// The parameter block of the device-script engine: filled by a setup class before a run (dial
// number, PIN, addresses, radio codes) and read by it afterwards (the device variables the script
// left behind, such as "SigQuality" or "RegStatus").
#pragma once
#include <cstdint>
#include <vector>

#include "qivutils/QivString.h"

/// The values a setup class and a script run exchange (see the top of this file).
struct DeviceScriptParams {
    using CStringA = qiv_text::CQivStringT<char>;

    /// Number dialled by "dialup" (a "%" starts a dialling extension such as "%P=D").
    CStringA dialNumber;
    /// PIN sent by "set_pin" and wrapped by "surround_pin".
    CStringA pinCode;
    /// Address sent by "dialup_ip" and read by "get_ip".
    CStringA ipAddress;
    /// The text variables of the same names a run starts from and writes back ("password" is
    /// masked in the log and traces).
    CStringA password;
    CStringA NetID;
    CStringA RegPhone;
    CStringA ModemType;
    CStringA RegStatus;
    CStringA Operator;
    CStringA SigQuality;
    /// The radio codes, integer variables of the same names (written back as their low 8 bits,
    /// linkrate whole).
    std::uint8_t channel = 1;
    std::uint8_t power = 0;
    std::uint8_t baud = 2;
    std::int32_t linkrate = 0;
    std::uint8_t rtscts = 0;
    /// Entries sent by "iplist_setup", numbered from 1.
    std::vector<CStringA> ipList;
};
