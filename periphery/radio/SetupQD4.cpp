// CSetupQD4: the registry link, the configuration and status runs of the fixed script, and the
// texts of the status.
#include "periphery/radio/SetupQD4.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/script/CommandsEx.h"
#include "qivutils/Logging.h"
#include "qivutils/Paths.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// What the script's answers are marked with: the QD4's echoed identifier in front of a value, and
// the label in front of its firmware version.
constexpr char16_t kQd4Marker[] = u"%qd4%";
constexpr char16_t kFirmwareMarker[] = u"Firmware Version:";
constexpr char16_t kHz[] = u" Hz";

constexpr char16_t kSendingQd4Commands[] = u"Sending QD4 Commands";
constexpr char16_t kQueryingQd4Status[] = u"Querying QD4 Status";

// Null and INVALID_HANDLE_VALUE both mean "no port"; the constructor folds them into
// INVALID_HANDLE_VALUE, so m_hPort needs one test for none.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
CStringA Narrow(const CStringW& text) { return CStringA::FromUtf8(text.ToUtf8()); }
CStringW Wide(const CStringA& text) { return CStringW::FromUtf8(text.Buffer()); }

// The text after marker, or the whole text without it.
CStringW After(const CStringW& text, const char16_t* marker) {
    const CStringW m(marker);
    // A negative index means the marker is absent. For "%qd4%100" the marker is found at 0 and is
    // 5 long, so Mid(5) leaves "100".
    const int at = text.Find(m);
    return at >= 0 ? text.Mid(at + m.GetLength()) : text;
}

}  // namespace

CStringW QD4FrequencyText(const CStringW& regPhone) {
    CStringW text = After(regPhone, kQd4Marker);
    // Trimmed before the unit is added, so "%qd4% 450000000 " becomes "450000000 Hz". An empty
    // answer still gives the unit alone.
    text.Trim();
    return text + CStringW(kHz);
}

CStringW QD4SignalText(const CStringW& password) {
    CStringW text = After(password, kQd4Marker);
    text.Trim();
    const std::string number = text.ToUtf8();
    char* end = nullptr;
    // strtod reads the leading number and ignores what follows it; end == start means there was no
    // number. It also accepts "inf" and "nan", which is why the test below asks for a finite
    // value. For an empty text end stays null, so emptiness is tested first.
    const double value = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
    // The level is shown in decibels: only a finite number above 0 has a logarithm to show.
    if (number.empty() || end == number.c_str() || !std::isfinite(value) || value <= 0.0) {
        LOGMESSAGE(2, "CSetupQD4::QueryQD4Status: signal '%s' is no level above 0; no signal text",
                   number.c_str());
        return CStringW();
    }
    CStringW shown;
    // Rounded to whole decibels: 100 gives 20 x 2 = "40 dB", and 0.5 gives about -6.02, shown as
    // "-6 dB".
    shown.Format(u"%0.0f dB", 20.0 * std::log10(value));
    return shown;
}

CStringW QD4FirmwareText(const CStringW& netId) {
    CStringW text = After(netId, kFirmwareMarker);
    // The cut comes before the trim: a line feed directly after the marker gives an empty text,
    // not the line below it.
    const int lf = text.Find(static_cast<unsigned short>('\n'));
    if (lf >= 0) text = text.Left(lf);
    text.Trim();
    return text;
}

// Nothing is opened here. The handle is just kept until StartQD4Communication offers it to the
// registry link.
CSetupQD4::CSetupQD4(EReceiverLanguage language, const CommSettings& masterCom, const CommSettings& slaveCom,
                     bool useDaisy, HANDLE port, HWND window)
    : CSetupDevice(language, window),
      m_scriptPath(AppStrPaths::JoinDevicePath(AppStrPaths::GetCustomDevicesPath(), CStringW(kScriptName))),
      m_masterCom(masterCom),
      m_slaveCom(slaveCom),
      m_bUseDaisy(useDaisy),
      m_hPort(Valid(port) ? port : INVALID_HANDLE_VALUE) {}

// m_bStarted is left out on purpose and keeps its default false. The handle of a started original
// stays with that original's link; a handle not yet used for a start is copied, so the copy can
// offer it itself.
CSetupQD4::CSetupQD4(const CSetupQD4& o)
    : CSetupDevice(o),
      m_scriptPath(o.m_scriptPath),
      m_param1(o.m_param1),
      m_param2(o.m_param2),
      m_firmware(o.m_firmware),
      m_signal(o.m_signal),
      m_masterCom(o.m_masterCom),
      m_slaveCom(o.m_slaveCom),
      m_bUseDaisy(o.m_bUseDaisy),
      m_hPort(o.m_bStarted ? INVALID_HANDLE_VALUE : o.m_hPort) {}

CSetupQD4& CSetupQD4::operator=(const CSetupQD4& o) {
    // Without this test a self-assignment would clear m_bStarted and drop the handle of a running
    // link.
    if (this == &o) return *this;
    CSetupDevice::operator=(o);
    m_scriptPath = o.m_scriptPath;
    m_param1 = o.m_param1;
    m_param2 = o.m_param2;
    m_firmware = o.m_firmware;
    m_signal = o.m_signal;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    m_bUseDaisy = o.m_bUseDaisy;
    m_bStarted = false;
    m_hPort = o.m_bStarted ? INVALID_HANDLE_VALUE : o.m_hPort;
    return *this;
}

