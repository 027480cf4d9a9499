/*
 * Keeps the one transfer record of the process, reads the UDP settings that describe its
 * endpoints, and passes a cancel request to the status thread. The record is shared between
 * threads, so its status thread pointer is used only under statusMutex here.
 */
#include "periphery/transfer/TransferRecord.h"

#include "periphery/transfer/IEFileStatusDlg.h"
#include "periphery/transfer/StatusThread.h"
#include "platform/Settings.h"
#include "platform/UiThread.h"

namespace periphery_transfer {

namespace plat = qiv_platform;

bool ReadNetSettings(NetSettings& settings, std::string& reason) {
    // Filled locally and copied out at the end, so a malformed setting leaves the caller's
    // settings unchanged.
    NetSettings s;
    const std::string portText = plat::GetSetting("transfer.udp.port", "5000");
    unsigned long port = 0;
    // Five digits at most keep std::stoul from throwing; "70000" passes here and fails the range
    // test below.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (char c : portText) digits = digits && c >= '0' && c <= '9';
    if (digits) port = std::stoul(portText);
    if (!digits || port == 0 || port > 65535) {
        reason = "transfer.udp.port '" + portText + "'";
        return false;
    }
    s.bind.port = static_cast<std::uint16_t>(port);
    const std::string bindText = plat::GetSetting("transfer.udp.bind", "any");
    if (!plat::ParseIPv4(bindText, s.bind.address)) {
        reason = "transfer.udp.bind '" + bindText + "'";
        return false;
    }
    const std::string peerText = plat::GetSetting("transfer.udp.peer", "broadcast");
    // Takes the port parsed above as its default, so the port must be read first.
    if (!plat::ParseSockAddr(peerText, s.bind.port, s.firstPeer)) {
        reason = "transfer.udp.peer '" + peerText + "'";
        return false;
    }
    const std::string rtoText = plat::GetSetting("transfer.udp.retransmit_ms", "1000");
    unsigned long rto = 0;
    digits = !rtoText.empty() && rtoText.size() <= 6;
    for (char c : rtoText) digits = digits && c >= '0' && c <= '9';
    if (digits) rto = std::stoul(rtoText);
    if (!digits || rto < 10) {
        reason = "transfer.udp.retransmit_ms '" + rtoText + "'";
        return false;
    }
    s.retransmitMs = static_cast<std::uint32_t>(rto);
    settings = s;
    return true;
}

TransferRecord& Record() {
    static TransferRecord record;
    return record;
}

void ResetRecord() {
    // Reset field by field, as the mutex and atomics rule out assigning a fresh record. running
    // and statusThread keep their values, and the port and socket are forgotten, not closed.
    TransferRecord& r = Record();
    r.hPort = INVALID_HANDLE_VALUE;
    r.bImport = 1;
    r.path.Empty();
    r.name.Empty();
    r.bAbort = 0;
    r.bUdp = false;
    r.socket = plat::INVALID_SOCKET;
    r.peer = {};
    r.local = {};
    r.localAddresses.clear();
    r.retransmitMs = 1000;
    r.startedEvent.Reset();
    r.doneEvent.Reset();
    r.lastSucceeded = false;
    r.lastReceivedPath.Empty();
}

bool PressTransferCancel() {
    TransferRecord& r = Record();
    // Held across the post, so the pointer cannot be changed under this mutex between the test and
    // its use.
    std::lock_guard<std::mutex> lock(r.statusMutex);
    if (!r.statusThread) return false;
    return r.statusThread->PostThreadMessage(plat::WM_COMMAND, CIEFileStatusDlg::IDC_CANCEL, 0);
}

}  // namespace periphery_transfer
