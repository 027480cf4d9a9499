// CSetupAttachedDevice: the device's parameters by radio type, the set-up run and the channel query,
// the port handling and the engine's reset and power operations.
#include "periphery/script/SetupAttachedDevice.h"

#include <new>
#include <string>

#include "periphery/daisy/ControllerPower.h"
#include "periphery/daisy/PeripheryDevice.h"
#include "platform/Clock.h"
#include "platform/Serial.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// Receiver commands of this setup (the maker's language; "%%" opens a command with the empty
// identifier). The first power output off with the other two on, then all three on: the device on
// the first slot restarts before the pass-through opens (radio type 13).
constexpr char kPowerOffSlots[] = "%%set,/par/pwr/switch,{n,y,y}\n";
constexpr char kPowerOnSlots[] = "%%set,/par/pwr/switch,{y,y,y}\n";
// After the run: the device's port takes commands (a repeater) ...
constexpr char kPortCommandModeFormat[] = "%%%%set,dev/ser/%s/imode,cmd\r\n";
// ... or the receiver starts its RT output on it (a phone).
constexpr char kPortPhoneOutputFormat[] = "%%%%em,dev/ser/%s,vbf/RT:1\r\n";
// Before a channel query: the receiver stops its messages on the device's port (no reply comes).
constexpr char kStopPortMessagesFormat[] = "dm,dev/ser/%s\r\n";
// A receiver reply that refuses the command.
constexpr char kErrorReply[] = "ER";

// What the script finds in "password" in a channel query.
constexpr char kQueryFrequency[] = "Query Frequency";

// Status texts for the host's window.
constexpr char16_t kOpeningDaisyChain[] = u"Opening Daisy Chain";
constexpr char16_t kSendingRadioCommand[] = u"Sending Radio Command";

constexpr int kReplyBufferSize = 260;
constexpr int kReplyWindowMs = 1200;
constexpr std::uint32_t kResetSettleMs = 10000;
constexpr std::uint32_t kVt3PreReadDelayMs = 200;
constexpr int kMaxDrainReads = 64;

// The channel list: channel n is n x 6.25 kHz above 410 MHz - 6.25 kHz, for 1 <= n <= 9601.
constexpr double kChannelStepMHz = 0.00625;
constexpr double kChannelBaseMHz = 410.0;
constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 9601;
constexpr char kListEnd = '@';

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

bool DerivesBaudCode(RADIO_TYPES type) {
    return type == 17 || type == 25 || type == 26 || type == 34 || type == 45 || type == 47;
}
bool QueriesChannels(RADIO_TYPES type) { return type == 25 || type == 26 || type == 45; }
bool WithoutTerminator(RADIO_TYPES type) { return type == 17 || type == 34 || type == 47; }

CStringA Narrow(const CStringW& text) { return CStringA::FromUtf8(text.ToUtf8()); }
CStringW Wide(const CStringA& text) { return CStringW::FromUtf8(text.Buffer()); }

/// Lets the VT3 link go when a run ends, whatever happens: the pass-through and the port commands
/// still need its port until then. A run that failed closes the link's port.
struct Vt3Release {
    CSetupAttachedDevice& self;
    bool vt3;
    const bool& result;
    ~Vt3Release() {
        if (vt3) self.StopVT3Communication(result ? 1 : 0);
    }
};

}  // namespace

// ---- construction -------------------------------------------------------------------------------

CSetupAttachedDevice::CSetupAttachedDevice(EReceiverLanguage language, qiv_df::EReceiverModel model,
                                           const CommSettings& masterCom, RadioParameters* radio, CStringW scriptFile,
                                           int useDaisy, int isBase, HANDLE port, HWND window, int resetFirst)
    : CSetupDevice(language, window),
      m_hPort(port),
      m_hHostPort(Valid(port) ? port : INVALID_HANDLE_VALUE),
      m_nModel(model),
      m_nIsBase(isBase),
      m_nResetFirst(resetFirst),
      m_strScriptFile(scriptFile),
      m_masterCom(masterCom),
      m_pRadio(radio),
      m_nUseDaisy(useDaisy) {
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(!Valid(port));
    CControllerPower power;
    power.SetModemPower(true);
}

