// CSetupCloseAll: reaching the receiver, stopping its firmware on the device's port, and the
// hang-up through the pass-through with the fixed script.
#include "periphery/script/SetupCloseAll.h"

#include <new>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/script/CommandsEx.h"
#include "qivutils/Logging.h"
#include "qivutils/Paths.h"

using qiv_logging::LOGMESSAGE;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// Where the device is without a radio record: receiver port C at 38400 (Vesk), AUX at 9600 (Novatel).
constexpr char kVeskDefaultPort[] = "c";
constexpr std::uint32_t kVeskDefaultBaud = 38400;
constexpr char kNovatelDefaultPort[] = "AUX";
constexpr std::uint32_t kNovatelDefaultBaud = 9600;

// Null counts as no port as well, so a host may pass either value when it has opened nothing.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

// The radio record is kept as a plain pointer and its Port is read again in SetCloseAllCommand, so
// it must outlive this object and its copies. Without a command object the body ends early, and
// SetCloseAllCommand then returns 0.
CSetupCloseAll::CSetupCloseAll(EReceiverLanguage language, const CommSettings& masterCom, RadioParameters* radio,
                               HANDLE port)
    : CSetupDevice(language, nullptr),
      m_hPort(port),
      m_hHostPort(Valid(port) ? port : INVALID_HANDLE_VALUE),
      m_masterCom(masterCom),
      m_pRadio(radio) {
    if (!m_pCommonFunc) return;
    // A handle from the host is not owned, so ClosePort in the destructor treats it differently
    // from a port opened here.
    m_pCommonFunc->SetOwnsPort(!Valid(port));
    if (!radio) {
        const bool novatel = language == eLanguageNovatel;
        m_cSlavePort = novatel ? kNovatelDefaultPort : kVeskDefaultPort;
        m_slaveBaud = novatel ? kNovatelDefaultBaud : kVeskDefaultBaud;
    } else {
        m_pCommonFunc->ConvertPorts(radio->Port, m_cSlavePort);
        m_slaveBaud = radio->BaudRate;
    }
    // Asked at once on a handle the host passed in; the answers are not used (an invalid handle
    // sends nothing). The rate is only asked for a master port the receiver named.
    if (m_pCommonFunc->GetMasterPort(port, m_masterPort)) {
        unsigned long rate = 0;
        m_pCommonFunc->GetPortRate(port, m_masterPort, rate);
    }
    m_pCommonFunc->SetReplyTerminator(13);
}

CSetupCloseAll::~CSetupCloseAll() {
    // The pass-through object is a member and is destroyed after this body, when the port has
    // already been closed.
    if (m_pCommonFunc) m_pCommonFunc->ClosePort(m_hPort);
}

void CSetupCloseAll::CopySettings(const CSetupCloseAll& o) {
    m_hHostPort = o.m_hHostPort;
    // The copy starts from the host's handle, not from o.m_hPort, which may be a port the other
    // object opened itself and will close. Such a copy has no valid handle and opens its own port
    // on its first SetCloseAllCommand.
    m_hPort = o.m_hHostPort;
    m_cSlavePort = o.m_cSlavePort;
    m_masterPort = o.m_masterPort;
    m_masterCom = o.m_masterCom;
    m_pRadio = o.m_pRadio;
    m_slaveBaud = o.m_slaveBaud;
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(!Valid(m_hHostPort));
}

CSetupCloseAll::CSetupCloseAll(const CSetupCloseAll& o) : CSetupDevice(o) { CopySettings(o); }

CSetupCloseAll& CSetupCloseAll::operator=(const CSetupCloseAll& o) {
    if (this == &o) return *this;
    // The port has to be closed before the base assignment and CopySettings overwrite the command
    // object's state and the handle, or the old port could no longer be reached.
    if (m_pCommonFunc) m_pCommonFunc->ClosePort(m_hPort);
    m_pDaisyMode.reset();
    CSetupDevice::operator=(o);
    CopySettings(o);
    return *this;
}

