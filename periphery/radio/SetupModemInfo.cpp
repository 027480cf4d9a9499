// CSetupModemInfo: the registry link of the query, the run of the fixed script and the reading of
// its four answers.
#include "periphery/radio/SetupModemInfo.h"

#include <climits>
#include <memory>
#include <new>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/script/CommandsEx.h"
#include "qivutils/Logging.h"
#include "qivutils/Paths.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// The markers of a modem's registration and signal-quality answers.
constexpr char16_t kCregMarker[] = u"CREG:";
constexpr char16_t kCsqMarker[] = u"CSQ:";

constexpr char16_t kQueryingModemInfo[] = u"Querying Modem Info";

// Null and INVALID_HANDLE_VALUE both count as no port; the constructor uses this to store either
// one as INVALID_HANDLE_VALUE.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
CStringW Wide(const CStringA& text) { return CStringW::FromUtf8(text.Buffer()); }

// A decimal number at the start of text (after trimming): an optional sign and digits, whatever
// follows. Empty is 0; no digits, or more than an int holds, is -1.
int LeadingNumber(CStringW text) {
    // The text is passed by value, so trimming leaves the caller's string as it was.
    text.Trim();
    const int n = text.GetLength();
    if (n == 0) return 0;
    int i = 0;
    bool negative = false;
    // Either sign is stepped over, but only a minus is remembered. A sign with no digit after it
    // leaves i at first and gives -1.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    long long value = 0;
    const int first = i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so the next multiplication cannot overflow. One more than
        // INT_MAX is let through because it is the magnitude of INT_MIN: "-2147483648" is
        // accepted, while "2147483648" passes here and is turned down by the range check after the
        // loop.
        if (value > static_cast<long long>(INT_MAX) + 1) return -1;
    }
    if (i == first) return -1;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return -1;
    return static_cast<int>(value);
}

}  // namespace

// For "+CREG: 0,1" the text after the comma is "1", so the result is 1. With further fields, as in
// "+CREG: 2,5,...", reading stops at the next comma and gives 5. An answer with a single field,
// "+CREG: 1", has no comma and gives -1.
int ParseRegStatus(const CStringW& text) {
    const CStringW marker(kCregMarker);
    const int at = text.Find(marker);
    if (at < 0) return -1;
    // The search starts behind the marker, so a comma earlier in the text is not taken for the
    // separator.
    const int comma = text.Find(static_cast<unsigned short>(','), at + marker.GetLength());
    if (comma < 0) return -1;
    return LeadingNumber(text.Mid(comma + 1));
}

// For "+CSQ: 17,99" the marker is found at 1, start is 5 and the comma is at 8; the three
// characters " 17" are trimmed and read as 17.
int ParseSigQuality(const CStringW& text) {
    const CStringW marker(kCsqMarker);
    const int at = text.Find(marker);
    if (at < 0) return -1;
    const int start = at + marker.GetLength();
    const int comma = text.Find(static_cast<unsigned short>(','), start);
    if (comma < 0) return -1;
    return LeadingNumber(text.Mid(start, comma - start));
}

CSetupModemInfo::CSetupModemInfo(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom,
                                 bool useDaisy, HANDLE port, HWND window)
    : CSetupDevice(language, window),
      m_scriptPath(AppStrPaths::JoinDevicePath(AppStrPaths::GetCustomDevicesPath(), CStringW(kScriptName))),
      m_masterCom(masterCom),
      m_slaveCom(slaveCom),
      m_bUseDaisy(useDaisy),
      m_hPort(Valid(port) ? port : INVALID_HANDLE_VALUE) {}

// Uses m_pCommonFunc unchecked, so the caller must have tested it first, as QueryModemInfo does. A
// null slave tells the registry link that no pass-through is wanted.
int CSetupModemInfo::OpenCommunication() {
    if (!StartRegistryLink({.type = ePeripheryModemInfo,
                            .master = m_masterCom,
                            .slave = m_bUseDaisy ? &m_slaveCom : nullptr,
                            .adopt = m_hPort,
                            .setNotify = true,
                            .notify = m_pCommonFunc->GetNotifyWnd(),
                            .caller = "CSetupModemInfo::OpenCommunication"}))
        return 0;
    // Set only after the link has started, so that CloseCommunication never stops a link this
    // object did not open.
    m_bOpen = true;
    return 1;
}

void CSetupModemInfo::CloseCommunication() {
    if (m_bOpen) StopRegistryLink(ePeripheryModemInfo, m_bUseDaisy);
    m_bOpen = false;
    // The handle is forgotten with the link, so a later query on the same object has no port to
    // adopt.
    m_hPort = INVALID_HANDLE_VALUE;
}

// The early failure returns leave the four texts of the previous query in place; they are replaced
// only once the script has been tried.
int CSetupModemInfo::QueryModemInfo() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupModemInfo::QueryModemInfo: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return 0;
    }
    if (!OpenCommunication()) {
        LOGMESSAGE(2, "CSetupModemInfo::QueryModemInfo: OpenCommunication failed");
        return 0;
    }
    // The device belongs to the registry and is only borrowed here, for use until
    // CloseCommunication.
    CPeripheryDevice* link = CSetupDevice::GetPeripheryObj(ePeripheryModemInfo, m_eLanguage);
    SetDisplayText(Xlate(CStringW(kQueryingModemInfo)));
    std::unique_ptr<CCommandsEx> engine(new (std::nothrow) CCommandsEx(
        static_cast<EReceiverLanguage>(link->GetLanguage()), link->GetPortHandle(), m_pCommonFunc->GetNotifyWnd()));
    // The link is already open at this point, so this exit has to close it.
    if (!engine || !engine->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupModemInfo::QueryModemInfo: 'pScript' is failed");
        CloseCommunication();
        return 0;
    }
    // A code that names no port of the receiver's language (a Novatel port is no error here).
    if (!IsReceiverPortCode(link->GetLanguage(), m_slaveCom.ComPort))
        LOGMESSAGE(1, "CSetupModemInfo::QueryModemInfo: m_slaveCom.ComPort < A || m_slaveCom.ComPort > D");
    CStringA portName;
    link->GetCommonFunc()->ConvertPorts(m_slaveCom.ComPort, portName);
    engine->SetDevicePortName(portName);
    if (m_bUseDaisy) engine->SetDaisyMode(link->GetDaisyMode());

    int result = 1;
    if (!engine->LoadMapFile(m_scriptPath)) {
        LOGMESSAGE(1, "CSetupModemInfo::QueryModemInfo: LoadMapFile failed");
        // No return here: the texts are still collected and the link still has to be closed.
        result = 0;
    }
    // The answers are copied into members before the engine that supplies them is destroyed.
    m_modemType = Wide(engine->GetModemType());
    m_regStatus = Wide(engine->GetRegStatus());
    m_operator = Wide(engine->GetOperator());
    m_sigQuality = Wide(engine->GetSigQuality());
    // The engine gives the port back its time-outs before the link closes it.
    engine.reset();
    CloseCommunication();
    return result;
}

// The numbers are parsed from the stored texts on each call; before the first query those are
// empty, so both numbers are -1.
void CSetupModemInfo::GetModemInfo(ModemInfo& info) const {
    info.modemType = m_modemType;
    info.regStatus = ParseRegStatus(m_regStatus);
    info.operatorName = m_operator;
    info.sigQuality = ParseSigQuality(m_sigQuality);
}