CSetupAttachedDevice::~CSetupAttachedDevice() {
    pScript.reset();
    if (m_pDaisyMode) CloseDaisy(1, 0);
    m_pDaisyMode.reset();
    CloseComPort();
}

void CSetupAttachedDevice::CopySettings(const CSetupAttachedDevice& o) {
    m_hHostPort = o.m_hHostPort;
    m_hPort = o.m_hHostPort;
    m_nModel = o.m_nModel;
    m_nIsBase = o.m_nIsBase;
    m_nIsRepeater = o.m_nIsRepeater;
    m_nResetFirst = o.m_nResetFirst;
    m_bRepeaterCmdMode = o.m_bRepeaterCmdMode;
    m_bPhone = o.m_bPhone;
    m_bLeaveDaisyOpen = o.m_bLeaveDaisyOpen;
    m_bNeedTestReceiver = o.m_bNeedTestReceiver;
    m_bDoInitPort = o.m_bDoInitPort;
    m_nRadioType = o.m_nRadioType;
    m_strScriptFile = o.m_strScriptFile;
    m_strNetID = o.m_strNetID;
    m_strPassword = o.m_strPassword;
    m_strRegPhone = o.m_strRegPhone;
    m_masterCom = o.m_masterCom;
    m_pRadio = o.m_pRadio;
    m_nUseDaisy = o.m_nUseDaisy;
    m_ipList = o.m_ipList;
    m_csq = o.m_csq;
    // The copy holds the host's handle only: a port the original opened is the original's.
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(!Valid(m_hHostPort));
}

CSetupAttachedDevice::CSetupAttachedDevice(const CSetupAttachedDevice& o) : CDeviceControl(o), CSetupDevice(o) {
    CopySettings(o);
}

CSetupAttachedDevice& CSetupAttachedDevice::operator=(const CSetupAttachedDevice& o) {
    if (this == &o) return *this;
    // What this object holds is let go as its destructor would, then the host's settings are taken.
    pScript.reset();
    if (m_pDaisyMode) CloseDaisy(1, 0);
    m_pDaisyMode.reset();
    CloseComPort();
    m_bVt3Started = false;
    CSetupDevice::operator=(o);
    CopySettings(o);
    return *this;
}

// ---- settings -----------------------------------------------------------------------------------

void CSetupAttachedDevice::SetRoverAsRepeader(bool b) {
    m_bRepeaterCmdMode = b;
    m_nIsRepeater = 1;
}

void CSetupAttachedDevice::SetModemRegisterPara(CStringW netId, CStringW password, CStringW regPhone) {
    m_strNetID = netId;
    m_strPassword = password;
    m_strRegPhone = regPhone;
}

void CSetupAttachedDevice::SetQD4Parameters(CStringW regPhone, CStringW password) {
    m_strRegPhone = regPhone;
    m_strPassword = password;
}

bool CSetupAttachedDevice::GetCSQ(int& csq) const {
    if (m_csq < 0 || m_csq > 31) return false;
    csq = m_csq;
    return true;
}

std::uint8_t CSetupAttachedDevice::BaudCodeOfRate(std::uint32_t rate) {
    switch (rate) {
        case 1200: return 1;
        case 2400: return 2;
        case 4800: return 3;
        case 9600: return 4;
        case 14400: return 5;
        case 19200: return 6;
        case 38400: return 7;
        case 57600: return 8;
        default: return 9;  // 115200 and every other rate
    }
}

