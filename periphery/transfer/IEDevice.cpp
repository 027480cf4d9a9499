/*
 * Runs one file transfer from the host's side: it prepares a transport, hands it to a worker
 * thread through the shared transfer record and blocks until that worker has stopped. ToFromDevice
 * first claims the record's running flag, then the serial or the network preparation fills in the
 * record, and only then is the worker created, because it takes its transport from there. The
 * serial handle belongs to the CIEDevice object and stays open between calls. The socket belongs
 * to the record: it is closed here when preparation or thread start fails, and otherwise by the
 * worker's destructor.
 */
#include "periphery/transfer/IEDevice.h"

#include <memory>

#include "periphery/transfer/CalcThread.h"
#include "periphery/transfer/StatusThread.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferLink.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/ScopedTimeouts.h"
#include "platform/Socket.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
using namespace periphery_transfer;
namespace plat = qiv_platform;

// The port is not opened here; m_hPort stays INVALID_HANDLE_VALUE until the first serial transfer
// needs it.
CIEDevice::CIEDevice(qiv_df::ECommPort port, int bImport, const CStringW& path, const CStringW& name)
    : m_path(path), m_name(name), m_bImport(bImport), m_port(port) {
    m_pCommonFunc = CreateCommonFunc(eLanguageVesk, nullptr);
    m_pCommonFunc->InitCRC();
    m_pCommonFunc->SetQuietEmptyRead(true);
    // A transfer still running keeps its own abort flag.
    if (!Record().running) plat::InterlockedExchange(Record().bAbort, 0);
}

// The port is closed through the link object, so the delete has to come second. The handle is
// still INVALID_HANDLE_VALUE if no serial transfer opened it.
CIEDevice::~CIEDevice() {
    m_pCommonFunc->ClosePort(m_hPort);
    delete m_pCommonFunc;
}

// Copies the request into the record for the worker to read. Either a path or a name is enough; 0
// comes back only when both are empty, and by then the record has been overwritten already.
int CIEDevice::SetInitialInfo() {
    TransferRecord& r = Record();
    r.hPort = m_hPort;
    r.bImport = m_bImport;
    r.path = m_path;
    r.name = m_name;
    return m_path.IsEmpty() && m_name.IsEmpty() ? 0 : 1;
}

int CIEDevice::ToFromDeviceThroughPort() {
    // A port opened by an earlier call is used again, so line settings changed after that first
    // opening do not reach it.
    if (m_hPort == INVALID_HANDLE_VALUE) m_hPort = m_pCommonFunc->InitPort(&m_comm, m_port);
    if (m_hPort == INVALID_HANDLE_VALUE) {
        LOGMESSAGE(1, "ToFromDevice: ComPort handle is invalid");
        return 0;
    }
    {
        // Old input goes: what is queued now, up to 1023 bytes, without waiting for more (a wait
        // under the port's own time-outs costs 1.3 s on an idle line, and on a line where a peer
        // keeps asking for the connection it never ends).
        auto queuedOnly = plat::ScopedTimeouts::QueuedOnly(m_hPort);
        char buffer[1024];
        // If the queued-only time-outs could not be set, the read is not tried at all, since it
        // would wait under the port's own ones.
        if (!queuedOnly.Applied() || !m_pCommonFunc->ReceiveCmd(m_hPort, buffer, 1024)) {
            LOGMESSAGE(1, "ToFromDevice: ReceiveCmd failed");
            return 0;
        }
    }
    Record().bUdp = false;
    if (!SetInitialInfo()) {
        LOGMESSAGE(1, "ToFromDevice: SetInitialInfo failed");
        return 0;
    }
    return 1;
}

// Needs a WSAStartup that succeeded, because WSACleanup here is its counterpart; the returns
// before that point therefore skip this call. Resetting the handle and bUdp keeps the record from
// naming a closed socket.
void CIEDevice::CloseNet() {
    TransferRecord& r = Record();
    if (r.socket != plat::INVALID_SOCKET) plat::CloseSocket(r.socket);
    r.socket = plat::INVALID_SOCKET;
    r.bUdp = false;
    plat::WSACleanup();
}

