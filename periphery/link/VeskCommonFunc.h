// Receiver operations in the Vesk command language: line commands with an optional identifier
// between percent signs, replies "RE" + three hex digits + identifier + value.
#pragma once
#include "periphery/link/CommonFunc.h"

class CVeskCommonFunc : public CCommonFunc {
public:
    explicit CVeskCommonFunc(HWND notifyWnd = nullptr) : CCommonFunc(notifyWnd) {}

    EReceiverLanguage GetReceiverLanguage() override { return eLanguageVesk; }
    bool TestReceiver(HANDLE port) override;
    bool SetPowerState(HANDLE port, int count, bool first, bool second, bool third) override;
    bool TurnNtripGsmOff(HANDLE port, const char* modemPort) override;
    void StopMessaging(HANDLE port) override;
    /// Codes 1-4 give "a"-"d"; anything else is logged and treated as port C.
    void ConvertPorts(int code, CStringA& name) override;
    /// The letter of the receiver port the controller is on; accepted only when the receiver names
    /// its current port as "/dev/ser/" followed by a letter a-d.
    bool GetMasterPort(HANDLE port, CStringA& name) override;
    bool SetPortInputMode(HANDLE port, const char* portName, int mode) override;
    bool GetPortInputMode(HANDLE port, const char* portName, int& mode) override;
    bool GetPortRate(HANDLE port, const char* portName, unsigned long& rate) override;
    bool SetPortRate(HANDLE port, const char* portName, unsigned long rate) override;
};