void CSetupAttachedDevice::TakeDeviceParameters() {
    if (!m_pRadio) {
        m_strDialNumber.Empty();
        m_strPin.Empty();
        m_strIpAddress.Empty();
        m_slavePort = "c";
        m_nDeviceBaud = 38400;
        m_nChannel = 1;
        m_nPower = 0;
        m_nBaudCode = 2;
        m_nLinkRate = 0;
        m_nRtsCts = 1;
        return;
    }
    const RadioParameters& r = *m_pRadio;
    m_strDialNumber = r.PhoneNumber;
    m_strPin = r.Pin;
    m_strIpAddress = r.IpAddress;
    m_pCommonFunc->ConvertPorts(r.Port, m_slavePort);
    m_pCommonFunc->ConvertPorts(m_masterCom.ComPort, m_masterPort);
    m_nDeviceBaud = r.BaudRate;
    m_nRtsCts = r.RtsCts;
    m_nLinkRate = r.LinkRate;
    if (m_nRadioType == kAlternativeCodesType) {
        m_nChannel = r.AltChannel;
        m_nPower = r.AltPower;
        m_nBaudCode = r.AltBaudCode;
    } else if (DerivesBaudCode(m_nRadioType)) {
        m_nChannel = r.Channel;
        m_nBaudCode = BaudCodeOfRate(r.BaudRate);
        m_nPower = r.Power;
        // A repeater's RTS/CTS codes 1 and 7 have repeater variants.
        if (m_nIsRepeater != 0) {
            if (r.RtsCts == 1) m_nRtsCts = 10;
            else if (r.RtsCts == 7) m_nRtsCts = 11;
        }
    } else {
        m_nChannel = r.Channel;
        m_nPower = r.Power;
        m_nBaudCode = r.BaudCode;
    }
}

// ---- ports --------------------------------------------------------------------------------------

bool CSetupAttachedDevice::OpenComPort() {
    if (!Valid(m_hPort) || m_bDoInitPort) {
        if (m_bDoInitPort && Valid(m_hPort)) m_pCommonFunc->ClosePort(m_hPort);
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
        // A port the library opened is its own to close, also one it re-opened after a reset.
        m_pCommonFunc->SetOwnsPort(true);
    } else {
        if (m_hPort == m_hHostPort) m_pCommonFunc->SetOwnsPort(false);
        if (!m_pCommonFunc->InitOpenPort(m_hPort, &m_masterCom)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetAttachedDeviceCode: InitOpenPort failed");
            return false;
        }
    }
    return Valid(m_hPort);
}

bool CSetupAttachedDevice::CloseComPort() {
    if (!IsUseVT3_BT() && m_pCommonFunc) m_pCommonFunc->ClosePort(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    return true;
}

CPeripheryDevice* CSetupAttachedDevice::Vt3Link() const { return CSetupDevice::GetPeripheryObj(ePeripheryVT3, m_eLanguage); }

int CSetupAttachedDevice::StartVT3Communication() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupAttachedDevice::StartVT3Communication: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return 0;
    }
    // The host's handle is the link's to use for every run; the link's own is never adopted again.
    CPeripheryDevice* link = StartRegistryLink({.type = ePeripheryVT3,
                                                .master = m_masterCom,
                                                .adopt = Valid(m_hPort) ? m_hPort : m_hHostPort,
                                                .setNotify = true,
                                                .notify = m_pCommonFunc->GetNotifyWnd(),
                                                .caller = "CSetupAttachedDevice::StartVT3Communication"});
    if (!link) return 0;
    m_bVt3Started = true;
    m_hPort = link->GetPortHandle();
    return 1;
}

void CSetupAttachedDevice::StopVT3Communication(int keepOpen) {
    if (keepOpen == 0 && m_bVt3Started) {
        if (CPeripheryDevice* link = Vt3Link()) link->ClosePort();
    }
    m_bVt3Started = false;
    m_hPort = INVALID_HANDLE_VALUE;
}

// ---- the pass-through ---------------------------------------------------------------------------

bool CSetupAttachedDevice::MakeDaisyMode(const char* failure) {
    // A pass-through left open by an earlier run is closed first: the new open then saves the
    // receiver's own rates and modes, not those of the open chain.
    if (m_pDaisyMode && m_pDaisyMode->IsDaisyChainOpen()) CloseDaisy(1, 0);
    m_pDaisyMode.reset(CDaisyMode::CreateNew(m_pCommonFunc->GetReceiverLanguage(), m_hPort, 1));
    if (!m_pDaisyMode) {
        LOGMESSAGE(1, "%s", failure);
        return false;
    }
    return true;
}

