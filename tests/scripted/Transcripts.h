// The receiver's side of a job, as the receiver's transcript shows the command lines it took on the
// controller's port: the receiver test, the master port, the power slot, the opening and closing of
// the pass-through to a device port, in both languages (line ends dropped, empty lines not listed).
#pragma once
#include <string>
#include <vector>

namespace scriptedtest {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The end of a pass-through on the controller's port, sent to a receiver that is in command mode.
inline Lines QuitLines(bool vesk) {
    if (vesk) return {"%%#OFF#", "#EOFF#", "%%set,/par/cur/term/echo,/dev/null", "%%set,cur/term/imode,cmd"};
    return {"@STOP@", "INTERFACEMODE THISPORT NOVATEL NOVATEL ON"};
}

/// The receiver test, the master port query and the first power slot switched on.
inline Lines Reached(bool vesk) {
    if (vesk) return {"dm", "%TEST%", "%%print,/cur/term", "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on"};
    return {"UNLOGALL THISPORT", "UNLOGALL THISPORT",       "UNLOGALL THISPORT",     "SEND THISPORT TEST",
            "LOG COMCONFIGA ONCE", "COMVOUT AUX ON", "GROUPUSE STOP POWERUP FILE", "APPCONTROL USERGPIO 1 1"};
}

/// Opening the pass-through from the controller's port to slave at rate (the Vesk master port keeps
/// its rate; keepNovatelMaster says whether the Novatel one does).
inline Lines OpenLines(bool vesk, const std::string& slave, const std::string& rate, bool keepNovatelMaster = false) {
    if (vesk) {
        const std::string p = "/par/dev/ser/" + slave;
        return {"%%print,/par/dev/ser/a/rate",
                "%%print," + p + "/rate",
                "%%print," + p + "/imode",
                "%%set," + p + "/rate," + rate,
                "%%set,cur/term/eoff,\"#OFF#\"",
                "%%set,cur/term/echo,/dev/null",
                "%%set,cur/term/imode,cmd",
                "%%dm,/dev/ser/" + slave,
                "%setrtscts%set," + p + "/rtscts,off",
                "%%set," + p + "/rate," + rate,
                "%1%set," + p + "/ewrap,off",
                "%2%set," + p + "/echo,/dev/null",
                "%3%set," + p + "/imode,echo",
                "%4%set," + p + "/echo,/cur/term",
                "%5%set,/par/cur/term/imode,echo",
                "%6%set,/par/cur/term/echo,/dev/ser/" + slave};
    }
    Lines l = {"LOG COMCONFIGA ONCE", "LOG COMCONFIGA ONCE", "LOG COMCONFIGA ONCE", "COM " + slave + " " + rate};
    if (!keepNovatelMaster) l.push_back("COM COM1 " + rate);
    return l + Lines{"TUNNELESCAPE ENABLE 6 4053544F5040", "UNLOGALL " + slave, "COM " + slave + " " + rate,
                     "INTERFACEMODE " + slave + " TCOM1 NONE ON", "INTERFACEMODE COM1 T" + slave + " NONE ON"};
}

/// Closing it again: the slave port back at slaveRate when given (empty: it keeps its rate).
inline Lines CloseLines(bool vesk, const std::string& slave, const std::string& slaveRate, bool keepNovatelMaster = false) {
    if (vesk) {
        const std::string p = "/par/dev/ser/" + slave;
        Lines l = {"#EOFF#", "%%set,/par/cur/term/echo,/dev/null", "%%set,cur/term/imode,cmd",
                   "%%set," + p + "/echo,/dev/null", "%%set," + p + "/imode,cmd"};
        if (!slaveRate.empty()) l.push_back("%%set," + p + "/rate," + slaveRate);
        return l + Lines{"%setcmd%set," + p + "/imode,cmd"};
    }
    Lines l = {"INTERFACEMODE THISPORT NOVATEL NOVATEL ON", "INTERFACEMODE " + slave + " NOVATEL NOVATEL ON"};
    if (!slaveRate.empty()) l.push_back("COM " + slave + " " + slaveRate);
    if (!keepNovatelMaster) l.push_back("COM COM1 115200");
    return l + Lines{"INTERFACEMODE " + slave + " NOVATEL NOVATEL ON"};
}

}  // namespace scriptedtest