// Each step up to the port comparison must succeed, because the later ones need a receiver that
// answers and two different port names. The firmware stop and the hang-up after it only log their
// failures.
int CSetupCloseAll::SetCloseAllCommand() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return 0;
    }
    // A port code that names no port of the receiver would put a wrong name into its commands.
    if (m_pRadio && !IsReceiverPortCode(m_eLanguage, m_pRadio->Port)) {
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: no receiver port for code %d", m_pRadio->Port);
        return 0;
    }
    if (!Valid(m_hPort)) {
        // A port opened here stays in m_hPort, so a second call takes the InitOpenPort branch
        // instead of opening it again. After a failed open the handle is still invalid, and the
        // next call tries afresh.
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
        m_pCommonFunc->SetOwnsPort(true);
    } else if (!m_pCommonFunc->InitOpenPort(m_hPort, &m_masterCom)) {
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: InitOpenPort failed");
        return 0;
    }
    if (!Valid(m_hPort)) return 0;
    if (!m_pCommonFunc->TestReceiver(m_hPort)) {
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: TestReceiver failed");
        return 0;
    }
    if (!m_pCommonFunc->GetMasterPort(m_hPort, m_masterPort)) {
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: GetMasterPort failed");
        return 0;
    }
    // The pass-through cannot join the controller's own port to itself. Case is ignored, so the
    // default "c" also matches a receiver that answers "C".
    if (m_cSlavePort.CompareNoCase(m_masterPort) == 0) {
        LOGMESSAGE(1, "CSetupCloseAll::OpenDaisyMode: invalid m_cSlavePort");
        return 0;
    }
    // This has to come before the pass-through, while what is sent on the link still reaches the
    // receiver's command interpreter and not the device.
    if (!m_pCommonFunc->TurnNtripGsmOff(m_hPort, m_cSlavePort))
        LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: HangupFirmware failed");
    if (!HangupDaisyMode()) LOGMESSAGE(1, "CSetupCloseAll::SetCloseAllCommand: HangupDaisyMode failed");
    return 1;
}

int CSetupCloseAll::HangupDaisyMode() {
    m_pDaisyMode.reset(CDaisyMode::CreateNew(m_pCommonFunc->GetReceiverLanguage(), m_hPort, 1));
    if (!m_pDaisyMode) {
        LOGMESSAGE(1, "CSetupCloseAll::SetDaisyMode: 'm_pDaisyMode' is failed");
        return 0;
    }
    m_pCommonFunc->SetReplyTerminator(13);
    // From here on every way out calls CloseDaisyMode, even when the opening itself failed.
    if (!m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, m_cSlavePort, m_slaveBaud, 0)) {
        LOGMESSAGE(1, "CSetupCloseAll::SetDaisyMode: OpenDaisyMode failed");
        m_pDaisyMode->CloseDaisyMode(1, 0);
        return 0;
    }
    std::unique_ptr<CCommandsEx> engine(
        new (std::nothrow) CCommandsEx(m_pCommonFunc->GetReceiverLanguage(), m_hPort, m_pCommonFunc->GetNotifyWnd()));
    if (!engine || !engine->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupCloseAll::SetAttachedDeviceCode: 'pScript' is failed");
        m_pDaisyMode->CloseDaisyMode(1, 0);
        return 0;
    }
    engine->SetDevicePortName(m_cSlavePort);
    engine->SetDefaultBaud(m_slaveBaud);
    // The engine only borrows the pass-through object, which stays in m_pDaisyMode and outlives
    // the engine.
    engine->SetDaisyMode(m_pDaisyMode.get());
    const CStringW path = AppStrPaths::JoinDevicePath(AppStrPaths::GetCustomDevicesPath(), CStringW(kScriptName));
    // A failed script is remembered instead of returned at once, so that the pass-through is still
    // closed below.
    int result = 1;
    if (!engine->LoadMapFile(path)) {
        LOGMESSAGE(1, "CSetupCloseAll::LoadMapFile: Setup GSM failed");
        result = 0;
    }
    // The device's port keeps the rate the pass-through gave it.
    m_pDaisyMode->CloseDaisyMode(0, 0);
    engine.reset();
    return result;
}
