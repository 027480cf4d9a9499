// Receiver operations in the Novatel command language: plain ASCII commands ended by CR LF, answered
// with "<OK" or an ASCII log; the port configuration comes from the COMCONFIGA log.
#pragma once
#include <vector>

#include "periphery/link/CommonFunc.h"

/// The receiver command layer of a Novatel receiver.
class CNovatelCommonFunc : public CCommonFunc {
public:
    /// A Novatel command object whose warnings go to notifyWnd.
    explicit CNovatelCommonFunc(HWND notifyWnd = nullptr) : CCommonFunc(notifyWnd) {}

    /// eLanguageNovatel.
    EReceiverLanguage GetReceiverLanguage() override { return eLanguageNovatel; }
    /// Stops the logs, then asks the receiver to send "TEST" back (read after 100 ms); true when the
    /// reply holds "TEST". No warning is shown.
    bool TestReceiver(HANDLE port) override;
    /// Count and flags are ignored: the same three commands switch the power on (voltage output of
    /// AUX, power-up group stopped, user output line). Every reply is required (warning 19627), the
    /// first must hold "OK"; the first failure ends the sequence.
    bool SetPowerState(HANDLE port, int count, bool first, bool second, bool third) override;
    /// Nothing to do on this receiver: sends nothing and returns true.
    bool TurnNtripGsmOff(HANDLE port, const char* modemPort) override;
    /// Three times: purges the line, sends "UNLOGALL THISPORT", waits 100 ms and reads and discards
    /// what comes.
    void StopMessaging(HANDLE port) override;
    /// 20001 "COM1", 20002 "COM2", 20003 "COM3", 20010 "AUX"; anything else leaves the name unchanged
    /// (logged).
    void ConvertPorts(int code, CStringA& name) override;
    /// The port the command arrived on, from the COMCONFIGA header; cached after the first success.
    /// Only one of the receiver's own port names is taken (else warning 19623).
    bool GetMasterPort(HANDLE port, CStringA& name) override;
    /// Puts a port into NOVATEL receive and transmit mode, up to three tries, each confirmed by "OK";
    /// warning 19627 when none is. Any mode but 0 is refused with nothing sent.
    bool SetPortInputMode(HANDLE port, const char* portName, int mode) override;
    /// The port's receive type from COMCONFIGA: 0 when it is NOVATEL (any case), -1 for any other.
    bool GetPortInputMode(HANDLE port, const char* portName, int& mode) override;
    /// The port's baud rate from COMCONFIGA (a leading "X" on the name is dropped); warning 19623
    /// when the entry is missing or its rate is no non-zero 32-bit number.
    bool GetPortRate(HANDLE port, const char* portName, unsigned long& rate) override;
    /// Sets the port's rate (a leading "X" on the name is dropped); the reply is required (warning
    /// 19627 when none comes).
    bool SetPortRate(HANDLE port, const char* portName, unsigned long rate) override;

    /// True when name is one of the receiver's own port names.
    static bool IsKnownPortName(const CStringA& name);

protected:
    /// Reads COMCONFIGA and returns the fields of the port's entry (name first), spaces and line ends
    /// removed. False with the "not found" log line and warning 19623 when the port has no entry.
    bool LookupPort(HANDLE port, const char* portName, const char* caller, std::vector<CStringA>& fields);

    CStringA m_strMasterPort;
};
