// CSetupRPC: configures a radio modem that speaks short binary command frames with an 8-bit
// complement checksum, once the "+++" escape has taken it from data mode into command mode. The
// radio sits on a receiver port (reached through the daisy chain) or on the controller's port.
// SetRPCCode is the whole job (channel and sensitivity, store, back to data mode); the single steps
// serve a host dialog that reads and writes any parameter itself, in this order:
// PrepareModemConnection, SetCommandMode, any GetRPCParam and SetRPCParam, Programming, CloseDaisy.
//
// A command frame is 0x01, the command code, the argument (for commands that carry one) and the
// checksum 0xFF - (sum of code and argument) mod 256. A reply is a start byte, a code, a value or
// status, and the same kind of checksum over the middle two.
#pragma once
#include <cstdint>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "qivutils/QivString.h"

class CSetupRPC : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// master: the controller-to-receiver link; channel: sent with command 0x03 (its low 8 bits);
    /// sensitivity: the host's index 0-3 (see ConvSensitivity); slave: the receiver port of the
    /// radio and its rate; port: a handle the host opened (INVALID_HANDLE_VALUE for none; a
    /// handed-in port is only restored, never closed).
    CSetupRPC(EReceiverLanguage language, const CommSettings& master, int channel, int sensitivity, CommSettings slave,
              HANDLE port, HWND notifyWnd);
    /// No window, no port handle, channel 0 and sensitivity code 2; the port ownership of the
    /// command object stays as it was made.
    CSetupRPC(EReceiverLanguage language, const CommSettings& master, const CommSettings& slave);
    /// Deletes the daisy-chain object (close it first with CloseDaisy) and closes the port the
    /// library opened.
    ~CSetupRPC() override;
    /// A copy has its own command object and no daisy chain; it holds the original's port only when
    /// that port is the host's (never one the original owns).
    CSetupRPC(const CSetupRPC& other);
    CSetupRPC& operator=(const CSetupRPC& other);

    /// The whole job: command mode, channel, sensitivity, store, data mode; the chain (daisy
    /// non-zero) is closed on every way out. Shows "Radio Setup Successfully!"; 1 on success.
    int SetRPCCode(int daisy);
    /// Opens the controller port and, with daisy non-zero, the daisy chain to the radio (its reply
    /// terminator then on). 1 when the radio can be spoken to.
    int PrepareModemConnection(int daisy);
    /// Takes the radio into command mode; on failure closes the chain. True in command mode.
    bool SetCommandMode();
    /// Reads parameter code into value (untouched on failure). True on success.
    bool GetRPCParam(std::uint8_t code, std::uint8_t& value);
    /// Writes value to parameter code. The value the radio now holds, 0xFF on failure.
    std::uint8_t SetRPCParam(std::uint8_t code, std::uint8_t value);
    /// Stores the parameters (command 0x1E) and gives the radio 5 s. True when sent.
    bool Programming();
    /// Two "+++" 2 s apart, then the port's queues cleared. True when both went out.
    bool SendEscapeSequence();
    /// Closes the daisy chain once (when one is in use).
    void CloseDaisy();
    /// The RTS/CTS request passed to the chain's open.
    void SetHandshacking(int handshaking) { m_handshaking = handshaking; }

    /// The frame checksum: 0xFF minus the 8-bit sum.
    static std::uint8_t CalcCheckSum(std::uint8_t sum);
    /// The radio's sensitivity code of the host's index: 0 -> 2, 1 -> 1, 2 -> 0, any other -> 3.
    static std::uint8_t ConvSensitivity(int index);

    // Read-only views for the host and tests.
    HANDLE GetPortHandle() const { return m_hPort; }
    const CStringA& GetSlavePortName() const { return m_slavePort; }
    std::uint8_t GetChannel() const { return m_channel; }
    std::uint8_t GetSensitivity() const { return m_sensitivity; }
    const CDaisyMode* GetDaisyMode() const { return m_pDaisyMode; }

protected:
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    int m_bUseDaisy = 1;

private:
    bool ToCmdMode();
    int RPCSettings() { return OnSetParam(); }
    int OnSetParam();
    /// Sends a list of byte values ended by 0 (at most 64), without the 0.
    bool SendRPCCmd(const std::uint8_t* list);
    /// Sends exactly length bytes of a frame, zeros included, its stale input discarded first.
    bool SendFrame(const std::uint8_t* frame, int length);
    /// True when any of the first five reply bytes is non-zero.
    static bool VerifyModemResponse(const unsigned char* reply);
    void CopyFrom(const CSetupRPC& other);
    void Release();

    CStringA m_masterPort{"a"};
    CStringA m_slavePort;
    unsigned m_slaveBaud = 0;
    std::uint8_t m_channel = 0;
    std::uint8_t m_sensitivity = 2;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    CDaisyMode* m_pDaisyMode = nullptr;
    int m_bDaisyClosed = 0;
    int m_handshaking = 0;
};
