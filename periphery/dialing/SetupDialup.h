// CSetupDialup: dial-up networking of the controller itself through a modem: a GSM or CDMA modem on
// a controller serial port, a modem on the GNSS receiver reached through the daisy chain (PYX2
// controllers, receiver ports "a" and "d"), or the controller's built-in modem (KVD1 controllers).
//
// Before it dials it learns which modems the controller knows and on which port each sits (at
// construction), sets the platform's dialing locations so that numbers are dialled as entered,
// writes the port speed into the modem's device configuration, and on PYX2 controllers opens the
// daisy chain to the modem's receiver port and leaves it open. It then writes the phone-book entry
// "QivConn", dials it through the platform's remote access service and watches the connection; on
// KVD1 controllers it has the connection provisioned (CConnProvisionManager) and asks the Connection
// Manager for the Internet destination instead.
//
// The connection is the process's (CDialupConnection): every CSetupDialup, and the periphery
// registry's close functions, hang up the same connection with the same code. The user name and
// password are kept in memory only, never written to the phone book or the registry, and masked in
// every log line and trace.
#pragma once
#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/dialup/ModemPortInfo.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"

class CSetupDialup : public CSetupDevice {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;
    using CStringA = qiv_text::CQivStringT<char>;

    /// The phone-book entry the setup writes and dials.
    static constexpr char16_t kEntryName[] = u"QivConn";
    /// RadioKind of the controller's built-in modem (its Port then holds the modem's model code).
    static constexpr int kBuiltInModemKind = 44;
    /// The polls of a dial: once a second, 120 s at most.
    static constexpr std::uint32_t kPollMs = 1000;
    static constexpr std::uint32_t kConnectLimitMs = 120000;
    /// The pause before RasDial, and the speed of a modem reached through the receiver.
    static constexpr std::uint32_t kDialDelayMs = 400;
    static constexpr std::uint32_t kChainSpeed = 115200;

    /// The setup for the receiver speaking language, without a notify window; the modem list is
    /// filled (GetModemInfo).
    explicit CSetupDialup(EReceiverLanguage language);
    /// Destroys the daisy-chain controller (the chain itself stays as it is in the receiver).
    ~CSetupDialup() override;
    /// A copy has every field and a command object of its own, but no daisy-chain controller.
    CSetupDialup(const CSetupDialup& other);
    CSetupDialup& operator=(const CSetupDialup& other);

    /// The controller's link to the receiver.
    void SetComm(CommSettings comm);
    /// The host's description of the modem (RadioKind, Port, BaudRate); pointed to, not copied.
    void SetRadioPara(RadioParameters* radio);
    /// The number, user name, password, a fourth text (kept, not used) and the domain (on KVD1
    /// controllers the access point name). The user name and password are masked in logs from now on.
    void SetNetworkParam(CStringW phone, CStringW userName, CStringW password, CStringW extra, CStringW domain);
    /// The window status texts, dial events and Connection Manager notices go to.
    void SetNotifyWnd(HWND wnd);

    /// Makes the connection: 1 when it is up. 0 without radio parameters (logged, nothing touched),
    /// with no modem known on the port, when the preparation, the entry or the dial fails, on KVD1
    /// controllers with an access point name of other characters than letters, digits, '-' and '.'
    /// or when the connection is up already, and when it is not up within 120 s (hung up, "Failed
    /// to Connect" posted).
    int DialProc();
    /// Ends the connection (see CDialupConnection::Hangup). Always 1.
    int Hangup(bool noWait);
    /// Hangs up when the connection runs over controller port `port` (by its device name, or by
    /// this setup's modem list). 1 in every case.
    int HangupIfPortConflict(PORT_TYPE port, bool noWait);
    /// 1 when the connection is up.
    int IsConnected();

    /// Empties ports and appends the port of every known modem, in list order.
    void GetModemPorts(qiv_templ::CQivArray<int, int>& ports);
    /// The known modems, in list order.
    const ModemList& GetModemList() const { return m_modems; }
    /// The modem chosen by the last DialProc (empty before).
    const CStringW& GetModemName() const { return m_modemName; }
    /// The device name of the built-in modem with a model code (0x201 "Wavecom_Q26", 0x202
    /// "Wavecom_Q24", 0x203 "Cinterion_HC28", any other "Cinterion_HC25").
    static CStringW BuiltInModemName(int modelCode);
    /// The daisy-chain controller of the last PYX2 preparation (null when none).
    CDaisyMode* GetDaisyMode() const { return m_pDaisyMode; }

protected:
    /// The remote access steps: the port and speed, the modem, the port freed, the speed written,
    /// the entry written. 1 on success.
    int MakeDialupConnection();
    /// Dials the entry after 400 ms: 1 when the platform took the dial.
    int Dial();

    void GetModemInfo();
    void GetModemInfoFromRegistry();
    void GetModemInfoFromRas();
    int GetPortNumFromStr(CStringW text, int& port);
    void SaveModemInfo(ModemPortInfo info, bool replace);

    /// Rewrites every dialing location of HKCU "ControlPanel\Dial\Locations" (a multi-string value)
    /// to its name, "G" three times and four empty fields.
    void ModifyDialingRuleIfNeeded();
    /// Writes value `name` as the multi-string of the eight fields (a "$" in a field ends it there
    /// and starts another). 1 when written.
    int SetDialingRuleKeyValue(CStringW name, CStringW f1, CStringW f2, CStringW f3, CStringW f4, CStringW f5,
                               CStringW f6, CStringW f7, CStringW f8);
    /// Writes baud into the modem driver's default configuration and into the entry's own.
    void SetBaudRate(unsigned long baud);
    /// Writes baud little-endian at offset 12 of a configuration of at least 16 bytes.
    void ModifyBRValue(unsigned char* data, unsigned long length, unsigned long baud);
    /// On PYX2 controllers whose modem is on receiver port "a" or "d": opens the daisy chain to it
    /// and leaves it open, then closes the controller port for the dialler. 1 at once otherwise.
    int PYX2PreProcess();

    CommSettings m_comm;
    RadioParameters* m_pRadio = nullptr;
    CDaisyMode* m_pDaisyMode = nullptr;
    ModemList m_modems;
    CStringW m_entryName;
    CStringW m_modemName;
    CStringW m_phone;
    CStringW m_userName;
    CStringW m_password;
    CStringW m_extra;
    CStringW m_domain;

private:
    int DialByRemoteAccess();
    int DialByConnectionManager();
    /// True on PYX2 controllers with the modem on receiver port "a" or "d" (codes 1 and 4).
    bool ModemBehindReceiver() const;
    void CopyFrom(const CSetupDialup& other);
};
