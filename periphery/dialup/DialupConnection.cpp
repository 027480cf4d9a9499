#include "periphery/dialup/DialupConnection.h"

CDialupConnection& CDialupConnection::Instance() {
    static CDialupConnection connection;
    return connection;
}

void CDialupConnection::Attach(std::unique_ptr<CDialupCall> call) {
    if (m_call && m_call != call) Hangup(true);
    m_call = std::move(call);
}

int CDialupConnection::Hangup(bool noWait) {
    // Taken out first: the call may end up closing links that ask for a hang-up again.
    std::unique_ptr<CDialupCall> call = std::move(m_call);
    if (call) call->HangUp(noWait);
    return 1;
}

int CDialupConnection::HangupIfPortConflict(PORT_TYPE port, bool noWait) {
    if (m_call && m_call->UsesPort(port)) return Hangup(noWait);
    return 1;
}

int CDialupConnection::IsConnected() { return m_call && m_call->IsConnected() ? 1 : 0; }

void CDialupConnection::Reset() {
    // Deliberately dropped without a hang-up.
    m_call.reset();
}