bool CSetupAttachedDevice::CloseDaisy(int restoreSlaveRate, int handshakingOn) {
    if (!m_pDaisyMode) return true;
    // The chain speaks on the port the setup holds now (a reset may have replaced it); after a run
    // on the VT3 link that port is the link's.
    HANDLE port = m_hPort;
    if (!Valid(port) && IsUseVT3_BT()) {
        if (CPeripheryDevice* link = Vt3Link()) port = link->GetPortHandle();
    }
    m_pDaisyMode->SetPortHandle(port);
    m_pDaisyMode->CloseDaisyMode(restoreSlaveRate, handshakingOn);
    return !m_pDaisyMode->IsDaisyChainOpen();
}

void CSetupAttachedDevice::FollowChainRate() {
    if (!m_pDaisyMode || !m_pDaisyMode->IsDaisyChainOpen() || m_bChainKeepsMasterRate || !Valid(m_hPort)) return;
    // The receiver's master port runs at the device's rate while the chain is open; a port opened
    // again starts at the link's own settings and must follow it there.
    plat::CommState state;
    if (!plat::GetCommState(m_hPort, &state)) return;
    state.BaudRate = m_nDeviceBaud;
    if (!plat::SetCommState(m_hPort, &state))
        LOGMESSAGE(1, "CSetupAttachedDevice::SyncronousReset: the controller port cannot follow the chain's rate %u",
                   m_nDeviceBaud);
}

// ---- receiver commands of the run ---------------------------------------------------------------

bool CSetupAttachedDevice::ReadReceiverReply(char* buffer, int size) {
    // A reply later than one wait for data (a slow link) is still this command's reply.
    CTickTimer window;
    window.Start(kReplyWindowMs);
    for (;;) {
        int count = 0;
        const bool ok = m_pCommonFunc->ReceiveCmdTimed(m_hPort, buffer, size, count);
        if (ok && buffer[0] != 0) return true;
        if (count > 0 || window.Expired()) return false;
    }
}

void CSetupAttachedDevice::DrainInput() {
    const char terminator = m_pCommonFunc->ClearReplyTerminator();
    CTickTimer window;
    window.Start(kReplyWindowMs);
    bool any = false;
    for (int reads = 0; reads < kMaxDrainReads; ++reads) {
        char drained[kReplyBufferSize];
        int count = 0;
        m_pCommonFunc->ReceiveCmdTimed(m_hPort, drained, kReplyBufferSize, count);
        if (count > 0) {
            any = true;
        } else if (any || window.Expired()) {
            break;  // quiet after what came, or nothing came at all
        }
    }
    m_pCommonFunc->SetReplyTerminator(terminator);
    plat::PurgeComm(m_hPort, plat::PURGE_RXCLEAR);
}

bool CSetupAttachedDevice::SendPortCommand(const char* format, bool readFailureFails) {
    CStringA command;
    command.Format(format, static_cast<const char*>(m_slavePort));
    plat::PurgeComm(m_hPort, plat::PURGE_RXCLEAR);
    if (!m_pCommonFunc->SendCmd(m_hPort, command, command.GetLength())) {
        LOGMESSAGE(1, "CSetupGSM::ChangePortParam: SendCmd failed");
        return false;
    }
    char reply[kReplyBufferSize] = {};
    if (!ReadReceiverReply(reply, kReplyBufferSize)) {
        LOGMESSAGE(1, "CSetupGSM::ChangePortParam: ReceiveCmd failed");
        return !readFailureFails;
    }
    if (CStringA(reply).Left(2).Compare(kErrorReply) == 0) LOGMESSAGE(1, "CSetupGSM::ChangePortParam: command error");
    return true;
}

// ---- the set-up run -----------------------------------------------------------------------------

