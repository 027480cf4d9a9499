// CSetupTotalStationSS: programs the spread-spectrum radio of a total station, on a controller port,
// with register commands: register 02 holds the channel, register 06 the frequency group, "@RST"
// restarts the radio, and "P0" acknowledges a command.
#pragma once
#include <cstdint>

#include "periphery/daisy/SetupDevice.h"

class CSetupTotalStationSS : public CSetupDevice {
public:
    /// master: the controller port of the radio; channel: 0..20; port: a handle the host opened
    /// (INVALID_HANDLE_VALUE for none; a handed-in port is only restored, never closed).
    CSetupTotalStationSS(EReceiverLanguage language, const CommSettings& master, std::uint8_t channel, HANDLE port,
                         HWND notifyWnd);
    /// Closes the port the library opened.
    ~CSetupTotalStationSS() override;
    /// A copy has its own command object; it holds the original's port only when that port is the
    /// host's.
    CSetupTotalStationSS(const CSetupTotalStationSS& other);
    CSetupTotalStationSS& operator=(const CSetupTotalStationSS& other);

    /// Channel, frequency group, restart; shows "Radio Setup Successfully!". 1 on success.
    int SetTotalStationSS();
    /// Opens (or adopts) the controller port. 1 when it is open.
    int Connect();
    /// Reads the channel (register 02) into channel. 1 on success.
    int GetChannel(std::uint8_t& channel);
    /// Writes channel into register 02. 1 when acknowledged.
    int SetChannel(std::uint8_t channel);
    /// Writes the frequency group of channel into register 06. 1 when acknowledged.
    int SetFrequencyGroup(std::uint8_t channel);
    /// Restarts the radio. 1 when acknowledged.
    int Reset();

    /// The frequency group of a channel: 0 for channels 0-10, channel - 10 for 11-20.
    static std::uint8_t FrequencyGroup(std::uint8_t channel);
    HANDLE GetPortHandle() const { return m_hPort; }

private:
    /// Waits 400 ms, sends command, waits 400 ms and reads the reply into reply (259 bytes).
    /// False when nothing came.
    bool Exchange(const char* command, char* reply);
    void CopyFrom(const CSetupTotalStationSS& other);
    void Release();

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CommSettings m_masterCom;
    std::uint8_t m_channel = 0;
};
