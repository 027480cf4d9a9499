// CSetupCSDCrlConnect: the shared CSD link, the dialling run, raw data, and the reset with its power
// cycle.
#include "periphery/script/SetupCSDCrlConnect.h"

#include <new>

#include "periphery/daisy/ControllerPower.h"
#include "periphery/daisy/PeripheryDevice.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

constexpr char16_t kSendingRadioCommand[] = u"Sending Radio Command";
// Wait in milliseconds between the power cycle and the re-opening of the port in ResetDevice, so a
// reset blocks its caller for at least ten seconds.
constexpr std::uint32_t kResetSettleMs = 10000;

// Null and INVALID_HANDLE_VALUE both count as "no handle", so a host may pass either.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
CStringA Narrow(const CStringW& text) { return CStringA::FromUtf8(text.ToUtf8()); }

}  // namespace

// The handle is kept twice: m_hPort follows the port in use and changes with the link, while
// m_hHostPort remembers what the host passed, with null turned into INVALID_HANDLE_VALUE. No port
// is opened here; that waits for StartCSDCommunication.
CSetupCSDCrlConnect::CSetupCSDCrlConnect(EReceiverLanguage language, const CommSettings& masterCom,
                                         const CommSettings& slaveCom, bool useDaisy, int isBase, HANDLE port,
                                         HWND window)
    : CSetupDevice(language, window),
      m_hPort(port),
      m_masterCom(masterCom),
      m_slaveCom(slaveCom),
      m_nIsBase(isBase),
      m_bUseDaisy(useDaisy),
      m_hHostPort(Valid(port) ? port : INVALID_HANDLE_VALUE) {
    CControllerPower power;
    // Modem power is switched on only when it is reported off.
    if (!power.GetHCPowerState()) power.SetModemPower(true);
}

// StopCSDCommunication is not called here, so a host that started the link calls it before letting
// the object go.
CSetupCSDCrlConnect::~CSetupCSDCrlConnect() = default;

void CSetupCSDCrlConnect::CopySettings(const CSetupCSDCrlConnect& o) {
    m_strScriptFile = o.m_strScriptFile;
    m_strDialNumber = o.m_strDialNumber;
    m_strPin = o.m_strPin;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    m_nIsBase = o.m_nIsBase;
    m_bUseDaisy = o.m_bUseDaisy;
    m_hHostPort = o.m_hHostPort;
    // Taken from the host's handle and not from o.m_hPort, which after a start holds the handle of
    // the shared link.
    m_hPort = o.m_hHostPort;
    m_csq = o.m_csq;
    // The copy has not started the link itself, so its HeldLink returns null until its own
    // StartCSDCommunication succeeds.
    m_bStarted = false;
}

CSetupCSDCrlConnect::CSetupCSDCrlConnect(const CSetupCSDCrlConnect& o) : CDeviceControl(o), CSetupDevice(o) {
    CopySettings(o);
}

CSetupCSDCrlConnect& CSetupCSDCrlConnect::operator=(const CSetupCSDCrlConnect& o) {
    // Without this test a self-assignment would destroy the engine and clear m_bStarted.
    if (this == &o) return *this;
    pScript.reset();
    CSetupDevice::operator=(o);
    CopySettings(o);
    return *this;
}

void CSetupCSDCrlConnect::SetConnectParam(CStringW scriptFile, CStringW dialNumber, CStringW pin) {
    m_strScriptFile = scriptFile;
    m_strDialNumber = dialNumber;
    m_strPin = pin;
}

// The flag alone is not enough: the link lives in the registry and can disappear from it while
// this object still counts itself as started.
bool CSetupCSDCrlConnect::IsStarted() const {
    return m_bStarted && CSetupDevice::GetPeripheryObj(ePeripheryCSD, m_eLanguage) != nullptr;
}

// Looks the link up again at each call, so no stale pointer is kept. Callers must handle null,
// which means either not started or no longer registered; the log tells which.
CPeripheryDevice* CSetupCSDCrlConnect::HeldLink(const char* caller) const {
    if (!m_bStarted) {
        LOGMESSAGE(1, "%s: no connection (StartCSDCommunication first)", caller);
        return nullptr;
    }
    CPeripheryDevice* link = CSetupDevice::GetPeripheryObj(ePeripheryCSD, m_eLanguage);
    if (!link) LOGMESSAGE(1, "%s: the CSD link is no longer registered", caller);
    return link;
}

bool CSetupCSDCrlConnect::StartCSDCommunication() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupCSDCrlConnect::StartCSDCommunication: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return false;
    }
    // The link adopts the host's handle; a handle it holds already is not adopted again.
    CPeripheryDevice* link = StartRegistryLink({.type = ePeripheryCSD,
                                                .master = m_masterCom,
                                                .slave = m_bUseDaisy ? &m_slaveCom : nullptr,
                                                .adopt = m_hPort,
                                                .setNotify = true,
                                                .notify = m_pCommonFunc->GetNotifyWnd(),
                                                .caller = "CSetupCSDCrlConnect::StartCSDCommunication"});
    if (!link) return false;
    m_bStarted = true;
    // From here on m_hPort is the link's handle, which a later start offers for adoption again.
    m_hPort = link->GetPortHandle();
    return true;
}

