// Small pieces the radio setups share on their command object and port: a guard that takes the
// reply terminator off for binary frames and puts back what was there, and the discarding of stale
// input before an exchange.
#pragma once
#include "periphery/link/CommonFunc.h"
#include "platform/Serial.h"

namespace periphery::radio {

/// Turns the command object's reply terminator off for its lifetime (a binary frame may hold 0x0D
/// or 0x0A) and restores the mode and character it found.
class ScopedTerminatorOff {
public:
    explicit ScopedTerminatorOff(CCommonFunc& link)
        : m_link(link), m_wasOn(link.IsTerminatorMode()), m_terminator(link.GetReplyTerminator()) {
        m_link.ClearReplyTerminator();
    }
    ~ScopedTerminatorOff() {
        if (m_wasOn) m_link.SetReplyTerminator(m_terminator);
    }
    ScopedTerminatorOff(const ScopedTerminatorOff&) = delete;
    ScopedTerminatorOff& operator=(const ScopedTerminatorOff&) = delete;

private:
    CCommonFunc& m_link;
    bool m_wasOn;
    char m_terminator;
};

/// Discards what waits in the port's input: it cannot be the reply to the command about to go out
/// (a late answer to an earlier exchange, the rest of a line).
inline void DiscardInput(HANDLE port) { qiv_platform::PurgeComm(port, qiv_platform::PURGE_RXCLEAR); }

}  // namespace periphery::radio
