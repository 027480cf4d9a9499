// The daisy chain of a Novatel receiver: a tunnel between the controller's port and the device's
// port (INTERFACEMODE with a T<port> receive type), ended by the tunnel escape sequence "@STOP@".
#pragma once
#include "periphery/daisy/DaisyMode.h"

class CNovatelDaisyMode : public CDaisyMode {
public:
    explicit CNovatelDaisyMode(HANDLE port = INVALID_HANDLE_VALUE, int leaveOpen = 1);
    CNovatelDaisyMode(const CNovatelDaisyMode& other) = default;
    CNovatelDaisyMode& operator=(const CNovatelDaisyMode& other) = default;
    ~CNovatelDaisyMode() override = default;

    /// The escape sequence, then the controller's port back to NOVATEL commands.
    int QuitMasterToCmdMode() override;
    /// The slave port back to NOVATEL commands.
    int QuitSlaveToCmdMode() override;
    int SaveMasterLogs() override { return 1; }
    int RestoreMasterLogs() override { return 1; }
    /// Enables the six-byte tunnel escape sequence "@STOP@".
    int SetBreakingSequenceUp() override;
    /// UNLOGALL on port.
    int StopMessagingToPort(const char* port) override;
    /// The tunnel in both directions.
    int DaisyChain() override;
    /// No handshaking commands on a Novatel receiver: 1 without traffic.
    int SetHandshaking(const char*, int) override { return 1; }
};
