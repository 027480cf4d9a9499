// The daisy chain of a Vesk receiver: the controller's port and the device's port are both put in
// "echo" input mode, each echoing to the other; the eoff text "#OFF#" arriving on the controller's
// port ends the pass-through there.
#pragma once
#include "periphery/daisy/DaisyMode.h"

/// The daisy chain of a Vesk receiver.
class CVeskDaisyMode : public CDaisyMode {
public:
    /// A closed chain on controller port port, with a Vesk command object of its own (no window).
    explicit CVeskDaisyMode(HANDLE port = INVALID_HANDLE_VALUE, int leaveOpen = 1);
    /// Copies as CDaisyMode does: every setting and saved value, a command object of its own.
    CVeskDaisyMode(const CVeskDaisyMode& other) = default;
    CVeskDaisyMode& operator=(const CVeskDaisyMode& other) = default;
    ~CVeskDaisyMode() override = default;

    /// "#OFF#", then the controller's port back to echo "/dev/null" and command mode. No reply is
    /// required (nothing answers while the pass-through runs); 0 only when a command cannot be sent.
    int QuitMasterToCmdMode() override;
    /// The slave port's echo to "/dev/null" and its input mode to command mode; both are sent, and
    /// the second must be answered.
    int QuitSlaveToCmdMode() override;
    /// Nothing to save or restore: 1 without traffic.
    int SaveMasterLogs() override { return 1; }
    int RestoreMasterLogs() override { return 1; }
    /// Sets the controller port's eoff text to "#OFF#"; the reply is required.
    int SetBreakingSequenceUp() override;
    /// Ends any pass-through of the controller's port and stops the messages on port: three
    /// commands, each sent whatever the others give and each to be answered.
    int StopMessagingToPort(const char* port) override;
    /// The six numbered commands that join the controller's port and the slave port; the first
    /// failure ends them (the replies of the second, fourth and the last two are optional).
    int DaisyChain() override;
    /// RTS/CTS of port on or off; the receiver must confirm.
    int SetHandshaking(const char* port, int on) override;
};
