// CSetupCSDCrlConnect: a CSD (circuit-switched data) call through a modem on a controller port or
// behind the receiver. It takes the registry's shared CSD link, runs the dialling script the host
// names (PIN, bearer, signal quality, dial), reports the signal quality the script found and then
// lets the host send and receive raw data on the link until it stops the connection. It lends itself
// to the engine as its device control: a script's "reset" power-cycles the controller's modem.
//
// The link is looked up in the registry by type and language at every use, never kept as a
// pointer: a host that deletes the registry between calls leaves the setup with no connection, and
// every operation that needs one then fails with a log line and no traffic.
#pragma once
#include <memory>

#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "periphery/script/CommandsEx.h"
#include "periphery/script/DeviceControl.h"
#include "qivutils/QivString.h"

class CSetupCSDCrlConnect : public CDeviceControl, public CSetupDevice {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// A CSD setup for the receiver language: masterCom is the controller link, slaveCom the
    /// receiver port of the modem (used when useDaisy). port: a handle the host opened for the link
    /// to use, or INVALID_HANDLE_VALUE. Switches the controller's modem power on when it is off.
    CSetupCSDCrlConnect(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom,
                        bool useDaisy, int isBase, HANDLE port, HWND window);
    /// Destroys the engine; the connection is not stopped (the registry keeps the link).
    ~CSetupCSDCrlConnect() override;
    /// A copy takes the settings and texts; it holds no connection and no engine.
    CSetupCSDCrlConnect(const CSetupCSDCrlConnect& other);
    CSetupCSDCrlConnect& operator=(const CSetupCSDCrlConnect& other);

    /// The dialling script's full path, the number and the PIN.
    void SetConnectParam(CStringW scriptFile, CStringW dialNumber, CStringW pin);
    /// Takes the registry's CSD link (creating it), opens its port and, behind the receiver, its
    /// pass-through. Without the pass-through a link left open by an earlier connection is reused.
    bool StartCSDCommunication();
    /// Runs the dialling script on the link and reads the signal quality from its "RegPhone". True
    /// at once without a script; false without a connection.
    bool SendCSDCommand();
    /// Ends the connection: behind the receiver the pass-through and the port are closed; without
    /// it the link and its port stay open in the registry for the next user.
    bool StopCSDCommunication();
    /// Raw data on the connection. False without one.
    bool SendCmdToPort(char* data, int length);
    /// Reads what arrives (1.2 s in all, 1 s when count is negative on entry); count: bytes read.
    bool ReceiveCmdfromPort(unsigned char* buffer, int size, int& count);
    /// True with csq set when the last dialling run found a signal quality of 0 to 31.
    bool GetCSQ(int& csq) const;

    /// Closes the link's port, power-cycles the controller's modem, waits 10 s and opens the port
    /// again; the engine goes on on the new handle. 0 without a connection.
    int SyncronousReset() override;
    /// Switch the controller's modem power; always 1.
    int PowerOn() override;
    int PowerOff() override;

    /// True while a connection is held (started and its link still registered).
    bool IsStarted() const;

private:
    /// The registry's CSD link while a connection is held, else null (logged at level 1 by name).
    CPeripheryDevice* HeldLink(const char* caller) const;
    bool ResetDevice();
    void CopySettings(const CSetupCSDCrlConnect& other);

    std::unique_ptr<CCommandsEx> pScript;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CStringW m_strScriptFile;
    CStringW m_strDialNumber;
    CStringW m_strPin;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    bool m_bStarted = false;
    int m_nIsBase = 0;
    bool m_bUseDaisy = false;
    HANDLE m_hHostPort = INVALID_HANDLE_VALUE;
    int m_csq = -1;
};