bool CSetupAttachedDevice::SetAttachedDeviceCode() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return false;
    }
    // A port code of another language, or none, would put a wrong port name into the receiver's
    // commands: refused before anything is sent.
    if (m_nUseDaisy && m_pRadio && !IsReceiverPortCode(m_eLanguage, m_pRadio->Port)) {
        LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: no receiver port for code %d", m_pRadio->Port);
        return false;
    }
    TakeDeviceParameters();
    if (m_nResetFirst) ResetDevice();

    const bool vt3 = IsUseVT3_BT();
    bool result = false;
    if (vt3) {
        if (!StartVT3Communication()) return false;
    } else if (!OpenComPort()) {
        return false;
    }
    const Vt3Release vt3Release{*this, vt3, result};
    // A chain left open by an earlier run still runs at its rate: the line follows it there.
    if (m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        FollowChainRate();
    }

    m_pCommonFunc->SetReplyTerminator(13);
    if (m_nUseDaisy && !MakeDaisyMode("SetAttachedDeviceCode::SetDaisyMode: 'm_pDaisyMode' is failed")) return false;

    if (m_bNeedTestReceiver) {
        if (m_nUseDaisy && m_bLeaveDaisyOpen && !m_pDaisyMode->QuitMasterToCmdMode()) {
            LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: QuitToCmdMode failed");
            return false;
        }
        if (!m_pCommonFunc->TestReceiver(m_hPort)) {
            LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: TestReceiver failed");
            m_pCommonFunc->ShowWarning(19627);
            return false;
        }
        if (!m_pCommonFunc->GetMasterPort(m_hPort, m_masterPort)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetGSMCode: GetMasterPort failed");
            return false;
        }
        if (!m_pCommonFunc->SetPowerState(m_hPort, 1, true, true, true)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetRPCCode: SetPowerOnSlots failed");
            return false;
        }
    }

    if (m_nUseDaisy) {
        SetDisplayText(Xlate(CStringW(kOpeningDaisyChain)));
        if (m_nRadioType == kDefaultType) {
            struct Switch {
                const char* text;
                const char* sendFailed;
                const char* readFailed;
            };
            const Switch switches[] = {
                {kPowerOffSlots, "SetPowerOffSlots: SendCmd failed", "SetPowerOffSlots: ReceiveCmd failed"},
                {kPowerOnSlots, "SetPowerOnSlots: SendCmd failed", "SetPowerOnSlots: ReceiveCmd failed"},
            };
            for (const Switch& s : switches) {
                plat::PurgeComm(m_hPort, plat::PURGE_RXCLEAR);
                if (!m_pCommonFunc->SendCmd(m_hPort, s.text, static_cast<int>(std::char_traits<char>::length(s.text)))) {
                    LOGMESSAGE(1, "%s", s.sendFailed);
                    return false;
                }
                char reply[kReplyBufferSize] = {};
                if (!ReadReceiverReply(reply, kReplyBufferSize)) LOGMESSAGE(1, "%s", s.readFailed);
            }
        }
        m_pCommonFunc->SetReplyTerminator(13);
        m_pDaisyMode->SetLeaveDaisyChainOpen(m_bLeaveDaisyOpen ? 1 : 0);
        m_pDaisyMode->SetPortHandle(m_hPort);
        m_bChainKeepsMasterRate = m_pCommonFunc->GetReceiverLanguage() == eLanguageVesk;
        if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, m_bChainKeepsMasterRate ? 1 : 0, m_slavePort, m_nDeviceBaud, 0)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetDaisyMode: OpenDaisyMode failed");
            CloseDaisy(1, 0);
            return false;
        }
    }

    pScript.reset(new (std::nothrow) CCommandsEx(m_pCommonFunc->GetReceiverLanguage(), m_hPort,
                                                  m_pCommonFunc->GetNotifyWnd()));
    if (!pScript || !pScript->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: 'pScript' is failed");
        pScript.reset();
        if (m_nUseDaisy) CloseDaisy(1, 0);
        return false;
    }
    pScript->SetDeviceControl(this);
    SetDisplayText(Xlate(CStringW(kSendingRadioCommand)));
    if (WithoutTerminator(m_nRadioType))
        pScript->ClearReplyTerminator();
    else
        pScript->SetReplyTerminatorCR();
    if (vt3) pScript->SetPreReadDelay(kVt3PreReadDelayMs);

    pScript->SetPinCode(Narrow(m_strPin));
    pScript->SetDialNumber(Narrow(m_strDialNumber));
    pScript->SetIpAddress(Narrow(m_strIpAddress));
    pScript->SetBaseAndRepeater(m_nIsBase != 0, m_nIsRepeater != 0);
    pScript->SetDevicePortName(m_slavePort);
    pScript->SetDefaultBaud(m_nDeviceBaud);
    for (int i = 0; i < m_ipList.GetSize(); ++i) pScript->AddIpListEntry(Narrow(m_ipList[i]));
    pScript->SetChannel(m_nChannel);
    pScript->SetPower(m_nPower);
    pScript->SetBaud(m_nBaudCode);
    pScript->SetLinkrate(m_nLinkRate);
    pScript->SetRtscts(m_nRtsCts);
    pScript->SetPassword(Narrow(m_strPassword));
    pScript->SetNetID(Narrow(m_strNetID));
    pScript->SetRegPhone(Narrow(m_strRegPhone));
    if (m_nUseDaisy) pScript->SetDaisyMode(m_pDaisyMode.get());

    result = pScript->LoadMapFile(m_strScriptFile);
    if (!result) LOGMESSAGE(1, "SetAttachedDeviceCode::LoadMapFile: Setup GSM failed");

    if (m_nRadioType == kGsmType || m_nRadioType == kGsmType2) {
        const CStringW reply = Wide(pScript->GetRegPhone());
        m_csq = ParseCsqValue(reply);
        LOGMESSAGE(2, "AT+CSQ response: %s", pScript->GetRegPhone().GetString());
        LOGMESSAGE(2, "m_csq = %d", m_csq);
    }

    const bool needHandshake = pScript->GetNeedHandshake();
    if (vt3) pScript->SetPreReadDelay(0);
    pScript.reset();

    if (m_nUseDaisy && !m_bLeaveDaisyOpen) CloseDaisy(1, needHandshake ? 1 : 0);

    // The port commands go to the receiver, so only when no pass-through carries them to the device.
    const bool chainOpen = m_pDaisyMode && m_pDaisyMode->IsDaisyChainOpen();
    const bool vesk = m_pCommonFunc->GetReceiverLanguage() == eLanguageVesk;
    if (vesk && (m_bRepeaterCmdMode || m_bPhone) && chainOpen) {
        LOGMESSAGE(2, "CSetupAttachedDevice::SetAttachedDeviceCode: the daisy chain is still open; the commands for "
                      "port %s are not sent", m_slavePort.GetString());
    } else if (vesk) {
        if (m_bRepeaterCmdMode) SendPortCommand(kPortCommandModeFormat, false);
        if (m_bPhone && !SendPortCommand(kPortPhoneOutputFormat, true)) result = false;
    }
    return result;
}