int CIEDevice::ToFromDeviceThroughNet() {
    TransferRecord& r = Record();
    // Stays false until every step below has succeeded, so a failed preparation never leaves the
    // record claiming a UDP transport.
    r.bUdp = false;
    if (!SetInitialInfo()) {
        LOGMESSAGE(1, "ToFromDeviceThroughNet: SetInitialInfo failed");
        return 0;
    }
    NetSettings settings;
    std::string reason;
    if (!ReadNetSettings(settings, reason)) {
        LOGMESSAGE(1, "ToFromDeviceThroughNet: bad network setting %s", reason.c_str());
        m_pCommonFunc->ShowError(plat::ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (plat::WSAStartup(0x0101) != 0) {
        m_pCommonFunc->ShowError(plat::GetLastError());
        LOGMESSAGE(1, "ToFromDeviceThroughNet: WSAStartup failed");
        return 0;
    }
    r.socket = plat::OpenUdpSocket();
    if (r.socket == plat::INVALID_SOCKET) {
        m_pCommonFunc->ShowError(plat::GetLastError());
        LOGMESSAGE(1, "ToFromDeviceThroughNet: socket failed");
        CloseNet();
        return 0;
    }
    if (plat::BindSocket(r.socket, settings.bind) != 0) {
        // Saved at once, because the calls that build the message could change the last error.
        const plat::DWORD error = plat::GetLastError();
        ShowErrorNaming(error, "UDP port " + std::to_string(settings.bind.port) + " on " + plat::FormatIPv4(settings.bind.address));
        LOGMESSAGE(1, "ToFromDeviceThroughNet: bind failed");
        CloseNet();
        return 0;
    }
    if (plat::SetSocketNonBlocking(r.socket, true) != 0) {
        m_pCommonFunc->ShowError(plat::GetLastError());
        LOGMESSAGE(1, "ToFromDeviceThroughNet: ioctlsocket failed");
        CloseNet();
        return 0;
    }
    if (plat::SetSocketBroadcast(r.socket, true) != 0) {
        m_pCommonFunc->ShowError(plat::GetLastError());
        LOGMESSAGE(1, "ToFromDeviceThroughNet: setsockopt failed");
        CloseNet();
        return 0;
    }
    // Asks for the address really bound, which differs from the requested one when, for example,
    // port 0 lets the system choose. If the query fails, the requested address stands in.
    if (!plat::GetSocketName(r.socket, r.local)) r.local = settings.bind;
    r.localAddresses = plat::LocalAddresses();
    r.peer = settings.firstPeer;
    r.retransmitMs = settings.retransmitMs;
    r.bUdp = true;
    return 1;
}

int CIEDevice::ToFromDevice() {
    TransferRecord& r = Record();
    // The exchange returns the old value, so of two callers arriving together exactly one sees
    // false and goes on.
    if (r.running.exchange(true)) {
        LOGMESSAGE(1, "ToFromDevice: another transfer is running");
        return 0;
    }
    // Clears the flag on every return below. It is declared after the check, so a refused call
    // cannot release the running transfer's claim, and before the worker, so the worker is
    // destroyed first.
    struct Running {
        TransferRecord& r;
        ~Running() { r.running = false; }
    } running{r};

    // Results are emptied before preparation, so a transfer that fails early does not show the
    // previous one's success or path.
    m_bLastSucceeded = false;
    m_lastReceivedPath.Empty();
    r.lastSucceeded = false;
    r.lastReceivedPath.Empty();
    const bool net = m_port == qiv_df::PortNetwork;
    if (!(net ? ToFromDeviceThroughNet() : ToFromDeviceThroughPort())) return 0;

    // Both events are reset before the thread exists. A later reset could wipe out the start
    // signal, and one left set by the last transfer would end the waits too soon.
    r.startedEvent.Reset();
    r.doneEvent.Reset();
    auto worker = std::make_unique<CCalcThread>(m_pCommonFunc->GetReceiverLanguage());
    if (!worker->CreateThread()) {
        LOGMESSAGE(1, "ToFromDevice: the transfer thread could not be started");
        if (net) CloseNet();
        return 0;
    }
    // Every wait also ends when the thread it waits for has gone, so a thread that failed cannot
    // hold the host for ever.
    if (worker->WaitForEventOrEnd(r.startedEvent)) {
        if (worker->PostThreadMessage(UM_START_TRANSFER, 0, 0)) {
            worker->WaitForEventOrEnd(r.doneEvent);
            // The done event can come before the status thread has taken the closing text from its
            // queue, so this waits for the finished flag as well. It gives up when the status
            // thread is absent, ended or not started, since nobody would then set the flag; the 20
            // ms limit makes these checks repeat.
            while (!worker->IsFinished() && !worker->HasEnded()) {
                CStatusThread* status = worker->m_pStatusThread;
                if (!status || status->HasEnded() || !status->IsStarted()) break;
                worker->FinishedEvent().Wait(20);
            }
        }
    }
    // Reached on the failure paths too. The outcome is a plain bool written by the worker, so it
    // is read only after the join.
    worker->StopAndJoin();
    m_bLastSucceeded = worker->Succeeded();
    if (m_bLastSucceeded && m_bImport) m_lastReceivedPath = r.lastReceivedPath;
    worker.reset();
    // Comes after the worker and its status thread are gone, so a late Cancel cannot leave the
    // abort flag set for the next transfer.
    plat::InterlockedExchange(r.bAbort, 0);
    return 1;
}
