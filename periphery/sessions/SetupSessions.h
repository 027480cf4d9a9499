// CSetupSessions: writes a complete recording plan (CSessions) into a Vesk receiver in one pass of
// 28 checksummed commands on the host's open connection, reporting progress to the host's window.
// The first command switches the receiver's session mode off and the last switches it on again, so
// a plan that fails part-way leaves session mode off with the earlier commands applied.
//
// The port handle stays the host's: the setup's command object is told it does not own the port,
// and neither this object nor a copy of it ever closes it or changes its settings for good.
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/CommonFunc.h"
#include "periphery/sessions/Sessions.h"
#include "qivutils/QivString.h"

/// The setup that writes a recording plan into a Vesk receiver (see the top of this file).
class CSetupSessions : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// Commands of one pass and progress steps posted for it (one after stopping the receiver's
    /// messages, one after building the commands, one per command).
    static constexpr int kCommandLines = 28;
    static constexpr int kProgressSteps = kCommandLines + 2;

    /// The setup for the receiver speaking language on the host's open port; progress goes to
    /// notifyWnd (none without a window).
    CSetupSessions(EReceiverLanguage language, HANDLE port, HWND notifyWnd);
    /// Leaves the port to the host.
    ~CSetupSessions() override;
    /// A copy has a command object of its own on the same host port, which it does not own either.
    CSetupSessions(const CSetupSessions& other);
    CSetupSessions& operator=(const CSetupSessions& other);

    /// Writes plan into the receiver. 1 when all 28 commands went out and every reply that came
    /// back echoed its command; 0 for an invalid port, a null plan, no command object, a stored
    /// command text the receiver could not take (checked before any traffic), a failed write, a
    /// reply that refuses a command, or a receiver that answered none of the 28 commands. A
    /// command whose reply never comes (two read windows of 1.2 s) counts as done. The receiver's
    /// messages are stopped first; the command object is left in terminator mode (CR).
    int SetSessionCode(CSessions* plan);

    /// The host's port handle the setup writes to.
    HANDLE GetPort() const { return m_hPort; }

private:
    /// One command of the pass and the identifier its reply must echo.
    struct SessionLine {
        CStringA text;
        CStringA id;
    };

    /// The stored-command line for slot index: the first 64 units of text (fewer when a NUL comes
    /// first), each narrowed to its low byte, as the quoted value of /par/sess/cmds/<index>.
    void CreateSessionCommand(const unsigned short* text, int index, CStringA& destination);
    /// The 28 commands in the order they are sent, each with its checksum and line end.
    void BuildLines(const CSessions& plan, SessionLine (&lines)[kCommandLines]);
    /// Reads the reply to one command (two read windows); true with reply when a whole reply came.
    bool ReadReply(CCommonFunc& cmd, CStringA& reply);
    /// Posts a progress message to the notify window, if there is one.
    void PostProgress(std::uintptr_t wParam, std::intptr_t lParam);
    /// Tells the command object the port is the host's.
    void LeavePortToHost();

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};