// ---- the channel query --------------------------------------------------------------------------

bool CSetupAttachedDevice::QueryRadio() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupAttachedDevice::QueryRadio: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return false;
    }
    if (!m_pRadio || !QueriesChannels(m_nRadioType)) return true;
    if (!IsReceiverPortCode(m_eLanguage, m_pRadio->Port)) {
        LOGMESSAGE(1, "CSetupAttachedDevice::QueryRadio: no receiver port for code %d", m_pRadio->Port);
        return false;
    }
    m_pCommonFunc->ConvertPorts(m_pRadio->Port, m_slavePort);
    m_nDeviceBaud = m_pRadio->BaudRate;
    m_masterPort = "a";

    const bool vt3 = IsUseVT3_BT();
    bool result = false;
    if (vt3) {
        if (!StartVT3Communication()) return false;
    } else if (!OpenComPort()) {
        return false;
    }
    const Vt3Release vt3Release{*this, vt3, result};
    if (!Valid(m_hPort)) return false;
    if (m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        FollowChainRate();
    }

    if (m_bNeedTestReceiver) {
        m_pCommonFunc->SetReplyTerminator(13);
        if (!m_pCommonFunc->TestReceiver(m_hPort)) {
            LOGMESSAGE(1, "CSetupAttachedDevice::SetAttachedDeviceCode: TestReceiver failed");
            m_pCommonFunc->ShowWarning(19627);
            return false;
        }
        if (!m_pCommonFunc->GetMasterPort(m_hPort, m_masterPort)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetGSMCode: GetMasterPort failed");
            return false;
        }
        if (!m_pCommonFunc->SetPowerState(m_hPort, 1, true, true, true)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetRPCCode: SetPowerOnSlots failed");
            return false;
        }
        CStringA stop;
        stop.Format(kStopPortMessagesFormat, static_cast<const char*>(m_slavePort));
        if (!m_pCommonFunc->SendCmd(m_hPort, stop, stop.GetLength())) {
            LOGMESSAGE(1, "CSetupGSM::ChangePortParam: SendCmd failed");
            return false;
        }
        // Nothing answers the stop, but what is under way (a message, a refusal of the command by
        // a slow receiver) may still come: it is drained, so it is never taken for the answer to
        // the next command.
        DrainInput();
    }

    if (m_nUseDaisy) {
        if (!MakeDaisyMode("SetAttachedDeviceCode::SetDaisyMode: 'm_pDaisyMode' is failed")) return false;
        m_pCommonFunc->SetReplyTerminator(13);
        m_bChainKeepsMasterRate = true;
        if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, m_slavePort, m_nDeviceBaud, 0)) {
            LOGMESSAGE(1, "SetAttachedDeviceCode::SetDaisyMode: OpenDaisyMode failed");
            CloseDaisy(1, 0);
            return false;
        }
    }

    m_ipList.RemoveAll();
    pScript.reset(new (std::nothrow) CCommandsEx(m_pCommonFunc->GetReceiverLanguage(), m_hPort,
                                                  m_pCommonFunc->GetNotifyWnd()));
    if (!pScript || !pScript->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupAttachedDevice::QueryRadio: 'pScript' is failed");
        pScript.reset();
        if (m_nUseDaisy) CloseDaisy(1, 0);
        return false;
    }
    pScript->SetPassword(CStringA(kQueryFrequency));
    if (vt3) pScript->SetPreReadDelay(kVt3PreReadDelayMs);

    result = pScript->LoadMapFile(m_strScriptFile);
    if (!result) LOGMESSAGE(1, "SetAttachedDeviceCode::LoadMapFile: Load Mapfile failed");
    ParseChannelList(pScript->GetRegPhone() + pScript->GetPassword(), m_ipList);

    const bool needHandshake = pScript->GetNeedHandshake();
    if (vt3) pScript->SetPreReadDelay(0);
    pScript.reset();
    if (m_nUseDaisy) CloseDaisy(1, needHandshake ? 1 : 0);
    return result;
}

