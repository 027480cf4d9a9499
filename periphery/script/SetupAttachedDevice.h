// CSetupAttachedDevice: a radio or modem that the host describes only by a device script. The class
// takes the device's parameters from the host's radio record, prepares the link to the device
// (through the receiver's pass-through, or straight on a controller port), hands the parameters to
// the script engine, runs the script the host names and gives the host what the script found: the
// signal quality of a GSM modem, or, with QueryRadio, a radio's channel list. It lends itself to the
// engine as its device control, so that "reset", "poweron" and "poweroff" in a script reach the
// controller's modem power.
//
// The shared VT3 link of the registry (when the VT3 handle is on Bluetooth) is looked up by type and
// language at every use, never kept as a pointer: a host that deletes the registry between calls
// leaves the setup with no link, which it reports as not started.
#pragma once
#include <cstdint>
#include <memory>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "periphery/script/CommandsEx.h"
#include "periphery/script/DeviceControl.h"
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"

/// The host's code for the kind of radio; only the values below change what the setup does.
using RADIO_TYPES = int;

class CSetupAttachedDevice : public CDeviceControl, public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;
    using CStringList = qiv_templ::CQivArray<CStringW, CStringW>;

    /// Radio types that read the signal quality back after the run.
    static constexpr RADIO_TYPES kGsmType = 10;
    static constexpr RADIO_TYPES kGsmType2 = 11;
    /// Radio type that takes the three alternative codes.
    static constexpr RADIO_TYPES kAlternativeCodesType = 12;
    /// The default radio type: the receiver's first power output is switched off and on before the
    /// pass-through opens.
    static constexpr RADIO_TYPES kDefaultType = 13;
    /// Receiver model whose reset power-cycles the controller's modem.
    static constexpr int kPowerCycleModel = 1019;

    /// A setup for the receiver language and model on the controller link masterCom. radio may be
    /// null (the device on receiver port C at 38400 with default codes). useDaisy: the device is
    /// behind the receiver. port: a handle the host opened (kept the host's: given back its settings,
    /// never closed), or INVALID_HANDLE_VALUE for the setup to open the port itself. resetFirst:
    /// reset the device before each run. Switches the controller's modem power on.
    CSetupAttachedDevice(EReceiverLanguage language, qiv_df::EReceiverModel model, const CommSettings& masterCom,
                         RadioParameters* radio, CStringW scriptFile, int useDaisy, int isBase, HANDLE port,
                         HWND window, int resetFirst);
    /// Destroys a remaining engine, closes the pass-through if one is open, and closes the port
    /// (an owned one) or gives it back its settings (the host's).
    ~CSetupAttachedDevice() override;
    /// A copy takes the host's settings and texts, the radio record pointer and the host's handle;
    /// it owns no engine, no pass-through and no port of the original's (it opens its own).
    CSetupAttachedDevice(const CSetupAttachedDevice& other);
    CSetupAttachedDevice& operator=(const CSetupAttachedDevice& other);

    // ---- settings --------------------------------------------------------------------------------
    /// The host's radio type code (13 until set).
    void SetRedioType(RADIO_TYPES type) { m_nRadioType = type; }
    /// Leave the pass-through open after a run (it is still closed by the destructor).
    void SetLeaveDaisyOpen(bool leave) { m_bLeaveDaisyOpen = leave; }
    /// Test the receiver, read the master port and power the device's slot before a run (default).
    void SetNeedTestReceiver(bool need) { m_bNeedTestReceiver = need; }
    /// Always open the controller port afresh (the setup then owns it).
    void SetDoInitPort(bool init) { m_bDoInitPort = init; }
    /// After the run, start the receiver's "vbf/RT:1" output on the device port (Vesk).
    void SetPhone() { m_bPhone = true; }
    /// The device is a repeater ("IsRepeater" in the script); with b, the device port is also put
    /// into command mode after the run (Vesk).
    void SetRoverAsRepeader(bool b);
    /// The text the script finds in "password".
    void SetPassword(CStringW password) { m_strPassword = password; }
    /// The texts the script finds in "NetID", "password" and "RegPhone".
    void SetModemRegisterPara(CStringW netId, CStringW password, CStringW regPhone);
    /// The texts the script finds in "RegPhone" and "password".
    void SetQD4Parameters(CStringW regPhone, CStringW password);
    /// Appends an address for "iplist_setup".
    void AddIP(const CStringW& address) { m_ipList.Add(address); }
    /// The IP list; after QueryRadio the channel list ("n=index - MHz").
    void GetList(CStringList& list) const { list = m_ipList; }
    /// True with csq set when the last run of radio type 10 or 11 found a signal quality of 0 to 31.
    bool GetCSQ(int& csq) const;

    // ---- runs ------------------------------------------------------------------------------------
    /// Sets the device up by its script. False when the link could not be prepared or the script
    /// failed; the pass-through is closed afterwards unless asked to stay open.
    bool SetAttachedDeviceCode();
    /// Runs the script in query mode ("password" = "Query Frequency") for radio types 25, 26 and 45
    /// and turns its answer into the channel list (GetList). True without doing anything for other
    /// types or without a radio record; false for a port code that names no receiver port.
    bool QueryRadio();

    /// Takes the registry's shared VT3 link (creating it), opens its port and uses it. 1 or 0.
    int StartVT3Communication();
    /// Releases the VT3 link; keepOpen 0 closes its port first.
    void StopVT3Communication(int keepOpen);

    // ---- the engine's device control ---------------------------------------------------------------
    /// Closes and re-opens the controller port (power-cycling the controller's modem and waiting
    /// 10 s first for receiver model 1019); the engine and the pass-through go on on the new handle.
    int SyncronousReset() override;
    /// Switches the controller's modem power on; always 1.
    int PowerOn() override;
    /// Switches the controller's modem power off; always 1.
    int PowerOff() override;

    // ---- state, for the host and tests -----------------------------------------------------------
    /// The controller port in use now (INVALID_HANDLE_VALUE when none).
    HANDLE GetPortHandle() const { return m_hPort; }
    /// The pass-through object of the last run, or null.
    CDaisyMode* GetDaisyMode() const { return m_pDaisyMode.get(); }
    /// The receiver names of the device's port and of the controller's port, as the last run used them.
    const CStringA& GetSlavePort() const { return m_slavePort; }
    const CStringA& GetMasterPort() const { return m_masterPort; }

    /// Baud code of a rate: 1200 1, 2400 2, 4800 3, 9600 4, 14400 5, 19200 6, 38400 7, 57600 8,
    /// 115200 and any other rate 9.
    static std::uint8_t BaudCodeOfRate(std::uint32_t rate);

