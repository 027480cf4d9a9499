// The process-wide transfer record: the parameters of the one file transfer that may run at a time,
// handed from CIEDevice to its worker thread, and the events that order the start and the end.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "periphery/link/PeripheryTypes.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "qivutils/QivString.h"

class CStatusThread;

namespace periphery_transfer {

/// Where the UDP end of a transfer listens and where its first datagrams go. Read from the
/// platform settings "transfer.udp.port" (default 5000), "transfer.udp.bind" (default any address),
/// "transfer.udp.peer" (ADDR[:PORT], default the limited broadcast address on the own port) and
/// "transfer.udp.retransmit_ms" (default 1000: an unanswered packet is sent again after this).
struct NetSettings {
    qiv_platform::SockAddrIn bind{qiv_platform::kAnyAddress, 5000};
    qiv_platform::SockAddrIn firstPeer{qiv_platform::kBroadcastAddress, 5000};
    std::uint32_t retransmitMs = 1000;
};
/// The settings in force. False with a reason (the setting and its text) when one of them is
/// malformed; a retransmission time below 10 ms counts as malformed.
bool ReadNetSettings(NetSettings& settings, std::string& reason);

/// The parameters and state of the one transfer (see the top of this file).
struct TransferRecord {
    // Set by CIEDevice before the worker starts; read by the worker.
    HANDLE hPort = INVALID_HANDLE_VALUE;
    int bImport = 1;
    qiv_text::CQivStringW path;
    qiv_text::CQivStringW name;
    /// Set by the status dialog's Cancel; cleared by CIEDevice and after each transfer.
    std::atomic<std::int32_t> bAbort{0};
    bool bUdp = false;
    qiv_platform::SOCKET socket = qiv_platform::INVALID_SOCKET;
    /// Where datagrams go until the peer is known.
    qiv_platform::SockAddrIn peer;
    /// The socket's own address and this host's addresses (to recognise its own datagrams).
    qiv_platform::SockAddrIn local;
    std::vector<std::uint32_t> localAddresses;
    std::uint32_t retransmitMs = 1000;
    /// Set by the worker once it can take the start message, and once the transfer is over.
    qiv_platform::Event startedEvent{true, false};
    qiv_platform::Event doneEvent{true, false};

    /// True while a ToFromDevice call runs.
    std::atomic<bool> running{false};
    /// Outcome of the last transfer: true when the file went completely ("Final").
    std::atomic<bool> lastSucceeded{false};
    /// Full path of the last file received completely.
    qiv_text::CQivStringW lastReceivedPath;

    /// The status thread whose dialog is shown (for PressTransferCancel), under statusMutex.
    std::mutex statusMutex;
    CStatusThread* statusThread = nullptr;
};

/// The record.
TransferRecord& Record();
/// Clears the record's parameters and flags (tests; never while a transfer runs).
void ResetRecord();

/// Presses Cancel on the status dialog of the running transfer, as the user would. False when no
/// transfer's status dialog is shown (yet).
bool PressTransferCancel();

}  // namespace periphery_transfer
