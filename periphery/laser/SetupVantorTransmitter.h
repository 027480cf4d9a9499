// CSetupVantorTransmitter: the Vantor laser transmitter on a controller serial port (no daisy
// chain). It reads the transmitter's version and the calibration texts of its four channels, which
// the host then loads into a Vantor sensor, and it sets the transmitter's two offsets. Commands are
// short bodies framed and judged by VantorParams (docs/VANTOR_FRAMING.md).
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"
#include "qivutils/VantorParams.h"

class CSetupVantorTransmitter : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringW;

    /// A transmitter on com's controller port. port: a handle the host opened (kept the host's), or
    /// INVALID_HANDLE_VALUE to open the port at the first job. Replies are read as lines.
    CSetupVantorTransmitter(EReceiverLanguage language, const CommSettings& com, HANDLE port, HWND notifyWnd);
    /// Closes a port it opened (gives a host's handle back its settings).
    ~CSetupVantorTransmitter() override;
    /// A copy has its own command object and the same settings; it holds no port it would close.
    CSetupVantorTransmitter(const CSetupVantorTransmitter& other);
    CSetupVantorTransmitter& operator=(const CSetupVantorTransmitter& other);

    /// Reads the version and the four channels' calibration texts into row 1 of data (presence
    /// bytes set), and index the first channel's index number. 1 when all four came and their index
    /// numbers agree (then "Transmitter Setup Successfully!" is shown).
    int GetData(int* index, VantorParams::CalibrationData* data, CStringW& version);
    /// Sets the two offsets ("+12", "-5" or "0" each). 1 when the command went out.
    int SetOffsets(int first, int second);
    /// True when a reply of the last job was a command error.
    bool GetCmdError() const { return m_bCmdError; }

private:
    int SetOffsetsOrGetDataAux(int* index, VantorParams::CalibrationData* data, CStringW& version, int first,
                               int second, bool set);
    int GetDataByIndex(int channel, const char* body, int* index, VantorParams::CalibrationData* data);
    int SetOffsetsAux(int first, int second);
    int VantorVersion(CStringW& version);
    void SetupProgress(bool set);
    void UpdateProgress();

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CommSettings m_masterCom;
    bool m_bCmdError = false;
};
