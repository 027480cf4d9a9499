// The transport under the file-transfer protocol, private to the transfer: a small interface that
// the worker's protocol talks to, with one implementation on the serial port (the link object's
// transfer read and writes) and one on the UDP socket of the transfer record. The protocol never
// asks which one it has; the few points where a byte stream and datagrams differ are operations of
// their own, named by what the protocol needs (the connection request, the wait for its echo, the
// resend time of a packet, the check that nothing follows a lone ETX).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/CommonFunc.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

namespace periphery_transfer {

/// The transport the transfer protocol talks to (see the top of this file).
class TransferLink {
public:
    virtual ~TransferLink() = default;

    /// Sends one control byte (length 1) or one packet. False on an I/O error, or (UDP) once a
    /// cancel is seen while a send keeps failing.
    virtual bool Send(const char* data, int length) = 0;
    /// One receive of up to n bytes into buffer; count is what arrived (0: nothing; a datagram
    /// counts its whole length, so a wrong-sized packet is seen as such). Serial: the link's
    /// transfer read, which ends after its sixth empty read whatever waitMs says; UDP: one
    /// datagram from the peer within waitMs. False on an I/O error.
    virtual bool ReceiveOnce(char* buffer, int n, std::uint32_t waitMs, int& count) = 0;
    /// Discards the input queued now (before each packet: the protocol has no sequence numbers,
    /// so a late answer must not answer the next packet).
    virtual void Purge() = 0;
    /// Discards input until the line has been quiet for a moment, bounded in time (what is still
    /// coming of a refused packet).
    virtual void Drain() = 0;

    /// Before each connection request of the sender (serial: both queues cleared, the request
    /// logged).
    virtual void BeginConnect() = 0;
    /// After the connection request: the peer's echo within ms. Serial keeps the whole wait and
    /// then receives once; UDP returns with the first SOH that comes (or a CAN from the device the
    /// request was addressed to). count 0 when nothing usable came; false on an I/O error.
    virtual bool AwaitEcho(char* byte, std::uint32_t ms, int& count) = 0;
    /// The connection is made: from now on only the peer that made it is heard.
    virtual void Connected() = 0;
    /// How long a sent packet waits for its answer before it goes again (INFINITE: until an answer
    /// or a cancel comes).
    virtual std::uint32_t ResendAfterMs() const = 0;
    /// True when nothing follows the one-byte unit just received (a lone ETX; on a byte stream an
    /// ETX that is the first byte of a data packet is followed by the rest of it).
    virtual bool NothingFollows() = 0;
};

/// The serial transport on port, through the worker's link object. cancel is the worker's flag.
std::unique_ptr<TransferLink> MakeSerialTransferLink(CCommonFunc& link, HANDLE port, const std::atomic<std::int32_t>& cancel);

/// Where the UDP transport sends and what it hears.
struct UdpEndpoint {
    qiv_platform::SOCKET socket = qiv_platform::INVALID_SOCKET;
    /// The socket's own address, and this host's addresses (its own broadcasts come back).
    qiv_platform::SockAddrIn local;
    std::vector<std::uint32_t> localAddresses;
    /// Where the connection is asked for (the broadcast address unless one was set).
    qiv_platform::SockAddrIn firstPeer;
    /// An unanswered packet goes again after this long.
    std::uint32_t retransmitMs = 1000;
    /// This end receives the file.
    bool import = true;
};

/// The UDP transport on the endpoint's socket (which stays the caller's). cancel is the worker's
/// flag.
std::unique_ptr<TransferLink> MakeUdpTransferLink(const UdpEndpoint& endpoint, const std::atomic<std::int32_t>& cancel);

/// Shows the user a failed file or socket call, naming subject (a path, a port), as the link's
/// ShowError shows a platform error without a notify window (caption "Error").
void ShowErrorNaming(qiv_platform::DWORD code, const std::string& subject);

}  // namespace periphery_transfer
