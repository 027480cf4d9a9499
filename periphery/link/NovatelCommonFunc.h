// Receiver operations in the Novatel command language: plain ASCII commands ended by CR LF, answered
// with "<OK" or an ASCII log; the port configuration comes from the COMCONFIGA log.
#pragma once
#include <vector>

#include "periphery/link/CommonFunc.h"

class CNovatelCommonFunc : public CCommonFunc {
public:
    explicit CNovatelCommonFunc(HWND notifyWnd = nullptr) : CCommonFunc(notifyWnd) {}

    EReceiverLanguage GetReceiverLanguage() override { return eLanguageNovatel; }
    bool TestReceiver(HANDLE port) override;
    /// Count and flags are ignored: the same three commands switch the power on.
    bool SetPowerState(HANDLE port, int count, bool first, bool second, bool third) override;
    bool TurnNtripGsmOff(HANDLE port, const char* modemPort) override;
    void StopMessaging(HANDLE port) override;
    /// 20001 "COM1", 20002 "COM2", 20003 "COM3", 20010 "AUX"; anything else leaves the name unchanged.
    void ConvertPorts(int code, CStringA& name) override;
    /// The port the command arrived on, from the COMCONFIGA header; cached after the first success.
    bool GetMasterPort(HANDLE port, CStringA& name) override;
    bool SetPortInputMode(HANDLE port, const char* portName, int mode) override;
    bool GetPortInputMode(HANDLE port, const char* portName, int& mode) override;
    bool GetPortRate(HANDLE port, const char* portName, unsigned long& rate) override;
    bool SetPortRate(HANDLE port, const char* portName, unsigned long rate) override;

    /// True when name is one of the receiver's own port names.
    static bool IsKnownPortName(const CStringA& name);

protected:
    /// Reads COMCONFIGA and returns the fields of the port's entry (name first), spaces and line ends
    /// removed. False with the "not found" log line and warning 19623 when the port has no entry.
    bool LookupPort(HANDLE port, const char* portName, const char* caller, std::vector<CStringA>& fields);

    CStringA m_strMasterPort;
};
