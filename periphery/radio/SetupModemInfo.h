// CSetupModemInfo: asks a cellular modem on a receiver port (through the pass-through) or on a
// controller port for its model, network registration, operator and signal quality. The questions
// are the fixed script "QueryModemInfo.spt" of the custom-devices folder; this class opens the
// registry's modem-information link, runs the script, closes the link again and turns the script's
// four answers into a ModemInfo record.
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

/// What a modem-information query found.
struct ModemInfo {
    /// The model text, as the script left it in "ModemType".
    qiv_text::CQivStringT<unsigned short> modemType;
    /// The registration state from "RegStatus" (the number after the comma of "CREG:"), or -1.
    int regStatus = -1;
    /// The operator text, as the script left it in "Operator".
    qiv_text::CQivStringT<unsigned short> operatorName;
    /// The signal quality from "SigQuality" (the number before the comma of "CSQ:"), or -1.
    int sigQuality = -1;
};

class CSetupModemInfo : public CSetupDevice {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The fixed script's name in the custom-devices folder.
    static constexpr const char* kScriptName = "\\QueryModemInfo.spt";

    /// A query for the receiver language: masterCom is the controller link, slaveCom the receiver
    /// port of the modem (used when useDaisy). port: a handle of the host's, or INVALID_HANDLE_VALUE.
    CSetupModemInfo(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom,
                    bool useDaisy, HANDLE port, HWND window);
    /// Nothing is closed: each query closes what it opened.
    ~CSetupModemInfo() override = default;
    /// A copy takes the settings and the texts of the last query.
    CSetupModemInfo(const CSetupModemInfo& other) = default;
    CSetupModemInfo& operator=(const CSetupModemInfo& other) = default;

    /// Opens the link, runs the script, closes the link. 1 when the script ran; the four texts are
    /// taken whatever it gave.
    int QueryModemInfo();
    /// The texts of the last query as a record.
    void GetModemInfo(ModemInfo& info) const;
    /// The four texts of the last query as the script left them.
    const CStringW& GetModemTypeText() const { return m_modemType; }
    const CStringW& GetRegStatusText() const { return m_regStatus; }
    const CStringW& GetOperatorText() const { return m_operator; }
    const CStringW& GetSigQualityText() const { return m_sigQuality; }

    /// The script's full path.
    const CStringW& GetScriptPath() const { return m_scriptPath; }

private:
    int OpenCommunication();
    void CloseCommunication();

    CStringW m_scriptPath;
    CStringW m_modemType;
    CStringW m_regStatus;
    CStringW m_operator;
    CStringW m_sigQuality;
    CommSettings m_masterCom;
    CommSettings m_slaveCom;
    bool m_bUseDaisy = false;
    bool m_bOpen = false;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};

/// The registration state in a modem's "CREG:" answer: the text after its first comma, trimmed, as a
/// decimal number (an empty text is 0; what follows the number is ignored). -1 when "CREG:" or the
/// comma is missing, or the text is no number or does not fit an int.
int ParseRegStatus(const qiv_text::CQivStringT<unsigned short>& text);
/// The signal quality in a modem's "CSQ:" answer: the text between it and the first comma, trimmed,
/// as a decimal number (empty: 0). -1 when "CSQ:" or the comma is missing, or the text is no number
/// or does not fit an int.
int ParseSigQuality(const qiv_text::CQivStringT<unsigned short>& text);
