// CSetupVT3: the VT3 radio handle on the registry's shared VT3 link (the link the attached-device
// setup uses when the handle is on Bluetooth), with a raw receive on it. The link is looked up by
// type and language at every use; one the host deleted is not started.
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"

class CSetupVT3 : public CSetupDevice {
public:
    /// A VT3 setup for the receiver language on the controller link masterCom (slaveCom is kept and
    /// not used, nor is the flag). port: a handle of the host's for the link, or INVALID_HANDLE_VALUE.
    CSetupVT3(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom, bool unused,
              HANDLE port, HWND window);
    /// The registry keeps the link: nothing is closed.
    ~CSetupVT3() override = default;
    /// A copy takes the settings; it holds no link until it starts one.
    CSetupVT3(const CSetupVT3& other);
    CSetupVT3& operator=(const CSetupVT3& other);

    /// Takes the registry's VT3 link (creating it) and opens its port. 1 or 0.
    int StartVT3Communication();
    /// Releases the link without closing anything.
    void StopVT3Communication();
    /// Reads what the handle sends (1.2 s in all, 1 s for a negative count on entry): the read's
    /// result, 0 when not started.
    int ReceiveCmdFromVT3(unsigned char* buffer, int size, int& count);

private:
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    bool m_bStarted = false;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};
