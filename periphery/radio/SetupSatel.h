// CSetupSatel: programs a Satel UHF radio modem. The radio sits on a receiver port and is reached
// through the daisy chain, or directly on the controller's port, or over the shared VT3 link of the
// registry. It sets one of sixteen preset channels or an explicit frequency, switches the radio's
// error correction and error check through its menu mode (firmware 3.22 and later), and reads the
// list of frequencies the radio holds. The static channel table lets the host fill its lists
// without a radio.
//
// The radio's commands are ASCII text starting with "SL", or single menu keys; a reply is judged
// only by looking for "OK" or "ERROR" in it or by reading a number from it.
#pragma once
#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"

/// One preset channel: the code the radio takes and its frequency.
struct ChannelFrequency {
    char channel;      ///< upper-case hexadecimal digit of the row, '0'..'9', 'A'..'F'
    double frequency;  ///< MHz
};

class CSetupSatel : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The sixteen preset channels, row i at 469.775 - 0.025 * i MHz (469.775 down to 469.400).
    static const ChannelFrequency ChannelFrequencyTable[16];

    /// master: the controller-to-receiver link; slave: the receiver port the radio is on and its
    /// rate. frequencyMode non-zero makes SetSatel program frequency, else the channel of row
    /// channelIndex (an index outside 0..15 leaves no channel, and SetSatel then refuses it). fcs:
    /// the wanted state of error correction and error check. port: a handle the host opened
    /// (INVALID_HANDLE_VALUE for none; a handed-in port is only restored, never closed).
    CSetupSatel(EReceiverLanguage language, const CommSettings& master, const CommSettings& slave, int frequencyMode,
                int channelIndex, double frequency, bool fcs, HANDLE port, HWND notifyWnd);
    /// Deletes the daisy-chain object and closes the port the library opened (unless the VT3 link
    /// is in use: that port is the registry's).
    ~CSetupSatel() override;
    /// A copy has its own command object and no daisy chain; it holds the original's port only when
    /// that port is the host's (never one the original owns).
    CSetupSatel(const CSetupSatel& other);
    CSetupSatel& operator=(const CSetupSatel& other);

    /// Table frequency of row index; 0.0 outside 0..15.
    static double GetFrequency(int index);
    /// Table channel code of row index; '\0' outside 0..15.
    static char GetChannel(int index);

    /// Programs the channel or frequency (daisy non-zero: through the daisy chain), then the FCS
    /// switches when the firmware has them, closes the chain and shows "Radio Setup Successfully!".
    /// 1 when the channel or frequency step succeeded.
    int SetSatel(int daisy);
    /// Fills list with the radio's frequencies as "i=i - MHz" (five decimals). 1 on success.
    int GetSatelFreq(qiv_templ::CQivArray<CStringW>& list, int daisy);
    /// Opens the registry's VT3 link (made when missing) on the controller settings. 1 when its
    /// port is open.
    int StartVT3Communication();
    /// Stops using the VT3 link; keepPort 0 also closes its port.
    void StopVT3Communication(int keepPort);

    // Read-only views for the host and tests.
    HANDLE GetPortHandle() const { return m_hPort; }
    char GetChannelCode() const { return m_channel; }
    const CStringA& GetSlavePortName() const { return m_slavePort; }
    const CDaisyMode* GetDaisyMode() const { return m_pDaisyMode; }

private:
    int PrepareModemConnection(int daisy, int modemOff);
    void CloseDaisy();
    double GetFirmwareVersion();
    int GotoMenuMode(CStringA& menu);
    int GotoStandardMode();
    int SetFCS(const CStringA& menu, bool wanted);
    int SetFrequency();
    int SetChannel();

    /// The registry's VT3 device while this object uses it (looked up at each use), else null.
    CPeripheryDevice* VT3Device() const;
    /// Sends bytes to the radio, its stale input discarded first.
    bool Send(const char* data, int length);
    bool Send(const char* text);
    /// A plain read into a buffer of size bytes; false when nothing came.
    bool Read(char* buffer, int size);
    /// Posts a translated status text.
    void Status(const char* text);
    void CopyFrom(const CSetupSatel& other);
    void Release();

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    int m_bUseDaisy = 1;
    bool m_bVT3Started = false;  // the registry's VT3 device is in use (m_pDevice of the design)
    CStringA m_masterPort;
    CStringA m_slavePort;
    unsigned m_slaveBaud = 0;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    CDaisyMode* m_pDaisyMode = nullptr;
    int m_bDaisyClosed = 0;
    int m_bSetFrequency = 0;
    char m_channel = 0;
    double m_frequency = 0.0;
    bool m_bFCS = false;
};
