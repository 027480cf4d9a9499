// CSetupSpreadSpectrum: talks to the receiver's internal spread-spectrum modem through the daisy
// chain. It is an RPC setup (the link preparation, the "+++" escape, the handshaking request and
// the chain's close are that class's); on top of them it sends the modem's text commands, which the
// host supplies, and reads the modem's answers: "OK", "Error in Command", "Error in Argument", or a
// parameter name, '=' and its value.
//
// A command goes out as a block: the host's text, followed when a value is given by the value in
// decimal and CR LF, and filled up with zero bytes to strlen(text) + 1 bytes without a value or
// strlen(text) + 7 with one; the zeros go out too. A value is therefore -999 to 9999.
#pragma once
#include "periphery/radio/SetupRPC.h"

class CSetupSpreadSpectrum : public CSetupRPC {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// Smallest and largest value a parameter block can carry.
    static constexpr int kMinValue = -999;
    static constexpr int kMaxValue = 9999;

    /// master: the controller-to-receiver link; slave: the receiver port of the modem and its rate.
    /// The last argument is not used.
    CSetupSpreadSpectrum(EReceiverLanguage language, const CommSettings& master, const CommSettings& slave,
                         bool unused);
    /// Handshaking off, the daisy chain closed, then the RPC setup's own clean-up.
    ~CSetupSpreadSpectrum() override;

    /// Opens the chain with handshaking and puts the modem into command mode; each read then
    /// returns one line. False (the chain closed) on failure.
    bool SetModemConnection();
    /// The value of a parameter, asked with the host's command text: its index in the power,
    /// link-rate or mode table, else its decimal number; -1 on failure.
    int GetSpreadMainParams(const char* command);
    /// Sets a parameter: the host's command text with value (-999 to 9999; others are refused
    /// before anything is sent). True when the modem says "OK".
    bool SetSpreadMainParams(const char* command, int value);
    /// The modem's identification; empty on failure.
    CStringW GetSpreadInfo();
    /// Returns the modem to operation mode. True when it says "OK".
    bool ModemToOperationMode();

private:
    /// Sends the block of command (with value when hasValue) and reads one reply into reply.
    bool GetSetSpreadSpectrumParam(const char* command, char* reply, int size, bool hasValue, int value);
    bool SendSpreadSpectrumCommand(const char* buffer, int length);
    bool ReceiveSpreadSpectrumCommand(char* buffer, int size);
};
