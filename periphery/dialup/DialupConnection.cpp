// The process-wide dial-up connection: hanging up, the Connection Manager request, the port test.
#include "periphery/dialup/DialupConnection.h"

#include "periphery/dialup/ModemDiscovery.h"
#include "platform/Clock.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// Clears the structure and sets dwSize before the call, since the platform reads the size to learn
// the layout. The returned code says whether the handle is known; the fields of status mean
// something only with ERROR_SUCCESS.
plat::DWORD RasStatus(plat::HRASCONN connection, plat::RasConnStatus& status) {
    status = plat::RasConnStatus{};
    status.dwSize = sizeof status;
    return plat::RasGetConnectStatus(connection, &status);
}

// The cast checks nothing, so F must match the signature behind the ordinal. A null export stays
// null, and callers test for it before calling.
template <class F>
F CellularCore(int ordinal) {
    return reinterpret_cast<F>(plat::CellularCoreExport(ordinal));
}

}  // namespace

CDialupConnection& CDialupConnection::Instance() {
    static CDialupConnection connection;
    return connection;
}

CDialupConnection::CDialupConnection() : m_pProvisionManager(std::make_unique<CConnProvisionManager>()) {}

// With noWait the call returns while the platform may still be hanging up; otherwise it polls
// until the handle turns invalid or kHangupLimitMs has passed.
int CDialupConnection::Hangup(bool noWait) {
    if (plat::IsKVD1()) {
        ReleaseCmConnection();
        return 1;
    }
    plat::RasConnStatus status;
    if (RasStatus(m_hRasConn, status) != plat::ERROR_INVALID_HANDLE) {
        plat::RasHangUp(m_hRasConn);
        if (!noWait) {
            // The platform hangs up on its own time; asked again until it says the handle is gone.
            const std::uint32_t start = plat::GetTickCount();
            // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32 ms.
            while (RasStatus(m_hRasConn, status) != plat::ERROR_INVALID_HANDLE &&
                   plat::GetTickCount() - start < kHangupLimitMs)
                plat::Sleep(kHangupPollMs);
        }
    }
    m_hRasConn = nullptr;
    return 1;
}

// For callers without a modem list: a fresh one is gathered on every call.
int CDialupConnection::HangupIfPortConflict(PORT_TYPE port, bool noWait) {
    ModemList modems;
    CModemDiscovery::GetModemInfo(modems);
    return HangupIfPortConflict(port, noWait, modems);
}

int CDialupConnection::HangupIfPortConflict(PORT_TYPE port, bool noWait, const ModemList& modems) {
    plat::RasConnStatus status;
    if (RasStatus(m_hRasConn, status) != plat::ERROR_SUCCESS) return 1;
    const CStringW device = CStringW::FromUtf16(plat::UnitsText(status.szDeviceName, plat::kRasDeviceNameUnits));
    int named = 0;
    // The parse result is tested first, so a name without a port number cannot match through the
    // initial 0. Such names are looked up in the list below, where name and port must both agree.
    if (CModemDiscovery::GetPortNumFromStr(device, named) && named == port) return Hangup(noWait);
    for (int i = 0; i < modems.GetSize(); ++i)
        if (modems[i].name == device && modems[i].port == port) return Hangup(noWait);
    return 1;
}

int CDialupConnection::IsConnected() {
    if (plat::IsKVD1()) return IsCmConnectionUp() ? 1 : 0;
    plat::RasConnStatus status;
    // The status call also succeeds while dialling is still under way, so the state is compared as
    // well.
    return RasStatus(m_hRasConn, status) == plat::ERROR_SUCCESS && status.rasconnstate == plat::RASCS_Connected ? 1 : 0;
}

bool CDialupConnection::RequestCmConnection(HWND notifyWnd) {
    // The member holds one handle; overwriting it unreleased would leave the earlier request open
    // with nothing to release it by.
    ReleaseCmConnection();
    m_hCmNotifyWnd = notifyWnd;
    auto establish = CellularCore<plat::ConnMgrEstablishFunction>(plat::kConnMgrEstablishOrdinal);
    if (!establish) {
        LOGMESSAGE(2, "CDialupConnection::RequestCmConnection: the connection manager is missing");
        return false;
    }
    plat::ConnMgrConnectionInfo info{};
    info.cbSize = sizeof info;
    info.dwParams = plat::CONNMGR_PARAM_GUIDDESTNET;
    info.dwFlags = 0;
    info.dwPriority = plat::CONNMGR_PRIORITY_USERINTERACTIVE;
    info.bExclusive = 0;
    info.bDisabled = 0;
    info.guidDestNet = plat::kInternetDestination;
    info.hWnd = m_hCmNotifyWnd;
    info.uMsg = 0;
    info.lParam = 0;
    plat::HCONNMGRCONN connection = nullptr;
    // A negative result is a failure; the handle goes to a local first, so the member stays null
    // after a refusal.
    if (establish(&info, &connection) < 0) {
        LOGMESSAGE(2, "CDialupConnection::RequestCmConnection: the connection manager refused the request");
        return false;
    }
    m_hCmConnection = connection;
    return true;
}

// On false, status must not be used: there is no request, the export is absent or the read failed.
bool CDialupConnection::CmConnectionStatus(plat::DWORD& status) {
    if (!m_hCmConnection) return false;
    auto read = CellularCore<plat::ConnMgrStatusFunction>(plat::kConnMgrStatusOrdinal);
    return read && read(m_hCmConnection, &status) >= 0;
}

bool CDialupConnection::IsCmConnectionUp() {
    plat::DWORD status = 0;
    return CmConnectionStatus(status) && status == plat::CONNMGR_STATUS_CONNECTED;
}

void CDialupConnection::ReleaseCmConnection() {
    if (m_hCmConnection) {
        if (auto release = CellularCore<plat::ConnMgrReleaseFunction>(plat::kConnMgrReleaseOrdinal))
            release(m_hCmConnection, 0);
    }
    m_hCmConnection = nullptr;
}

// Only forgets the handles; nothing is hung up or released here. Replacing the provision manager
// destroys the old one, so a reference obtained from its Tapi() is no longer valid.
void CDialupConnection::Reset() {
    m_hRasConn = nullptr;
    m_hCmConnection = nullptr;
    m_hCmNotifyWnd = nullptr;
    m_pProvisionManager = std::make_unique<CConnProvisionManager>();
}
