// The plain command exchange of the receiver-networking classes: a Vesk command written with
// SendCmd and its reply read with ReceiveCmd into the caller's command buffer. Around that exchange
// this file keeps three things safe that a bare write and read do not:
//   - a command is built in a growable string and sent unchanged; one longer than the receiver's
//     line limit is refused before any traffic, never cut short;
//   - input left on the port (a reply that came after its command's window, a message) is discarded
//     before each write, so it never answers the next command;
//   - the read waits for the reply to start as long as a receiver command exchange does (about
//     600 ms after the write), and takes a reply that arrives in pieces, whatever read time-outs an
//     earlier operation left on the port; the port's time-outs are given back afterwards.
// A write of several commands reads one reply line per command.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "periphery/link/CommonFunc.h"

namespace periphery_network {

using CStringA = qiv_text::CQivStringT<char>;

/// Longest command line the receiver takes: its command buffer holds 260 characters with the
/// terminating zero.
inline constexpr int kLineLimit = 259;
/// Most bytes of a reply kept in a command buffer.
inline constexpr int kReplyLimit = 259;
/// Time from the write of a command to the latest start of its reply (the window of a receiver
/// command exchange).
inline constexpr std::uint32_t kReplyWindowMs = 600;
/// Shortest wait of a read that follows one of the networking classes' fixed pauses (the read
/// window the link's timed reads leave on a port).
inline constexpr std::uint32_t kReadWaitMs = 200;
/// Silence between two pieces of one reply after which the reply is taken as ended.
inline constexpr std::uint32_t kPieceGapMs = 50;

/// printf formatting into a growable string.
CStringA FormatCommand(const char* format, ...);

/// How one exchange went.
struct ExchangeResult {
    bool tooLong = false;  ///< refused before any traffic: longer than kLineLimit (per reply line)
    bool sent = false;     ///< the command was written
    bool read = false;     ///< a reply (every line asked for) was read
};

/// Sets a port's read time-outs for one read: the first byte may take firstByteMs, the pieces of a
/// reply may be kPieceGapMs apart. The port's previous time-outs come back at the end of the scope.
class CReadTimeouts {
public:
    /// Saves the port's time-outs and sets the read ones (nothing changes when they cannot be read).
    CReadTimeouts(HANDLE port, std::uint32_t firstByteMs);
    /// Puts the saved time-outs back.
    ~CReadTimeouts();
    /// Not copyable: one guard restores once.
    CReadTimeouts(const CReadTimeouts&) = delete;
    CReadTimeouts& operator=(const CReadTimeouts&) = delete;

private:
    HANDLE m_port;
    bool m_saved = false;
    qiv_platform::CommTimeouts m_previous;
};

/// Turns a link's reply terminator on (carriage return) or off for a scope.
class CReplyTerminator {
public:
    /// Remembers the link's terminator mode and character, then turns CR terminator mode on or off.
    CReplyTerminator(CCommonFunc& link, bool on);
    /// Gives the link back the mode and character it had.
    ~CReplyTerminator();
    /// Not copyable: one guard restores once.
    CReplyTerminator(const CReplyTerminator&) = delete;
    CReplyTerminator& operator=(const CReplyTerminator&) = delete;

private:
    CCommonFunc& m_link;
    bool m_wasOn;
    char m_terminator;
};

/// Writes command on port and reads the reply into reply (at most size bytes, kept as the read gave
/// them: in terminator mode the first line). replyLines > 1 reads that many reply lines (a write of
/// several commands) and keeps them one after the other, each ended by a line feed. Input waiting on
/// the port is discarded first. A command longer than kLineLimit (kLineLimit for each reply line
/// of a write of several commands) is not sent.
ExchangeResult SendCommand(CCommonFunc& link, HANDLE port, const CStringA& command, CStringA& reply, int size,
                           int replyLines = 1);

/// One read after one of the networking classes' fixed pauses, into reply (at most size bytes): it
/// waits for the first byte until the later of kReadWaitMs from now and kReplyWindowMs after
/// sentTick (the tick count when the command was written). False when nothing (or, in terminator
/// mode, no whole line) came.
bool ReadAfterPause(CCommonFunc& link, HANDLE port, CStringA& reply, int size, std::uint32_t sentTick);

/// Writes text without reading, discarding waiting input first; false when the write failed.
bool WriteCommand(CCommonFunc& link, HANDLE port, const CStringA& text);

/// The reply lines of a text (CR and LF end lines; empty lines are skipped).
std::vector<std::string> ReplyLines(const std::string& text);
/// True when a reply line of text begins with "ER" (the receiver refused the command).
bool IsRefusal(const std::string& text);

}  // namespace periphery_network
