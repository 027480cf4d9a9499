// The controller's dial-up connection, one for the whole process: the call the dial-up setup made
// (through the platform's remote access service or its connection manager) and what it needs to
// end it. Every user shares it: the dial-up setups, and the periphery registry, which hangs the
// connection up when the host closes its shared links or another link needs the port.
#pragma once
#include <memory>

#include "periphery/link/PeripheryTypes.h"

/// A live dial-up call, as the dial-up setup made it.
class CDialupCall {
public:
    virtual ~CDialupCall() = default;
    /// Ends the call. With noWait false, waits (bounded) until the platform reports it gone.
    virtual void HangUp(bool noWait) = 0;
    /// True while the connection is up.
    virtual bool IsConnected() = 0;
    /// True when the call runs over controller port `port`.
    virtual bool UsesPort(PORT_TYPE port) = 0;
};

class CDialupConnection {
public:
    /// The process-wide connection state.
    static CDialupConnection& Instance();

    /// Takes over a call the dial-up setup made. A call already held is hung up first (one
    /// connection at a time).
    void Attach(std::unique_ptr<CDialupCall> call);
    /// True while a call is held (up or still dialling).
    bool HasCall() const { return m_call != nullptr; }

    /// Ends the connection; with no call made it only forgets the handle. Always 1.
    int Hangup(bool noWait);
    /// Hangs up when the connection uses controller port `port`; otherwise leaves it. 1 in every case
    /// (the result of the hang-up, which is 1).
    int HangupIfPortConflict(PORT_TYPE port, bool noWait);
    /// 1 when the connection is up.
    int IsConnected();

    /// Forgets the call without hanging it up (tests, and the library's unload).
    void Reset();

private:
    CDialupConnection() = default;
    std::unique_ptr<CDialupCall> m_call;
};
