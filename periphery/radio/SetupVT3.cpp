// CSetupVT3: the registry's VT3 link and the raw receive on it.
#include "periphery/radio/SetupVT3.h"

#include "periphery/daisy/PeripheryDevice.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;

namespace {
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
}  // namespace

// A null port is stored as INVALID_HANDLE_VALUE, so StartRegistryLink sees a single value for "no
// handle to adopt".
CSetupVT3::CSetupVT3(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom, bool,
                     HANDLE port, HWND window)
    : CSetupDevice(language, window),
      m_masterCom(masterCom),
      m_slaveCom(slaveCom),
      m_hPort(Valid(port) ? port : INVALID_HANDLE_VALUE) {}

// The host's handle is passed on only while the original has not started. The copy's own started
// flag keeps its default of false, so it must start before it can receive.
CSetupVT3::CSetupVT3(const CSetupVT3& o)
    : CSetupDevice(o),
      m_masterCom(o.m_masterCom),
      m_slaveCom(o.m_slaveCom),
      m_hPort(o.m_bStarted ? INVALID_HANDLE_VALUE : o.m_hPort) {}

CSetupVT3& CSetupVT3::operator=(const CSetupVT3& o) {
    if (this == &o) return *this;
    CSetupDevice::operator=(o);
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    // A link this object had started is merely forgotten, since the registry keeps it.
    m_bStarted = false;
    m_hPort = o.m_bStarted ? INVALID_HANDLE_VALUE : o.m_hPort;
    return *this;
}

int CSetupVT3::StartVT3Communication() {
    if (!StartRegistryLink({.type = ePeripheryVT3,
                            .master = m_masterCom,
                            .adopt = m_hPort,
                            .caller = "CSetupVT3::StartVT3Communication"}))
        return 0;
    m_bStarted = true;
    return 1;
}

// The host's handle is dropped too, so a later start has none to adopt.
void CSetupVT3::StopVT3Communication() {
    m_bStarted = false;
    m_hPort = INVALID_HANDLE_VALUE;
}

int CSetupVT3::ReceiveCmdFromVT3(unsigned char* buffer, int size, int& count) {
    // Looking the link up at each call avoids holding a pointer to one the host has deleted; a
    // null result then takes the failure path, with count set to 0.
    CPeripheryDevice* link = m_bStarted ? CSetupDevice::GetPeripheryObj(ePeripheryVT3, m_eLanguage) : nullptr;
    if (!link || !m_pCommonFunc) {
        LOGMESSAGE(2, "CSetupVT3::ReceiveCmdFromVT3: m_pDevice failed");
        count = 0;
        return 0;
    }
    return m_pCommonFunc->ReceiveCmdTimed(link->GetPortHandle(), reinterpret_cast<char*>(buffer), size, count) ? 1 : 0;
}
