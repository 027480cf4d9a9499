#include "periphery/daisy/PeripheryDevice.h"

#include "periphery/daisy/SetupDevice.h"
#include "platform/Serial.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;

namespace {

const char kOpeningDaisyChain[] = "Opening Daisy Chain";
const char kDaisyChainOpened[] = "Daisy Chain Opened";
const char kFailedToOpenDaisyChain[] = "Failed To Open Daisy Chain";
const char kDaisyChainClosed[] = "Daisy Chain Closed";

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

bool IsReceiverPortCode(int language, int code) {
    switch (language) {
        case eLanguageVesk: return code >= qiv_df::PortA && code <= qiv_df::PortD;
        case eLanguageNovatel:
            return code == qiv_df::NovatelCOM1 || code == qiv_df::NovatelCOM2 || code == qiv_df::NovatelCOM3 ||
                   code == qiv_df::NovatelAUX;
        default: return false;
    }
}

CPeripheryDevice::CPeripheryDevice(EReceiverLanguage language) : m_pCommonFunc(CreateCommonFunc(language, nullptr)) {}

CPeripheryDevice::~CPeripheryDevice() {
    ClosePort();
    delete m_pDaisyMode;
    delete m_pCommonFunc;
}

int CPeripheryDevice::GetLanguage() const { return m_pCommonFunc ? m_pCommonFunc->GetReceiverLanguage() : -1; }

void CPeripheryDevice::SetNotifyWnd(HWND wnd) {
    if (m_pCommonFunc) m_pCommonFunc->SetNotifyWnd(wnd);
}

void CPeripheryDevice::SetComms(const CommSettings& master, const CommSettings& slave) {
    m_masterComm = master;
    m_slaveComm = slave;
}

void CPeripheryDevice::UseHandle(HANDLE port) {
    m_hPort = port;
    // The chain never keeps a handle its owner has closed or replaced.
    if (m_pDaisyMode) m_pDaisyMode->SetPortHandle(port);
}

bool CPeripheryDevice::OpenPortIfNeeded(const CommSettings& settings) {
    if (!m_pCommonFunc) return false;
    if (Valid(m_hPort) && settings.SameLine(m_masterComm)) return true;
    ClosePort();
    m_masterComm = settings;
    CSetupDevice::ClosePeripheryObjsForPort(static_cast<EReceiverLanguage>(GetLanguage()), settings.ComPort, m_eType);
    HANDLE port = m_pCommonFunc->InitPort(&m_masterComm, 0);
    m_pCommonFunc->SetOwnsPort(true);
    if (port == INVALID_HANDLE_VALUE) {
        LOGMESSAGE(1, "CPeripheryDevice::OpenPort: failed");
        UseHandle(INVALID_HANDLE_VALUE);
        return false;
    }
    UseHandle(port);
    return true;
}

void CPeripheryDevice::ClosePort() {
    if (m_pCommonFunc && m_pCommonFunc->OwnsPort() && Valid(m_hPort)) m_pCommonFunc->ClosePort(m_hPort);
    UseHandle(INVALID_HANDLE_VALUE);
}

void CPeripheryDevice::SetPortHandle(HANDLE port) {
    if (!m_pCommonFunc) return;
    if (m_pCommonFunc->OwnsPort()) ClosePort();
    UseHandle(port);
    m_pCommonFunc->SetOwnsPort(false);
}

void CPeripheryDevice::SendStatus(const char* text) {
    HWND wnd = m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr;
    if (!wnd) return;
    // The window owns the copy and deletes it.
    auto* copy = new CStringW(Xlate(CStringW(text)));
    plat::SendMessage(wnd, UM_STATUS_TEXT, 1, reinterpret_cast<std::intptr_t>(copy));
}

bool CPeripheryDevice::OpenDaisyChain() {
    if (!m_bDaisyNeeded) return true;
    if (!m_pCommonFunc) return false;
    const int language = GetLanguage();

    // A port code of the other language (or none at all) would put a wrong port name into the
    // receiver commands: refused before anything is sent.
    if (!IsReceiverPortCode(language, m_slaveComm.ComPort)) {
        LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: no receiver port for code %d", m_slaveComm.ComPort);
        SendStatus(kOpeningDaisyChain);
        SendStatus(kFailedToOpenDaisyChain);
        return false;
    }

    if (!m_pDaisyMode) {
        m_pDaisyMode = CDaisyMode::CreateNew(static_cast<EReceiverLanguage>(language), m_hPort, 1);
        if (!m_pDaisyMode) {
            LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: 'm_pDaisyMode' is failed");
            return false;
        }
    }
    m_pDaisyMode->SetPortHandle(m_hPort);

    bool ok;
    if (m_pDaisyMode->IsDaisyChainOpen()) {
        // A chain this device left open: ending only the controller's side would leave the object
        // marked open, and the open below would report success without a pass-through. The earlier
        // chain is closed (its first step ends the pass-through) and the receiver restored.
        m_pDaisyMode->CloseDaisyMode(1, 0);
        if (m_pDaisyMode->IsDaisyChainOpen()) {
            // Its slave port could not be set back to the mode it had: start from what it is now.
            delete m_pDaisyMode;
            m_pDaisyMode = CDaisyMode::CreateNew(static_cast<EReceiverLanguage>(language), m_hPort, 1);
            if (!m_pDaisyMode) {
                LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: 'm_pDaisyMode' is failed");
                return false;
            }
        }
        ok = true;
    } else {
        ok = m_pDaisyMode->QuitMasterToCmdMode() != 0;
        if (!ok) LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: QuitToCmdMode failed");
    }
    if (ok) {
        ok = m_pCommonFunc->TestReceiver(m_hPort);
        if (!ok) LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: TestReceiver failed");
    }
    if (ok) {
        ok = m_pCommonFunc->GetMasterPort(m_hPort, m_strMasterName);
        if (!ok) LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: GetMasterPort failed");
    }
    if (ok) {
        ok = m_pCommonFunc->SetPowerState(m_hPort, 1, true, true, true);
        if (!ok) LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: SetPowerOnSlots failed");
    }
    SendStatus(kOpeningDaisyChain);

    m_pCommonFunc->ConvertPorts(m_slaveComm.ComPort, m_strSlaveName);
    m_pCommonFunc->SetReplyTerminator(13);
    if (ok) {
        ok = m_pDaisyMode->OpenDaisyMode(m_strMasterName, 1, m_strSlaveName, m_slaveComm.BaudRate, 0) != 0;
        if (!ok) {
            LOGMESSAGE(1, "CPeripheryDevice::OpenDaisyChain: OpenDaisyMode failed");
            m_pDaisyMode->CloseDaisyMode(1, 0);
        }
    }
    SendStatus(ok ? kDaisyChainOpened : kFailedToOpenDaisyChain);
    return ok;
}

void CPeripheryDevice::CloseDaisyChain() {
    if (m_bDaisyNeeded && m_pDaisyMode) {
        m_pDaisyMode->SetPortHandle(m_hPort);
        m_pDaisyMode->CloseDaisyMode(1, 0);
    }
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    SendStatus(kDaisyChainClosed);
}

void CPeripheryDevice::ReleaseAtUnload() {
    // No commands and no break on the line: only the handle goes back to the platform.
    if (m_pCommonFunc && m_pCommonFunc->OwnsPort() && Valid(m_hPort)) plat::CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    delete m_pCommonFunc;
    m_pCommonFunc = nullptr;
}