int ParseChannelList(const CStringA& answer, CSetupAttachedDevice::CStringList& list) {
    int index = 0;
    for (int pos = 0;;) {
        const int lf = answer.Find('\n', pos);
        if (lf < 0) break;
        const CStringA line = answer.Mid(pos, lf - pos);
        pos = lf + 1;
        if (line.Find(kListEnd) >= 0) break;
        const int comma = line.Find(',', 1);
        if (comma < 1) continue;
        std::int32_t n = 0;
        if (!CCommands::ToInt32(line.Left(comma).Buffer(), n)) continue;  // beyond any channel
        if (n < kFirstChannel || n > kLastChannel) continue;
        CStringW entry;
        entry.Format(u"%d=%d - %.5f", static_cast<int>(n), index,
                     n * kChannelStepMHz + kChannelBaseMHz - kChannelStepMHz);
        list.Add(entry);
        ++index;
    }
    return index;
}

// ---- reset and power ----------------------------------------------------------------------------

bool CSetupAttachedDevice::ResetDevice() {
    if (!m_pCommonFunc) return false;
    const bool vt3 = IsUseVT3_BT();
    if (vt3)
        StopVT3Communication(0);
    else
        CloseComPort();
    if (m_nModel == kPowerCycleModel) {
        CControllerPower power;
        power.PowerCycleHC();
        plat::Sleep(kResetSettleMs);
    }
    // The host's handle stays open throughout: it is taken up again rather than opened a second time.
    if (vt3) {
        if (!StartVT3Communication()) return false;
    } else {
        if (Valid(m_hHostPort) && !m_bDoInitPort) m_hPort = m_hHostPort;
        if (!OpenComPort()) return false;
    }
    if (pScript) pScript->SetPort(m_hPort);
    if (m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        FollowChainRate();
    }
    return true;
}

int CSetupAttachedDevice::SyncronousReset() { return ResetDevice() ? 1 : 0; }

int CSetupAttachedDevice::PowerOn() {
    CControllerPower power;
    power.SetModemPower(true);
    return 1;
}

int CSetupAttachedDevice::PowerOff() {
    CControllerPower power;
    power.SetModemPower(false);
    return 1;
}
