// CSetupQD4: the QD4 radio bridge on a shared, long-lived link of the registry, with or without the
// receiver's pass-through. Configuration and the status query run the fixed script
// "QD4_connect.spt" of the custom-devices folder, told apart by "RegPhone": configuration hands the
// script the two values in "RegPhone" and "password"; the status query sets "RegPhone" to
// "Query Status" and reads the frequency back from "RegPhone", the signal from "password" and the
// firmware version from "NetID". Raw sends and receives go over the same link.
//
// The link is looked up in the registry by type and language at every use; one that is gone (the
// host deleted the registry) is not started: every operation then returns 0 without traffic.
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

class CSetupQD4 : public CSetupDevice {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The fixed script's name in the custom-devices folder.
    static constexpr const char* kScriptName = "\\QD4_connect.spt";
    /// What "RegPhone" holds for a status query.
    static constexpr const char* kQueryStatus = "Query Status";

    /// A QD4 setup for the receiver language: masterCom is the controller link, slaveCom the
    /// receiver port of the QD4 (used when useDaisy). port: a handle of the host's for the link to
    /// use, or INVALID_HANDLE_VALUE. The script path is fixed here.
    CSetupQD4(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom, bool useDaisy,
              HANDLE port, HWND window);
    /// The registry keeps the link: nothing is closed.
    ~CSetupQD4() override = default;
    /// A copy takes the settings and texts; it holds no link until it starts one.
    CSetupQD4(const CSetupQD4& other);
    CSetupQD4& operator=(const CSetupQD4& other);

    /// The two configuration values ("RegPhone" and "password" of the script).
    void SetQD4Parameters(CStringW first, CStringW second);
    /// Takes the registry's QD4 link (creating it), opens its port and, behind the receiver, its
    /// pass-through. 1 or 0.
    int StartQD4Communication();
    /// Releases the link; behind the receiver its pass-through and port are closed first.
    void StopQD4Communication();
    /// Runs the script with the two values. 1 when it ran, 0 otherwise.
    int ConfigQD4();
    /// Runs the status query and keeps its texts (also when the script failed). 1 or 0.
    int QueryQD4Status();
    /// The frequency, firmware and signal texts of the last query.
    void GetQD4Status(CStringW& frequency, CStringW& firmware, CStringW& signal) const;
    /// Raw bytes on the link: the send's result, 0 when not started.
    int SendCmdToQD4(char* data, int length);
    /// Reads what arrives (1.2 s in all, 1 s for a negative count on entry): the read's result, 0
    /// when not started.
    int ReceiveCmdFromQD4(unsigned char* buffer, int size, int& count);

    /// The script's full path.
    const CStringW& GetScriptPath() const { return m_scriptPath; }

private:
    /// The link while started, else null (logged at level 2 as caller's).
    CPeripheryDevice* HeldLink(const char* caller) const;

    CStringW m_scriptPath;
    CStringW m_param1;
    CStringW m_param2;
    CStringW m_firmware;
    CStringW m_signal;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    bool m_bUseDaisy = false;
    bool m_bStarted = false;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};

/// The frequency text of a status query's "RegPhone": the text after "%qd4%" (all of it without
/// the marker), trimmed, followed by " Hz".
qiv_text::CQivStringT<unsigned short> QD4FrequencyText(const qiv_text::CQivStringT<unsigned short>& regPhone);
/// The signal text of a status query's "password": the number after "%qd4%" as "%0.0f dB" of
/// 20 x log10(number). A value that does not read as a number above 0 gives the empty text (and a
/// level-2 log line), never "inf" or "nan".
qiv_text::CQivStringT<unsigned short> QD4SignalText(const qiv_text::CQivStringT<unsigned short>& password);
/// The firmware text of a status query's "NetID": the text after "Firmware Version:" (all of it
/// without the marker) up to the first line feed, trimmed.
qiv_text::CQivStringT<unsigned short> QD4FirmwareText(const qiv_text::CQivStringT<unsigned short>& netId);
