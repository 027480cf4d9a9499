// Receiver operations in the Vesk command language: line commands with an optional identifier
// between percent signs, replies "RE" + three hex digits + identifier + value.
#pragma once
#include "periphery/link/CommonFunc.h"

/// The receiver command layer of a Vesk receiver.
class CVeskCommonFunc : public CCommonFunc {
public:
    /// A Vesk command object whose warnings go to notifyWnd.
    explicit CVeskCommonFunc(HWND notifyWnd = nullptr) : CCommonFunc(notifyWnd) {}

    /// eLanguageVesk.
    EReceiverLanguage GetReceiverLanguage() override { return eLanguageVesk; }
    /// Stops the messages, then sends "%TEST%" up to three times, two seconds apart; true when a
    /// reply holds "RE", a three-digit count and "%TEST%" (the command echoed back is no answer).
    bool TestReceiver(HANDLE port) override;
    /// Sets the first count (1-3) power outputs to the flags ("y"/"n"), then powers the slots on
    /// when any of them is on and off otherwise; both replies are required (warning 19627). Any
    /// other count sends nothing and returns true.
    bool SetPowerState(HANDLE port, int count, bool first, bool second, bool third) override;
    /// Sends the NTRIP client's "off" and then the "off" of the modem on modemPort (each read after a
    /// 200 ms pause), the second whatever the first gives. No reply is required: false only when a
    /// command could not be sent.
    bool TurnNtripGsmOff(HANDLE port, const char* modemPort) override;
    /// Sends "dm" after purging the line, up to five times: stops when nothing comes back within the
    /// timed read, else logs what came and tries again two seconds later.
    void StopMessaging(HANDLE port) override;
    /// Codes 1-4 give "a"-"d"; anything else is logged and treated as port C.
    void ConvertPorts(int code, CStringA& name) override;
    /// The letter of the receiver port the controller is on; accepted only when the receiver names
    /// its current port as "/dev/ser/" followed by a letter a-d.
    bool GetMasterPort(HANDLE port, CStringA& name) override;
    /// Puts a port into command mode ("cmd"), up to three tries, each confirmed by "RE008%setcmd%";
    /// warning 19627 when none is. Any mode but 0 is refused with nothing sent.
    bool SetPortInputMode(HANDLE port, const char* portName, int mode) override;
    /// Prints the port's input mode: 0 when it is "cmd", -1 for any other. False when there is no
    /// answer, or (warning 19623) when the reply is shorter than its count announces.
    bool GetPortInputMode(HANDLE port, const char* portName, int& mode) override;
    /// Prints the port's rate. False when there is no answer, and (warning 19623) when the reply has
    /// no "RE", is shorter than its count announces, or holds no non-zero 32-bit number.
    bool GetPortRate(HANDLE port, const char* portName, unsigned long& rate) override;
    /// Sets the port's rate; the reply is required (warning 19627 when none comes).
    bool SetPortRate(HANDLE port, const char* portName, unsigned long rate) override;
};
