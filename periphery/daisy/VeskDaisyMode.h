// The daisy chain of a Vesk receiver: the controller's port and the device's port are both put in
// "echo" input mode, each echoing to the other; the eoff text "#OFF#" arriving on the controller's
// port ends the pass-through there.
#pragma once
#include "periphery/daisy/DaisyMode.h"

class CVeskDaisyMode : public CDaisyMode {
public:
    explicit CVeskDaisyMode(HANDLE port = INVALID_HANDLE_VALUE, int leaveOpen = 1);
    CVeskDaisyMode(const CVeskDaisyMode& other) = default;
    CVeskDaisyMode& operator=(const CVeskDaisyMode& other) = default;
    ~CVeskDaisyMode() override = default;

    /// "#OFF#", then the controller's port back to echo "/dev/null" and command mode.
    int QuitMasterToCmdMode() override;
    /// The slave port's echo to "/dev/null" and its input mode to command mode.
    int QuitSlaveToCmdMode() override;
    int SaveMasterLogs() override { return 1; }
    int RestoreMasterLogs() override { return 1; }
    /// Sets the controller port's eoff text to "#OFF#".
    int SetBreakingSequenceUp() override;
    /// Ends any pass-through of the controller's port and stops the messages on port.
    int StopMessagingToPort(const char* port) override;
    /// The six numbered commands that join the controller's port and the slave port.
    int DaisyChain() override;
    /// RTS/CTS of port on or off; the receiver must confirm.
    int SetHandshaking(const char* port, int on) override;
};
