// The plain command exchange of the receiver-networking classes (see FirmwareExchange.h).
#include "periphery/network/FirmwareExchange.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Serial.h"

namespace plat = qiv_platform;

namespace periphery_network {

namespace {

constexpr char kRefusal[] = "ER";
constexpr char kLineFeed = '\n';

/// One ReceiveCmd into reply; the text kept is what the read left in the buffer.
bool ReadInto(CCommonFunc& link, HANDLE port, CStringA& reply, int size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::max(size, 1)) + 1, 0);
    const bool ok = link.ReceiveCmd(port, buffer.data(), static_cast<int>(buffer.size()));
    reply = CStringA(buffer.data(), static_cast<int>(std::strlen(buffer.data())));
    return ok && !reply.IsEmpty();
}

/// Reads a reply whose first byte may come until deadline (a tick count). A read that brings only
/// line ends (the end of an earlier reply that came in a piece of its own) is read past: the reply
/// itself may still come before the deadline.
bool ReadUntil(CCommonFunc& link, HANDLE port, CStringA& reply, int size, std::uint32_t deadline) {
    for (;;) {
        const std::uint32_t now = plat::GetTickCount();
        const std::uint32_t left = static_cast<std::int32_t>(deadline - now) > 0 ? deadline - now : 0;
        CReadTimeouts timeouts(port, std::max(left, kPieceGapMs));
        if (ReadInto(link, port, reply, size)) return true;
        if (!reply.IsEmpty() || static_cast<std::int32_t>(deadline - plat::GetTickCount()) <= 0) return false;
    }
}

}  // namespace

CStringA FormatCommand(const char* format, ...) {
    CStringA text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return text;
}

CReadTimeouts::CReadTimeouts(HANDLE port, std::uint32_t firstByteMs) : m_port(port) {
    m_saved = plat::GetCommTimeouts(port, &m_previous);
    if (!m_saved) return;
    plat::CommTimeouts t = m_previous;
    t.ReadIntervalTimeout = kPieceGapMs;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = firstByteMs;
    plat::SetCommTimeouts(port, &t);
}

CReadTimeouts::~CReadTimeouts() {
    if (m_saved) plat::SetCommTimeouts(m_port, &m_previous);
}

CReplyTerminator::CReplyTerminator(CCommonFunc& link, bool on)
    : m_link(link), m_wasOn(link.IsTerminatorMode()), m_terminator(link.GetReplyTerminator()) {
    if (on)
        link.SetReplyTerminator(13);
    else
        link.ClearReplyTerminator();
}

CReplyTerminator::~CReplyTerminator() {
    m_link.SetReplyTerminator(m_terminator);
    if (!m_wasOn) m_link.ClearReplyTerminator();
}

bool WriteCommand(CCommonFunc& link, HANDLE port, const CStringA& text) {
    plat::PurgeComm(port, plat::PURGE_RXCLEAR);
    return link.SendCmd(port, text, text.GetLength());
}

ExchangeResult SendCommand(CCommonFunc& link, HANDLE port, const CStringA& command, CStringA& reply, int size,
                           int replyLines) {
    ExchangeResult result;
    reply.Empty();
    if (command.GetLength() > kLineLimit * std::max(replyLines, 1)) {
        result.tooLong = true;
        return result;
    }
    result.sent = WriteCommand(link, port, command);
    if (!result.sent) return result;
    const std::uint32_t deadline = plat::GetTickCount() + kReplyWindowMs;
    if (replyLines <= 1) {
        result.read = ReadUntil(link, port, reply, size, deadline);
        return result;
    }
    // Several commands in one write: their replies may come in one piece, so they are read as one
    // text (up to the silence after the last) and kept line by line.
    CReadTimeouts timeouts(port, kReplyWindowMs);
    CReplyTerminator plain(link, false);
    CStringA all;
    ReadInto(link, port, all, size * replyLines);
    const std::vector<std::string> lines = ReplyLines(all.Buffer());
    std::string kept;
    for (const std::string& line : lines) kept += line + kLineFeed;
    reply = CStringA(kept.c_str(), static_cast<int>(kept.size()));
    result.read = static_cast<int>(lines.size()) >= replyLines;
    return result;
}

bool ReadAfterPause(CCommonFunc& link, HANDLE port, CStringA& reply, int size, std::uint32_t sentTick) {
    const std::uint32_t now = plat::GetTickCount();
    const std::uint32_t sinceSend = now - sentTick;
    const std::uint32_t left = sinceSend < kReplyWindowMs ? kReplyWindowMs - sinceSend : 0;
    return ReadUntil(link, port, reply, size, now + std::max(kReadWaitMs, left));
}

std::vector<std::string> ReplyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool IsRefusal(const std::string& text) {
    for (const std::string& line : ReplyLines(text)) {
        if (line.compare(0, sizeof kRefusal - 1, kRefusal) == 0) return true;
    }
    return false;
}

}  // namespace periphery_network
