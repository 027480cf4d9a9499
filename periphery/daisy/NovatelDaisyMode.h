// The daisy chain of a Novatel receiver: a tunnel between the controller's port and the device's
// port (INTERFACEMODE with a T<port> receive type), ended by the tunnel escape sequence "@STOP@".
#pragma once
#include "periphery/daisy/DaisyMode.h"

/// The daisy chain of a Novatel receiver.
class CNovatelDaisyMode : public CDaisyMode {
public:
    /// A closed chain on controller port port, with a Novatel command object of its own (no window).
    explicit CNovatelDaisyMode(HANDLE port = INVALID_HANDLE_VALUE, int leaveOpen = 1);
    /// Copies as CDaisyMode does: every setting and saved value, a command object of its own.
    CNovatelDaisyMode(const CNovatelDaisyMode& other) = default;
    CNovatelDaisyMode& operator=(const CNovatelDaisyMode& other) = default;
    ~CNovatelDaisyMode() override = default;

    /// The escape sequence (no reply required), then the controller's port back to NOVATEL
    /// commands (the reply is required).
    int QuitMasterToCmdMode() override;
    /// The slave port back to NOVATEL commands; the reply is required.
    int QuitSlaveToCmdMode() override;
    /// Nothing to save or restore: 1 without traffic.
    int SaveMasterLogs() override { return 1; }
    int RestoreMasterLogs() override { return 1; }
    /// Enables the six-byte tunnel escape sequence "@STOP@"; the reply is required.
    int SetBreakingSequenceUp() override;
    /// UNLOGALL on port; the reply is required.
    int StopMessagingToPort(const char* port) override;
    /// The tunnel in both directions, the slave port's input to the master port first; both
    /// replies are required.
    int DaisyChain() override;
    /// No handshaking commands on a Novatel receiver: 1 without traffic.
    int SetHandshaking(const char*, int) override { return 1; }
};