void CSetupQD4::SetQD4Parameters(CStringW first, CStringW second) {
    // QueryQD4Status stores its frequency text in this same member, so set the values again before
    // a ConfigQD4 that follows a query.
    m_param1 = first;
    m_param2 = second;
}

CPeripheryDevice* CSetupQD4::HeldLink(const char* caller) const {
    // The pointer is looked up afresh and must not be kept between calls, as the registry can go
    // away while m_bStarted is still true. Callers have to test for null.
    CPeripheryDevice* link = m_bStarted ? CSetupDevice::GetPeripheryObj(ePeripheryQD4, m_eLanguage) : nullptr;
    if (!link) LOGMESSAGE(2, "%s: m_pDevice failed", caller);
    return link;
}

int CSetupQD4::StartQD4Communication() {
    // The settings of the receiver port are passed just when the QD4 sits behind the receiver; a
    // null slave stands for the direct connection.
    if (!StartRegistryLink({.type = ePeripheryQD4,
                            .master = m_masterCom,
                            .slave = m_bUseDaisy ? &m_slaveCom : nullptr,
                            .adopt = m_hPort,
                            .setNotify = true,
                            .notify = m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr,
                            .caller = "CSetupQD4::StartQD4Communication"}))
        return 0;
    // Set after success alone, so a stop after a failed start releases nothing.
    m_bStarted = true;
    return 1;
}

void CSetupQD4::StopQD4Communication() {
    // Needs the m_bUseDaisy that the start used. A second stop skips this call, and since the
    // handle is forgotten below, a later start offers no host port.
    if (m_bStarted) StopRegistryLink(ePeripheryQD4, m_bUseDaisy);
    m_bStarted = false;
    m_hPort = INVALID_HANDLE_VALUE;
}

int CSetupQD4::ConfigQD4() {
    CPeripheryDevice* link = HeldLink("CSetupQD4::ConfigQD4");
    if (!link) return 0;
    SetDisplayText(Xlate(CStringW(kSendingQd4Commands)));
    // The engine works on the link's language and port handle, not on m_hPort. The nothrow form
    // turns a failed allocation into the 0 return below, and the unique_ptr frees the engine on
    // each way out.
    std::unique_ptr<CCommandsEx> engine(new (std::nothrow) CCommandsEx(
        static_cast<EReceiverLanguage>(link->GetLanguage()), link->GetPortHandle(),
        m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr));
    if (!engine || !engine->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupQD4::ConfigQD4: 'pScript' is failed");
        return 0;
    }
    // Both values must be in place before LoadMapFile, the call that runs the script with them.
    engine->SetPassword(Narrow(m_param2));
    engine->SetRegPhone(Narrow(m_param1));
    if (!engine->LoadMapFile(m_scriptPath)) {
        LOGMESSAGE(1, "CSetupQD4::ConfigQD4: LoadMapFile failed");
        return 0;
    }
    return 1;
}

int CSetupQD4::QueryQD4Status() {
    CPeripheryDevice* link = HeldLink("CSetupQD4::QueryQD4Status");
    if (!link) return 0;
    SetDisplayText(Xlate(CStringW(kQueryingQd4Status)));
    std::unique_ptr<CCommandsEx> engine(new (std::nothrow) CCommandsEx(
        static_cast<EReceiverLanguage>(link->GetLanguage()), link->GetPortHandle(),
        m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr));
    if (!engine || !engine->GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupQD4::QueryQD4Status: 'pScript' is failed");
        return 0;
    }
    engine->SetRegPhone(CStringA(kQueryStatus));
    int result = 1;
    // No early return here: the three texts are replaced even after a failure, so callers should
    // go by the result and not by the texts.
    if (!engine->LoadMapFile(m_scriptPath)) {
        LOGMESSAGE(1, "CSetupQD4::QueryQD4Status: LoadMapFile failed");
        result = 0;
    }
    // Read while the engine still exists, since the answers live in its variables.
    m_param1 = QD4FrequencyText(Wide(engine->GetRegPhone()));
    m_firmware = QD4FirmwareText(Wide(engine->GetNetID()));
    m_signal = QD4SignalText(Wide(engine->GetPassword()));
    return result;
}

void CSetupQD4::GetQD4Status(CStringW& frequency, CStringW& firmware, CStringW& signal) const {
    // Until a query has run this is the first configuration value, or empty if none was set.
    frequency = m_param1;
    firmware = m_firmware;
    signal = m_signal;
}

int CSetupQD4::SendCmdToQD4(char* data, int length) {
    CPeripheryDevice* link = HeldLink("CSetupQD4::SendCmdToQD4");
    if (!link || !m_pCommonFunc) return 0;
    // Sent with this object's own command object, but on the port handle of the shared link.
    return m_pCommonFunc->SendCmd(link->GetPortHandle(), data, length) ? 1 : 0;
}

int CSetupQD4::ReceiveCmdFromQD4(unsigned char* buffer, int size, int& count) {
    CPeripheryDevice* link = HeldLink("CSetupQD4::ReceiveCmdFromQD4");
    if (!link || !m_pCommonFunc) {
        // count is also an input, where a negative value picks the shorter wait; zero keeps the
        // caller from taking that input for a byte count.
        count = 0;
        return 0;
    }
    return m_pCommonFunc->ReceiveCmdTimed(link->GetPortHandle(), reinterpret_cast<char*>(buffer), size, count) ? 1 : 0;
}
