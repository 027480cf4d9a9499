// The controller's dial-up connection, one for the whole process: the remote access connection
// handle, the Connection Manager connection (with the window given with its request), and the
// provisioning manager of KVD1 controllers. Every user shares it: each CSetupDialup, and the
// periphery registry, which hangs the connection up when the host closes its shared links or another
// link needs the connection's port. Everything that hangs up lives here, below the daisy chain, so
// that the registry's close functions and CSetupDialup run the same code.
//
// No lock guards it: dialling and hanging up are done from one thread at a time.
#pragma once
#include <memory>

#include "periphery/dialup/ConnProvisionManager.h"
#include "periphery/dialup/ModemPortInfo.h"
#include "periphery/link/PeripheryTypes.h"
#include "platform/ConnectionManager.h"
#include "platform/RemoteAccess.h"

class CDialupConnection {
public:
    /// The process-wide connection state (made at first use, gone at unload).
    static CDialupConnection& Instance();

    /// The remote access connection handle; RasDial writes it through RasConnectionOutput.
    qiv_platform::HRASCONN RasConnection() const { return m_hRasConn; }
    qiv_platform::HRASCONN* RasConnectionOutput() { return &m_hRasConn; }
    void SetRasConnection(qiv_platform::HRASCONN connection) { m_hRasConn = connection; }

    /// Asks the Connection Manager for the Internet destination on behalf of notifyWnd, after
    /// releasing any earlier connection. False when the request is refused (logged at level 2).
    bool RequestCmConnection(HWND notifyWnd);
    /// The Connection Manager status of the connection: true with status set when it could be read.
    bool CmConnectionStatus(qiv_platform::DWORD& status);
    /// True when the Connection Manager connection is up (status connected).
    bool IsCmConnectionUp();
    /// Releases the Connection Manager connection (nothing cached); the handle becomes null.
    void ReleaseCmConnection();
    /// The Connection Manager connection (null when none) and the window given with its request.
    qiv_platform::HCONNMGRCONN CmConnection() const { return m_hCmConnection; }
    HWND CmNotifyWnd() const { return m_hCmNotifyWnd; }

    /// The provisioning manager of KVD1 controllers.
    CConnProvisionManager& ProvisionManager() { return *m_pProvisionManager; }

    /// Ends the connection: on KVD1 controllers releases the Connection Manager connection; on the
    /// others hangs the remote access connection up (unless it is gone already) and, without noWait,
    /// waits until the platform says it is gone (10 ms between asks, 4 s at most), then forgets the
    /// handle. Always 1.
    int Hangup(bool noWait);
    /// What the registry calls for a port another link wants: the known modems are found afresh,
    /// as a dial-up setup made for the purpose would find them, then as below.
    int HangupIfPortConflict(PORT_TYPE port, bool noWait);
    /// Hangs the remote access connection up when it runs over controller port `port`: when its
    /// device name names that port, or when modems lists its device name on that port. 1 in every
    /// case.
    int HangupIfPortConflict(PORT_TYPE port, bool noWait, const ModemList& modems);
    /// 1 when the connection is up (remote access: connected; KVD1: Connection Manager connected).
    int IsConnected();
    /// True while a handle is held (a remote access connection or a Connection Manager connection).
    bool HasCall() const { return m_hRasConn != nullptr || m_hCmConnection != nullptr; }

    /// Forgets the handles without hanging up, and starts a new provisioning manager (tests, and
    /// the library's unload).
    void Reset();

    /// The pause between the status asks of a waiting hang-up, and how long it waits at most.
    static constexpr std::uint32_t kHangupPollMs = 10;
    static constexpr std::uint32_t kHangupLimitMs = 4000;

private:
    CDialupConnection();

    qiv_platform::HRASCONN m_hRasConn = nullptr;
    qiv_platform::HCONNMGRCONN m_hCmConnection = nullptr;
    HWND m_hCmNotifyWnd = nullptr;
    std::unique_ptr<CConnProvisionManager> m_pProvisionManager;
};