protected:
    /// The device parameters of a run, from the radio record (start of SetAttachedDeviceCode).
    void TakeDeviceParameters();
    /// Opens the controller port afresh or applies the settings to the one held. False without a port.
    bool OpenComPort();
    /// Closes an owned port or gives the host's back its settings (not the VT3 link's).
    bool CloseComPort();
    /// The reset of the device control and of resetFirst.
    bool ResetDevice();
    /// Makes the pass-through object for a run; an earlier one still open is closed first, so the
    /// receiver's own settings are the ones the new open saves.
    bool MakeDaisyMode(const char* caller);
    /// Closes the pass-through (on the current handle); true when it is closed.
    bool CloseDaisy(int restoreSlaveRate, int handshakingOn);
    /// Reads a receiver reply to a command of this class: one line, waiting up to 1.2 s for it.
    bool ReadReceiverReply(char* buffer, int size);
    /// Reads and drops what arrives until the line is quiet (waiting up to 1.2 s for a first byte).
    void DrainInput();
    /// Sends one receiver command after the run and reads its reply; errors logged as named.
    bool SendPortCommand(const char* format, bool readFailureFails);
    /// The registry's VT3 link, or null (looked up at each use).
    CPeripheryDevice* Vt3Link() const;
    /// Sets the controller line to the rate the open pass-through runs at (after a re-open).
    void FollowChainRate();
    /// Copies the host's configuration of other (not its live objects).
    void CopySettings(const CSetupAttachedDevice& other);

    std::unique_ptr<CCommandsEx> pScript;
    std::unique_ptr<CDaisyMode> m_pDaisyMode;
    bool m_bVt3Started = false;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    HANDLE m_hHostPort = INVALID_HANDLE_VALUE;  // the handle the host passed in, if any
    CStringA m_slavePort;
    CStringA m_masterPort;
    qiv_df::EReceiverModel m_nModel = 0;
    int m_nIsBase = 0;
    int m_nIsRepeater = 0;
    int m_nResetFirst = 0;
    bool m_bRepeaterCmdMode = false;
    bool m_bPhone = false;
    bool m_bLeaveDaisyOpen = false;
    bool m_bNeedTestReceiver = true;
    bool m_bDoInitPort = false;
    RADIO_TYPES m_nRadioType = kDefaultType;
    CStringW m_strScriptFile;
    CStringW m_strDialNumber;
    CStringW m_strPin;
    CStringW m_strIpAddress;
    CStringW m_strNetID;
    CStringW m_strPassword;
    CStringW m_strRegPhone;
    CommSettings m_masterCom;
    RadioParameters* m_pRadio = nullptr;
    int m_nUseDaisy = 0;
    CStringList m_ipList;
    std::uint8_t m_nChannel = 1;
    std::uint8_t m_nPower = 0;
    std::uint8_t m_nBaudCode = 2;
    std::uint8_t m_nRtsCts = 1;
    std::int32_t m_nLinkRate = 0;
    int m_csq = -1;
    std::uint32_t m_nDeviceBaud = 38400;
    bool m_bChainKeepsMasterRate = true;  // the last open kept the master port's rate
};

/// The channel list of a radio's answer, as QueryRadio reads it: lines ended by line feeds up to the
/// first line holding "@" (or the last line feed); each line with a "," after its first character
/// names channel n (its number before the ","); channels 1 to 9601 are appended to list as
/// "n=index - MHz" with a running index from 0 and n x 0.00625 + 410 - 0.00625 MHz. A number that
/// does not fit an int is skipped. Returns how many were appended.
int ParseChannelList(const qiv_text::CQivStringT<char>& answer, CSetupAttachedDevice::CStringList& list);
