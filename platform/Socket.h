// IPv4 UDP sockets for the file transfer, on POSIX sockets. The controller's network start-up and
// clean-up calls keep their names (WSAStartup, WSACleanup); the socket calls are small functions of
// our own. Addresses and ports are in host byte order. Every failing call sets the calling thread's
// last platform error (GetLastError) and returns SOCKET_ERROR or INVALID_SOCKET.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

/// A socket: the POSIX descriptor.
using SOCKET = int;
/// The socket value of a failed open.
inline constexpr SOCKET INVALID_SOCKET = -1;
/// What a failing socket call returns.
inline constexpr int SOCKET_ERROR = -1;

/// Any local address (bind), the limited broadcast address (send) and the loopback address.
inline constexpr std::uint32_t kAnyAddress = 0x00000000u;
inline constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;
inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001u;

/// An IPv4 socket address in host byte order.
struct SockAddrIn {
    std::uint32_t address = kAnyAddress;
    std::uint16_t port = 0;
    bool operator==(const SockAddrIn&) const = default;
};

/// "a.b.c.d" (also "any" and "broadcast") into an address. False for anything else.
bool ParseIPv4(const std::string& text, std::uint32_t& address);
/// "a.b.c.d[:port]" (the address as ParseIPv4 takes it, the port 1-65535); without a port the
/// given default is used. False when malformed.
bool ParseSockAddr(const std::string& text, std::uint16_t defaultPort, SockAddrIn& out);
/// "a.b.c.d".
std::string FormatIPv4(std::uint32_t address);
/// "a.b.c.d:port".
std::string FormatSockAddr(const SockAddrIn& addr);

/// Starts the network layer for the caller (reference counted). 0 on success, else an error code.
int WSAStartup(std::uint16_t version);
/// Ends one WSAStartup. 0, or SOCKET_ERROR when the layer was not started.
int WSACleanup();

/// A new IPv4 datagram socket, or INVALID_SOCKET.
SOCKET OpenUdpSocket();
/// Binds to a local address and port (port 0: the system picks one). 0 or SOCKET_ERROR.
int BindSocket(SOCKET s, const SockAddrIn& local);
/// Switches non-blocking mode (the controller's ioctlsocket FIONBIO). 0 or SOCKET_ERROR.
int SetSocketNonBlocking(SOCKET s, bool on);
/// Allows sending to broadcast addresses (SO_BROADCAST). 0 or SOCKET_ERROR.
int SetSocketBroadcast(SOCKET s, bool on);
/// The address and port the socket is bound to; false with the error set.
bool GetSocketName(SOCKET s, SockAddrIn& local);
/// Sends one datagram. Returns the bytes sent or SOCKET_ERROR.
int SendTo(SOCKET s, const void* data, std::size_t n, const SockAddrIn& to);
/// Takes one datagram without waiting. Returns its full length (which may exceed n: the rest of a
/// longer datagram is lost and only n bytes are stored), 0 for an empty datagram, or SOCKET_ERROR
/// (error ERROR_NO_DATA when nothing is queued, whether or not the socket is non-blocking).
int RecvFrom(SOCKET s, void* buffer, std::size_t n, SockAddrIn* from);
/// Waits up to timeoutMs (real time) until a datagram can be read. 1 readable, 0 time-out,
/// SOCKET_ERROR on failure.
int WaitSocketReadable(SOCKET s, std::uint32_t timeoutMs);
/// Closes the socket. 0 or SOCKET_ERROR.
int CloseSocket(SOCKET s);

/// This host's IPv4 addresses, every interface (loopback included), read once per call.
std::vector<std::uint32_t> LocalAddresses();
/// True when address is one of this host's IPv4 addresses or in 127.0.0.0/8.
bool IsLocalAddress(std::uint32_t address);

/// The error set when a non-blocking receive finds nothing queued.
inline constexpr DWORD ERROR_NO_DATA = 232;
/// A bind to an address and port that another socket holds (EADDRINUSE).
inline constexpr DWORD WSAEADDRINUSE = 10048;
/// A bind to an address that is not one of this host's (EADDRNOTAVAIL).
inline constexpr DWORD WSAEADDRNOTAVAIL = 10049;

}  // namespace qiv_platform