bool CSetupCSDCrlConnect::SendCSDCommand() {
    // No script means nothing to do, which counts as success even when no link was started.
    if (m_strScriptFile.IsEmpty()) return true;
    CPeripheryDevice* link = HeldLink("CSetupCSDCrlConnect::SendCSDCommand");
    if (!link) return false;
    SetDisplayText(Xlate(CStringW(kSendingRadioCommand)));
    pScript.reset(new (std::nothrow) CCommandsEx(m_pCommonFunc->GetReceiverLanguage(), link->GetPortHandle(),
                                                  m_pCommonFunc->GetNotifyWnd()));
    // An engine without its command object is dropped as well, so that ResetDevice never finds a
    // half-made one in pScript.
    if (!pScript || !pScript->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupCSDCrlConnect::SendCSDCommand: 'pScript' is failed");
        pScript.reset();
        return false;
    }
    // Must precede LoadMapFile: a reset or power command in the script comes back to this object
    // through the device control.
    pScript->SetDeviceControl(this);
    pScript->SetPinCode(Narrow(m_strPin));
    pScript->SetDialNumber(Narrow(m_strDialNumber));
    pScript->SetBaseAndRepeater(m_nIsBase != 0, false);
    const bool result = pScript->LoadMapFile(m_strScriptFile);
    if (!result) LOGMESSAGE(1, "CSetupCSDCrlConnect::LoadMapFile: Setup GSM failed");
    // The script leaves the signal quality answer in the engine's RegPhone text. It is read even
    // after a failed run, so m_csq always belongs to the latest run and not to an earlier one.
    m_csq = ParseCsqValue(CStringW::FromUtf8(pScript->GetRegPhone().Buffer()));
    LOGMESSAGE(2, "AT+CSQ response: %s", pScript->GetRegPhone().GetString());
    LOGMESSAGE(2, "m_csq = %d", m_csq);
    return result;
}

bool CSetupCSDCrlConnect::StopCSDCommunication() {
    // The engine gives the port back its time-outs while the port is still open.
    pScript.reset();
    // Only a link this object started is released, so a second stop leaves the registry alone.
    if (m_bStarted) StopRegistryLink(ePeripheryCSD, m_bUseDaisy);
    m_bStarted = false;
    m_hPort = INVALID_HANDLE_VALUE;
    // The host's handle is forgotten too: a later start has none to adopt, and a later copy gets
    // none.
    m_hHostPort = INVALID_HANDLE_VALUE;
    return true;
}

bool CSetupCSDCrlConnect::SendCmdToPort(char* data, int length) {
    CPeripheryDevice* link = HeldLink("CSetupCSDCrlConnect::SendCmdToPort");
    if (!link || !m_pCommonFunc) return false;
    return m_pCommonFunc->SendCmd(link->GetPortHandle(), data, length);
}

bool CSetupCSDCrlConnect::ReceiveCmdfromPort(unsigned char* buffer, int size, int& count) {
    CPeripheryDevice* link = HeldLink("CSetupCSDCrlConnect::ReceiveCmdfromPort");
    if (!link || !m_pCommonFunc) {
        // Set on this early exit so that a caller looking only at count sees no data; the buffer
        // is left untouched.
        count = 0;
        return false;
    }
    return m_pCommonFunc->ReceiveCmdTimed(link->GetPortHandle(), reinterpret_cast<char*>(buffer), size, count);
}

bool CSetupCSDCrlConnect::GetCSQ(int& csq) const {
    // Accepts 0 to 31 and leaves csq unchanged otherwise: 17 is returned, while -1 or 99, the GSM
    // code for an unknown signal, gives false.
    if (m_csq < 0 || m_csq > 31) return false;
    csq = m_csq;
    return true;
}

// Needs a started link. The port is closed before the power goes off and opened again only after
// the settling time; the new handle then goes to m_hPort and to the engine.
bool CSetupCSDCrlConnect::ResetDevice() {
    CPeripheryDevice* link = HeldLink("CSetupCSDCrlConnect::ResetDevice");
    if (!link) return false;
    link->ClosePort();
    CControllerPower power;
    power.PowerCycleHC();
    plat::Sleep(kResetSettleMs);
    // The host's handle stayed open: the link takes it up again instead of opening the port twice.
    if (Valid(m_hHostPort)) link->SetPortHandle(m_hHostPort);
    if (!link->OpenPortIfNeeded(m_masterCom)) {
        LOGMESSAGE(2, "CSetupCSDCrlConnect::ResetDevice: m_pDevice->OpenPortIfNeeded failed");
        return false;
    }
    m_hPort = link->GetPortHandle();
    // The reset may come from the script now running; without the new handle the engine would go
    // on using the one from before the reset.
    if (pScript) pScript->SetPort(m_hPort);
    return true;
}

int CSetupCSDCrlConnect::SyncronousReset() { return ResetDevice() ? 1 : 0; }

// Needs no started link, and returns 1 whatever the power call does, so a script gets no failure
// from here.
int CSetupCSDCrlConnect::PowerOn() {
    CControllerPower power;
    power.SetModemPower(true);
    return 1;
}

int CSetupCSDCrlConnect::PowerOff() {
    CControllerPower power;
    power.SetModemPower(false);
    return 1;
}
