// A temporary change of a serial port's read time-outs, undone by the destructor on every way out
// of the scope (a return, an early failure, an exception), so that a short look at the line never
// leaves the port with time-outs its owner did not choose. The write time-outs stay as they were.
#pragma once
#include <cstdint>

#include "platform/Serial.h"

namespace qiv_platform {

/// The guard of one temporary change of a port's read time-outs.
class ScopedTimeouts {
public:
    /// Saves the port's time-outs and sets the read time-outs given (interval, total multiplier,
    /// total constant, as in CommTimeouts). Applied() tells whether the change took.
    ScopedTimeouts(HANDLE port, std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant)
        : m_port(port) {
        if (!GetCommTimeouts(port, &m_saved)) return;
        CommTimeouts temporary = m_saved;
        temporary.ReadIntervalTimeout = readInterval;
        temporary.ReadTotalTimeoutMultiplier = readMultiplier;
        temporary.ReadTotalTimeoutConstant = readConstant;
        m_applied = SetCommTimeouts(port, &temporary);
    }
    /// Puts the saved time-outs back (when the change took).
    ~ScopedTimeouts() {
        if (m_applied) SetCommTimeouts(m_port, &m_saved);
    }
    /// Not copyable: one guard restores the port once.
    ScopedTimeouts(const ScopedTimeouts&) = delete;
    ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;

    /// A read returns at once with what has arrived (nothing is waited for).
    static ScopedTimeouts QueuedOnly(HANDLE port) { return ScopedTimeouts(port, MAXDWORD, 0, 0); }
    /// A read waits up to ms for its first byte, then returns at once with what has arrived (ms 0:
    /// as QueuedOnly).
    static ScopedTimeouts FirstByteWithin(HANDLE port, std::uint32_t ms) {
        return ScopedTimeouts(port, MAXDWORD, ms ? MAXDWORD : 0, ms);
    }

    /// True when the temporary time-outs are in force.
    bool Applied() const { return m_applied; }
    /// The time-outs that the destructor restores.
    const CommTimeouts& Saved() const { return m_saved; }

private:
    HANDLE m_port;
    CommTimeouts m_saved;
    bool m_applied = false;
};

}  // namespace qiv_platform
