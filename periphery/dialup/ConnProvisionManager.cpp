// CConnProvisionManager: the provisioning document and its submission.
#include "periphery/dialup/ConnProvisionManager.h"

#include <string>

#include "platform/ConfigService.h"
#include "platform/ConnectionManager.h"
#include "platform/RemoteAccess.h"
#include "platform/Tapi.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// The document: one line, no declaration, every attribute in double quotes. The placeholders come in
// the order they are filled.
constexpr char16_t kTemplate[] =
    u"<wap-provisioningdoc>"
    u"<characteristic type=\"CM_PPPEntries\">"
    u"<characteristic type=\"%NAME%\">"
    u"<parm name=\"DestId\" value=\"%DESTID%\"/>"
    u"<parm name=\"Phone\" value=\"%PHONE%\"/>"
    u"<parm name=\"UseCountryAndAreaCodes\" value=\"0\"/>"
    u"<parm name=\"DialAsLocalCall\" value=\"1\"/>"
    u"<parm name=\"Script\" value=\"\"/>"
    u"<parm name=\"UserName\" value=\"%LOGIN%\"/>"
    u"<parm name=\"Password\" value=\"%PASSWORD%\"/>"
    u"<parm name=\"Domain\" value=\"%DOMAIN%\"/>"
    u"<parm name=\"DeviceType\" value=\"modem\"/>"
    u"<parm name=\"DeviceName\" value=\"%DEVICE%\"/>"
    u"<parm name=\"DeviceSpecificRAW\" value=\"%DEVCFG%\"/>"
    u"</characteristic>"
    u"</characteristic>"
    u"</wap-provisioningdoc>";
constexpr char16_t kPlaceholderMark = u'%';

// The AT text of an access point.
constexpr char16_t kApnCommandStart[] = u"+CGDCONT=1,\"IP\",\"";
constexpr char16_t kApnCommandEnd[] = u"\"\nAT";

// Option numbers of the modem driver's "change" command.
constexpr plat::DWORD kSpeedOption = 1;
constexpr plat::DWORD kExtraTextOption = 9;

bool ApnCharacter(unsigned short c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

/// Overwrites the units of a text that held secrets.
void Wipe(std::u16string& text) {
    volatile char16_t* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

CStringW CConnProvisionManager::EscapeXml(const CStringW& text) {
    std::u16string out;
    for (char16_t c : text.ToUtf16()) {
        switch (c) {
            case '&': out += u"&amp;"; break;
            case '<': out += u"&lt;"; break;
            case '>': out += u"&gt;"; break;
            case '"': out += u"&quot;"; break;
            case '\'': out += u"&apos;"; break;
            default: out += c;
        }
    }
    return CStringW::FromUtf16(out);
}

CStringW CConnProvisionManager::AccessPointCommand(const CStringW& apn) {
    CStringW command(kApnCommandStart);
    command += apn;
    command += CStringW(kApnCommandEnd);
    return command;
}

bool CConnProvisionManager::IsValidAccessPointName(const CStringW& apn) {
    for (int i = 0; i < apn.GetLength(); ++i)
        if (!ApnCharacter(apn[i])) return false;
    return true;
}

CStringW CConnProvisionManager::BuildDocument(const ConnProvisionParams& p, const std::vector<std::uint8_t>& config) {
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string devcfg;
    for (std::uint8_t b : config) {
        devcfg += static_cast<char16_t>(kHex[b >> 4]);
        devcfg += static_cast<char16_t>(kHex[b & 15]);
    }
    const struct {
        std::u16string_view name;
        std::u16string value;
    } places[] = {
        {u"NAME", EscapeXml(p.entryName).ToUtf16()},
        {u"DESTID", CStringW(plat::kInternetDestinationText).ToUtf16()},
        {u"PHONE", EscapeXml(p.phone).ToUtf16()},
        {u"LOGIN", EscapeXml(p.userName).ToUtf16()},
        {u"PASSWORD", EscapeXml(p.password).ToUtf16()},
        {u"DOMAIN", EscapeXml(p.domain).ToUtf16()},
        {u"DEVICE", EscapeXml(p.modemName).ToUtf16()},
        {u"DEVCFG", devcfg},
    };
    // One pass over the template: each placeholder is replaced where it stands, and what replaces it
    // is never read again.
    const std::u16string_view text(kTemplate);
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == kPlaceholderMark) {
            const std::size_t end = text.find(kPlaceholderMark, i + 1);
            bool replaced = false;
            if (end != std::u16string_view::npos) {
                const std::u16string_view name = text.substr(i + 1, end - i - 1);
                for (const auto& place : places) {
                    if (place.name != name) continue;
                    out += place.value;
                    i = end + 1;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    CStringW document = CStringW::FromUtf16(out);
    Wipe(out);
    return document;
}

void CConnProvisionManager::createConnection(const ConnProvisionParams& params) {
    const plat::DWORD check = plat::RasValidateEntryName(nullptr, params.entryName.GetString());
    if (check == plat::ERROR_INVALID_NAME) LOGMESSAGE(2, "CConnProvisionManager::createConnection Error Invalid Name");
    if (check == plat::ERROR_ALREADY_EXISTS) LOGMESSAGE(2, "CConnProvisionManager::createConnection Error Already Exist");

    const CStringW apnCommand = AccessPointCommand(params.accessPointName);
    if (params.modemName.IsEmpty()) LOGMESSAGE(2, "CConnProvisionManager::createConnection Modem List Empty");

    m_tapi.openLine();
    if (!m_tapi.HasLine() || !m_tapi.HasDeviceConfig()) {
        // Without the modem's configuration the entry could not dial with the modem's settings.
        LOGMESSAGE(2, "CConnProvisionManager::createConnection no modem line or configuration: nothing submitted");
        return;
    }
    m_tapi.performCmd(kSpeedOption, kModemSpeed);
    if (!params.accessPointName.IsEmpty())
        m_tapi.performCmd(kExtraTextOption, reinterpret_cast<std::uintptr_t>(apnCommand.GetString()));

    auto process = reinterpret_cast<plat::ProcessConfigXmlFunction>(plat::ShellLibraryExport(plat::kProcessConfigOrdinal));
    if (!process) {
        LOGMESSAGE(2, "CConnProvisionManager::createConnection the configuration service is missing");
        return;
    }
    // The document carries the user name and password escaped: that form is as secret as the plain
    // one, in every log line and in what the host shows of the document.
    for (const CStringW* secret : {&params.userName, &params.password}) {
        const CStringW escaped = EscapeXml(*secret);
        if (escaped != *secret) qiv_logging::AddSecretValue(escaped.ToUtf8());
    }
    CStringW document = BuildDocument(params, m_tapi.DeviceConfig());
    unsigned short* output = nullptr;
    const plat::HRESULT result = process(document.GetString(), plat::CFGFLAG_PROCESS, &output);
    plat::ReleaseConfigOutput(output);
    // The document held the credentials: overwritten before its memory is given back.
    for (int i = 0; i < document.GetLength(); ++i) document.SetAt(i, 0);
    document.Empty();
    if (result < 0) LOGMESSAGE(2, "CConnProvisionManager::createConnection Failded Creating XML");
}
