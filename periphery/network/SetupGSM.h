// CSetupGSM: the GSM modem that belongs to the GNSS receiver (built in, or cabled to one of its
// ports), run by the receiver firmware so that the receiver itself carries a circuit-switched data
// call, as the calling side ("master", it dials a number) or the answering side ("slave"). The
// controller never talks to the modem in AT commands here: it tells the firmware, in Vesk commands,
// which port the modem is on, the SIM PIN, the number to dial, the modem model and the modem's role.
// Only for one unit (eRcvArwest) does it briefly talk to the unit itself, through the daisy chain,
// to switch the unit over to its GSM module. It can also switch the modem off and read its state
// word ("off", "registration", "ready", "connect" ...).
#pragma once
#include <cstdint>

#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

/// The modem model of the receiver, chosen by the host.
enum ERCV_TYPE : int {
    eRcvDefault = 0,
    eRcvSatel = 1,
    eRcvArwest = 2,  ///< the attached unit is switched to its GSM module through the daisy chain first
    eRcvQiv = 3,
};

/// The first state word found in a modem state reply, searched in this order: "off",
/// "registration", "detected", "detect", "ready", "dialling", "discon", "connect", "err" (a longer
/// word before the word it holds); null when none is there.
const char* ModemStateWord(const char* reply);

/// The set-up of the receiver's GSM modem (see the top of this file).
class CSetupGSM : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The setting that holds the PIN sent when the host gives none, and its default (the same
    /// setting the device scripts use).
    static constexpr const char* kDefaultPinSetting = "script.default_pin";
    static constexpr const char* kDefaultPinValue = "0000";

    /// A set-up for the receiver's language reporting to notify. master: the controller link's
    /// settings; radio: the host's record (may be null; its port code, rate and texts are copied
    /// now, its mode flag is read at every SetGSMCode); port: a handle the host opened, or
    /// INVALID_HANDLE_VALUE to have the object open its own.
    CSetupGSM(EReceiverLanguage lang, const CommSettings& master, RadioParameters* radio, void* port, HWND notify);
    /// Closes the port the object opened; a port the host handed in gets its saved settings back.
    ~CSetupGSM() override;
    /// A copy has its own command object; it never closes or restores the original's port.
    CSetupGSM(const CSetupGSM& other);
    CSetupGSM& operator=(const CSetupGSM& other);

    /// The modem model of the receiver.
    void SetReceiverType(ERCV_TYPE type) { m_receiverType = type; }
    /// Configures and starts the modem (or, when the record's mode flag is 0, switches it off).
    /// The texts to be sent are checked first; then the port is opened (or the host's adopted),
    /// the receiver tested (warning 19627 when it does not answer), its master port read and its
    /// power switched on, the modem switched off and polled, its port re-rated, the PIN, number,
    /// model and role sent. On success it posts "Modem Set Successfully" and returns 1; 0 on
    /// failure (also without a radio record).
    int SetGSMCode();
    /// Switches the modem off and polls its state word (ten polls at most, 500 ms apart, ending at
    /// "off") into state (unchanged when the receiver names none). port: the modem's receiver port
    /// letter, used only when no port is open yet (the port is then opened, the receiver tested and
    /// its power switched on). 1 when every command went out, 0 on failure (state emptied when no
    /// port or receiver could be had).
    int GetConditionModem(CStringW& state, char port);

    /// Read access for the host and tests: the modem's receiver port letter, the controller's
    /// receiver port, the role ("slave", or "master" once a number was dialled) and the port in use.
    const CStringA& GetSlavePort() const { return m_slavePort; }
    const CStringA& GetMasterPort() const { return m_masterPort; }
    const CStringW& GetModemMode() const { return m_modemMode; }
    HANDLE GetPortHandle() const { return m_hPort; }

private:
    int SetFirmwareMode();
    int ChangePortParam(char port, unsigned long baud);
    int DialupFirmware();
    int HangupFirmware();
    /// Switches the eRcvArwest unit to its GSM module through the daisy chain.
    int SwitchUnitToGsm();
    /// One exchange on m_hPort; a required reply must not be a refusal.
    bool Exchange(const CStringA& command, const char* caller, bool replyRequired);
    /// The texts the operation will send, and the modem port letter, checked before any traffic.
    bool CheckInputs(const char* caller);
    void CopyFrom(const CSetupGSM& other);

    HANDLE m_hPort;
    CStringA m_slavePort;
    CStringA m_masterPort = "a";
    CStringW m_phoneNumber;
    CStringW m_pin;
    CStringW m_modemMode = CStringW("slave");
    CommSettings m_masterCom;
    RadioParameters* m_pRadio;
    ERCV_TYPE m_receiverType = eRcvDefault;
    std::uint32_t m_slaveBaud = 38400;
    /// The handle is the original's (a copy): never closed or restored by this object.
    bool m_bBorrowedPort = false;
};
