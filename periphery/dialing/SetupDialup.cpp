// CSetupDialup: the dial (remote access or Connection Manager) and its preparation (modems, dialing
// locations, the port speed, the daisy chain of PYX2 controllers).
#include "periphery/dialing/SetupDialup.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "periphery/dialup/ConnProvisionManager.h"
#include "periphery/dialup/DialupConnection.h"
#include "periphery/dialup/ModemDiscovery.h"
#include "platform/Clock.h"
#include "platform/RegistryKeys.h"
#include "platform/RemoteAccess.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

// Status texts posted to the host's window (translated).
constexpr char16_t kFailedToConnect[] = u"Failed to Connect";
constexpr char16_t kNoModemOnPort[] = u"Cannot find modem on specified port";
constexpr char16_t kFailedToDial[] = u"Failed to dial the modem";
constexpr char16_t kOpeningDaisyChain[] = u"Opening Daisy Chain";

// Warning shown when the receiver does not answer.
constexpr int kNoReceiverWarning = 19627;

// The phone-book entry.
constexpr plat::DWORD kEntryOptions = 0x400208;
constexpr char16_t kModemDeviceType[] = u"modem";
// One unit of the field is kept for the closing NUL.
constexpr std::size_t kMaxDomainChars = plat::kRasDomainUnits - 1;

// The platform's dialing locations, the modem driver's default configuration and the entry's own.
constexpr char16_t kLocationsKey[] = u"ControlPanel\\Dial\\Locations";
constexpr int kMaxLocations = 20;
constexpr plat::DWORD kMaxValueNameChars = 64;
constexpr plat::DWORD kMaxLocationBytes = 1024;
constexpr char16_t kFieldEnd = u'$';
constexpr char16_t kRuleField[] = u"G";
constexpr char16_t kUnimodemKey[] = u"Drivers\\Unimodem";
constexpr char16_t kUnimodemConfigValue[] = u"DevConfig";
constexpr char16_t kRasBookKey[] = u"Comm\\RasBook\\";
constexpr char16_t kEntryConfigValue[] = u"DevCfg";
constexpr plat::DWORD kMaxConfigBytes = 64 * 1024;
/// Where the port speed stands in a modem device configuration, and the least length that holds it.
constexpr unsigned long kSpeedOffset = 12;
constexpr unsigned long kSpeedFieldEnd = 16;

// Model codes of the built-in modem and their device names.
constexpr int kWavecomQ26 = 0x201;
constexpr int kWavecomQ24 = 0x202;
constexpr int kCinterionHC28 = 0x203;

// Receiver port codes of a modem behind the receiver on PYX2 controllers ("a" and "d").
constexpr int kReceiverPortA = qiv_df::PortA;
constexpr int kReceiverPortD = qiv_df::PortD;

constexpr char kCarriageReturn = 13;

// The record is reset on each call and its size filled in, which the remote access service
// requires. After an error the state in it means nothing, so callers test the result first.
plat::DWORD RasStatus(plat::HRASCONN connection, plat::RasConnStatus& status) {
    status = plat::RasConnStatus{};
    status.dwSize = sizeof status;
    return plat::RasGetConnectStatus(connection, &status);
}

/// The first text of a multi-string's bytes (16-bit units up to the first NUL).
CStringW FirstText(const std::vector<std::uint8_t>& data) {
    std::u16string text;
    // Units are stored low byte first: 0x47 0x00 reads as "G". An odd byte at the end is ignored,
    // and empty data gives an empty text.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (u == 0) break;
        text += u;
    }
    return CStringW::FromUtf16(text);
}

// Emptying a string need not clear its buffer, so the characters are overwritten first. It takes a
// reference in order to clear the caller's own string.
void Wipe(CStringW& text) {
    for (int i = 0; i < text.GetLength(); ++i) text.SetAt(i, 0);
    text.Empty();
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

CSetupDialup::CSetupDialup(EReceiverLanguage language) : CSetupDevice(language, nullptr), m_entryName(kEntryName) {
    // The dial steps look for their modem in the list filled here. The base class was given no
    // window, so status texts go nowhere until SetNotifyWnd is called.
    GetModemInfo();
}

CSetupDialup::~CSetupDialup() {
    delete m_pDaisyMode;
    Wipe(m_password);
}

CSetupDialup::CSetupDialup(const CSetupDialup& o) : CSetupDevice(o) { CopyFrom(o); }

CSetupDialup& CSetupDialup::operator=(const CSetupDialup& o) {
    if (this == &o) return *this;
    CSetupDevice::operator=(o);
    delete m_pDaisyMode;
    // CopyFrom does not touch this pointer, so it must be cleared here; otherwise the destructor
    // would delete the old chain controller a second time.
    m_pDaisyMode = nullptr;
    CopyFrom(o);
    return *this;
}

void CSetupDialup::CopyFrom(const CSetupDialup& o) {
    // The daisy-chain controller stays with the original: a copy never shares one.
    m_comm = o.m_comm;
    m_pRadio = o.m_pRadio;
    m_modems = o.m_modems;
    m_entryName = o.m_entryName;
    m_modemName = o.m_modemName;
    m_phone = o.m_phone;
    m_userName = o.m_userName;
    m_password = o.m_password;
    m_extra = o.m_extra;
    m_domain = o.m_domain;
}

void CSetupDialup::SetComm(CommSettings comm) { m_comm = comm; }

// The pointer is kept, not the contents: the caller's parameters must outlive their use by this
// setup and by copies of it, and a later change to them shows in the next dial.
void CSetupDialup::SetRadioPara(RadioParameters* radio) { m_pRadio = radio; }

void CSetupDialup::SetNetworkParam(CStringW phone, CStringW userName, CStringW password, CStringW extra, CStringW domain) {
    m_phone = phone;
    m_userName = userName;
    m_password = password;
    m_extra = extra;
    m_domain = domain;
    // The user name and password are registered with the logging as secret values as soon as they
    // are set, ahead of the dial that uses them.
    qiv_logging::AddSecretValue(m_userName.ToUtf8());
    qiv_logging::AddSecretValue(m_password.ToUtf8());
}

void CSetupDialup::SetNotifyWnd(HWND wnd) {
    if (m_pCommonFunc) m_pCommonFunc->SetNotifyWnd(wnd);
}

CStringW CSetupDialup::BuiltInModemName(int modelCode) {
    // An unlisted code is no error: it gives the Cinterion_HC25 name.
    switch (modelCode) {
        case kWavecomQ26: return CStringW(u"Wavecom_Q26");
        case kWavecomQ24: return CStringW(u"Wavecom_Q24");
        case kCinterionHC28: return CStringW(u"Cinterion_HC28");
        default: return CStringW(u"Cinterion_HC25");
    }
}

void CSetupDialup::GetModemPorts(qiv_templ::CQivArray<int, int>& ports) {
    ports.RemoveAll();
    for (int i = 0; i < m_modems.GetSize(); ++i) ports.Add(m_modems[i].port);
}

// ---- modems -------------------------------------------------------------------------------------

void CSetupDialup::GetModemInfo() { CModemDiscovery::GetModemInfo(m_modems); }
void CSetupDialup::GetModemInfoFromRegistry() { CModemDiscovery::GetModemInfoFromRegistry(m_modems); }
void CSetupDialup::GetModemInfoFromRas() { CModemDiscovery::GetModemInfoFromRas(m_modems); }
int CSetupDialup::GetPortNumFromStr(CStringW text, int& port) { return CModemDiscovery::GetPortNumFromStr(text, port); }
void CSetupDialup::SaveModemInfo(ModemPortInfo info, bool replace) {
    CModemDiscovery::SaveModemInfo(m_modems, info, replace);
}

// ---- the dial -----------------------------------------------------------------------------------

int CSetupDialup::DialProc() {
    // Both checks must stay ahead of the dial paths, which use the radio parameters and the
    // command object without testing them again.
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupDialup::DialProc: 'm_pRadio' is failed");
        return 0;
    }
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupDialup::DialProc: no command object for the receiver language");
        return 0;
    }
    ModifyDialingRuleIfNeeded();
    // One platform dials through the Connection Manager and the others through remote access. Both
    // paths block until the connection is up, has failed or has run out of time, and return 1 only
    // when it is up.
    return plat::IsKVD1() ? DialByConnectionManager() : DialByRemoteAccess();
}

int CSetupDialup::DialByRemoteAccess() {
    // The order matters: the chain must be open and the controller port released before the
    // dialler can use it, and Dial names the phone-book entry that MakeDialupConnection writes.
    // The first step that fails ends the dial.
    if (!PYX2PreProcess() || !MakeDialupConnection() || !Dial()) return 0;
    CDialupConnection& connection = CDialupConnection::Instance();
    const std::uint32_t start = plat::GetTickCount();
    plat::RasConnStatus status;
    plat::DWORD result;
    for (;;) {
        result = RasStatus(connection.RasConnection(), status);
        if (result != plat::ERROR_SUCCESS || status.rasconnstate == plat::RASCS_Connected ||
            status.rasconnstate == plat::RASCS_Disconnected)
            break;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, or 512 ms.
        if (plat::GetTickCount() - start >= kConnectLimitMs) break;
        plat::Sleep(kPollMs);
    }
    // The loop ends on success, error, disconnection and timeout alike, so the last status is
    // tested once more to tell them apart.
    if (result == plat::ERROR_SUCCESS && status.rasconnstate == plat::RASCS_Connected) return 1;
    // A dial that failed or timed out can still hold a connection handle, and with it the port,
    // until it is hung up.
    Hangup(false);
    SetDisplayText(Xlate(CStringW(kFailedToConnect)));
    return 0;
}

int CSetupDialup::DialByConnectionManager() {
    // On this path the domain text carries the access point name. It is checked before the links
    // on the port are closed and the phone-book entry is deleted, so a bad name leaves both alone.
    if (!CConnProvisionManager::IsValidAccessPointName(m_domain)) {
        LOGMESSAGE(1, "CSetupDialup::DialProc: the access point name may hold only letters, digits, '-' and '.'");
        SetDisplayText(Xlate(CStringW(kFailedToConnect)));
        return 0;
    }
    // For the built-in modem, Port holds a model code and the name comes from the fixed table,
    // with no search of the modem list: 0x202 gives "Wavecom_Q24".
    if (m_pRadio->RadioKind == kBuiltInModemKind) {
        m_modemName = BuiltInModemName(m_pRadio->Port);
    } else if (!CModemDiscovery::FindModemOnPort(m_modems, m_pRadio->Port, m_modemName)) {
        SetDisplayText(Xlate(CStringW(kNoModemOnPort)));
        return 0;
    }
    CSetupDevice::ClosePeripheryObjsForPort(m_eLanguage, m_pRadio->Port, ePeripheryDialup);
    CDialupConnection& connection = CDialupConnection::Instance();
    // A connection that is already up is left as it is: this ends with 0 before the entry is
    // touched and without a status text.
    if (connection.IsCmConnectionUp()) return 0;

    HWND notify = m_pCommonFunc->GetNotifyWnd();
    // Removes the entry left by an earlier dial before it is provisioned anew. The result is
    // ignored, since there may be none.
    plat::RasDeleteEntry(nullptr, m_entryName.GetString());
    ConnProvisionParams params;
    params.entryName = m_entryName;
    params.modemName = m_modemName;
    params.accessPointName = m_domain;
    params.userName = m_userName;
    params.password = m_password;
    params.phone = m_phone;
    connection.ProvisionManager().createConnection(params);
    // The parameters carried the password as well. They are cleared once provisioning has
    // returned, while m_password stays for the next dial.
    Wipe(params.password);

    if (connection.RequestCmConnection(notify)) {
        const std::uint32_t start = plat::GetTickCount();
        for (;;) {
            plat::DWORD status = 0;
            if (!connection.CmConnectionStatus(status)) break;
            if (status == plat::CONNMGR_STATUS_CONNECTED) return 1;
            // The codes for an ended attempt lie in one run, from disconnected through failed and
            // canceled to disabled. Other codes mean the attempt is still under way, and polling
            // goes on.
            if (status >= plat::CONNMGR_STATUS_DISCONNECTED && status <= plat::CONNMGR_STATUS_CONNECTIONDISABLED) break;
            if (plat::GetTickCount() - start >= kConnectLimitMs) break;
            plat::Sleep(kPollMs);
        }
    }
    // Reached after a refused request, an ended attempt, a failed status query or a timeout.
    // Success returns from inside the loop, so an established connection keeps its request.
    connection.ReleaseCmConnection();
    SetDisplayText(Xlate(CStringW(kFailedToConnect)));
    return 0;
}

// PYX2PreProcess and MakeDialupConnection both rely on this answer and must agree: the first opens
// the chain, the second then dials through the controller's port. Without radio parameters the
// answer is false.
bool CSetupDialup::ModemBehindReceiver() const {
    return (plat::IsPYX2Old() || plat::IsPYX2Pro()) && m_pRadio &&
           (m_pRadio->Port == kReceiverPortA || m_pRadio->Port == kReceiverPortD);
}

int CSetupDialup::MakeDialupConnection() {
    const bool behind = ModemBehindReceiver();
    // Behind the receiver, the platform sees the modem on the controller's own port at the chain's
    // speed. The radio's Port is then a receiver port code, of no use for finding the modem here.
    const int port = behind ? m_comm.ComPort : m_pRadio->Port;
    const unsigned long speed = behind ? kChainSpeed : m_pRadio->BaudRate;
    if (!CModemDiscovery::FindModemOnPort(m_modems, port, m_modemName)) {
        SetDisplayText(Xlate(CStringW(kNoModemOnPort)));
        return 0;
    }
    CSetupDevice::ClosePeripheryObjsForPort(m_eLanguage, port, ePeripheryDialup);
    SetBaudRate(speed);

    plat::DWORD size = 0;
    const unsigned short noEntry[] = {0};
    // Called without a buffer, this just reports the size an entry needs. The return code is not
    // looked at, because such a call is expected to fail; the size tells whether it worked.
    plat::RasGetEntryProperties(nullptr, noEntry, nullptr, &size, nullptr, nullptr);
    if (size == 0) return 0;
    // The service may ask for more room than the structure itself takes. The memory starts zeroed,
    // so the fields not set below are empty, and the size check keeps the writes through the cast
    // inside it.
    std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[size]());
    if (!record || size < sizeof(plat::RasEntry)) return 0;
    auto* entry = reinterpret_cast<plat::RasEntry*>(record.get());
    entry->dwSize = size;
    entry->dwfOptions = kEntryOptions;
    plat::CopyUnits(entry->szLocalPhoneNumber, plat::kRasPhoneUnits, m_phone.ToUtf16());
    entry->dwfNetProtocols = plat::RASNP_Ip;
    entry->dwFramingProtocol = plat::RASFP_Ppp;
    plat::CopyUnits(entry->szDeviceType, plat::kRasDeviceTypeUnits, kModemDeviceType);
    plat::CopyUnits(entry->szDeviceName, plat::kRasDeviceNameUnits, m_modemName.ToUtf16());
    const plat::DWORD result = plat::RasSetEntryProperties(nullptr, m_entryName.GetString(), entry, size, nullptr, 0);
    return result == plat::ERROR_SUCCESS ? 1 : 0;
}

int CSetupDialup::Dial() {
    CDialupConnection& connection = CDialupConnection::Instance();
    // Cleared before the dial writes its new handle, so that one from an earlier dial is not
    // polled or hung up in its place.
    connection.SetRasConnection(nullptr);
    plat::RasDialParams params;
    // The whole record starts at zero, so a field that is not filled, such as a domain that is too
    // long, goes out as an empty text.
    std::memset(&params, 0, sizeof params);
    params.dwSize = sizeof params;
    plat::CopyUnits(params.szEntryName, plat::kRasEntryNameUnits, m_entryName.ToUtf16());
    plat::CopyUnits(params.szPhoneNumber, plat::kRasPhoneUnits, m_phone.ToUtf16());
    plat::CopyUnits(params.szUserName, plat::kRasUserUnits, m_userName.ToUtf16());
    plat::CopyUnits(params.szPassword, plat::kRasPasswordUnits, m_password.ToUtf16());
    // A domain that does not fit the record's field is not passed at all (rather than cut).
    if (static_cast<std::size_t>(m_domain.GetLength()) <= kMaxDomainChars)
        plat::CopyUnits(params.szDomain, plat::kRasDomainUnits, m_domain.ToUtf16());
    plat::Sleep(kDialDelayMs);
    // With a notifier given, RasDial returns at once and reports progress to the window. Success
    // here means only that dialing has begun, so DialByRemoteAccess polls for the outcome.
    const plat::DWORD result = plat::RasDial(nullptr, nullptr, &params, plat::kRasNotifierWindow,
                                             m_pCommonFunc->GetNotifyWnd(), connection.RasConnectionOutput());
    // The record held the password: cleared before its memory goes.
    volatile std::uint8_t* bytes = reinterpret_cast<volatile std::uint8_t*>(&params);
    // The volatile pointer keeps the compiler from dropping writes to memory that is not read
    // again. This runs before the result is tested, so a failed dial is cleared as well.
    for (std::size_t i = 0; i < sizeof params; ++i) bytes[i] = 0;
    if (result != plat::ERROR_SUCCESS) {
        SetDisplayText(Xlate(CStringW(kFailedToDial)));
        return 0;
    }
    return 1;
}

int CSetupDialup::Hangup(bool noWait) { return CDialupConnection::Instance().Hangup(noWait); }

int CSetupDialup::HangupIfPortConflict(PORT_TYPE port, bool noWait) {
    return CDialupConnection::Instance().HangupIfPortConflict(port, noWait, m_modems);
}

int CSetupDialup::IsConnected() { return CDialupConnection::Instance().IsConnected(); }

// ---- dialing locations and port speed -----------------------------------------------------------

void CSetupDialup::ModifyDialingRuleIfNeeded() {
    plat::RegKey key;
    // Without the key there are no dialing locations to adjust, and the dial goes on.
    if (key.Open(plat::RegRoot::CurrentUser, kLocationsKey) != plat::ERROR_SUCCESS) return;
    for (int i = 0; i < kMaxLocations; ++i) {
        std::u16string name;
        plat::DWORD type = plat::REG_NONE;
        std::vector<std::uint8_t> data;
        const plat::DWORD result =
            key.EnumValue(static_cast<plat::DWORD>(i), name, kMaxValueNameChars, type, data, kMaxLocationBytes);
        if (result == plat::ERROR_NO_MORE_ITEMS) break;
        // A value that cannot be read, or is no multi-string, is passed over and the next index is
        // tried; just the end of the list stops the loop early.
        if (result != plat::ERROR_SUCCESS || type != plat::REG_MULTI_SZ) continue;
        // Of the old value only the first text survives. A location starting with "Work" becomes
        // "Work", "G", "G", "G" and four empty texts.
        const CStringW rule(kRuleField), none;
        if (!SetDialingRuleKeyValue(CStringW::FromUtf16(name), FirstText(data), rule, rule, rule, none, none, none, none))
            LOGMESSAGE(2, "CSetupDialup::ModifyDialingRuleIfNeeded: failed to modify key value\n");
    }
    key.Close();
}

int CSetupDialup::SetDialingRuleKeyValue(CStringW name, CStringW f1, CStringW f2, CStringW f3, CStringW f4,
                                         CStringW f5, CStringW f6, CStringW f7, CStringW f8) {
    // Each field and its "$"; every "$" then ends a text, and one more NUL ends the multi-string.
    std::u16string text;
    // With "Work", three times "G" and four empty fields this builds "Work$G$G$G$$$$$", 15 units;
    // the last NUL makes 16, or 32 bytes. A field must not contain "$" itself, since it would be
    // split there.
    for (const CStringW* field : {&f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8}) {
        text += field->ToUtf16();
        text += kFieldEnd;
    }
    for (char16_t& c : text)
        if (c == kFieldEnd) c = 0;
    text += u'\0';
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    // Low byte first, the order in which FirstText reads the units back.
    for (char16_t u : text) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    plat::RegKey key;
    if (key.Open(plat::RegRoot::CurrentUser, kLocationsKey) != plat::ERROR_SUCCESS) return 0;
    const bool written = key.SetValue(name.ToUtf16(), plat::REG_MULTI_SZ, bytes.data(), bytes.size()) == plat::ERROR_SUCCESS;
    key.Close();
    return written ? 1 : 0;
}

void CSetupDialup::SetBaudRate(unsigned long baud) {
    const std::u16string places[][2] = {
        {kUnimodemKey, kUnimodemConfigValue},
        {std::u16string(kRasBookKey) + m_entryName.ToUtf16(), kEntryConfigValue},
    };
    for (const auto& place : places) {
        plat::RegKey key;
        // The places are independent: one that is absent, such as the key of an entry not yet
        // made, is skipped and the other is still handled.
        if (key.Open(plat::RegRoot::LocalMachine, place[0]) != plat::ERROR_SUCCESS) continue;
        plat::DWORD type = plat::REG_NONE;
        std::vector<std::uint8_t> data;
        // Only an existing binary value within the size limit is changed; a missing one is not
        // created. The rest of the configuration goes back as it was read.
        if (key.QueryValue(place[1], type, data, kMaxConfigBytes) == plat::ERROR_SUCCESS && type == plat::REG_BINARY) {
            ModifyBRValue(data.data(), static_cast<unsigned long>(data.size()), baud);
            key.SetValue(place[1], plat::REG_BINARY, data.data(), data.size());
        }
        key.Close();
    }
}

void CSetupDialup::ModifyBRValue(unsigned char* data, unsigned long length, unsigned long baud) {
    if (!data || length < kSpeedFieldEnd) return;
    // Writes the speed low byte first into bytes 12 to 15. For 115200, which is 0x0001C200, they
    // become 00 C2 01 00. A block of 15 bytes or fewer was refused above, as the field would not
    // fit.
    for (int i = 0; i < 4; ++i) data[kSpeedOffset + static_cast<unsigned long>(i)] = static_cast<unsigned char>(baud >> (8 * i));
}

// ---- the modem behind the receiver --------------------------------------------------------------

int CSetupDialup::PYX2PreProcess() {
    // Nothing to prepare counts as success, so the dial goes on with the modem's own port.
    if (!ModemBehindReceiver()) return 1;
    CCommonFunc* cmd = m_pCommonFunc;
    SetDisplayText(Xlate(CStringW(kOpeningDaisyChain)));

    // The receiver's name of the modem's port; a language that has none for the code fails here,
    // before anything is sent.
    CStringA slave;
    cmd->ConvertPorts(m_pRadio->Port, slave);
    if (slave.IsEmpty()) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: the receiver has no port for code %d", m_pRadio->Port);
        return 0;
    }

    HANDLE port = cmd->InitPort(&m_comm);
    // No port is open on this or the earlier returns, so the closing guard is set up after them.
    if (port == INVALID_HANDLE_VALUE) return 0;
    cmd->SetOwnsPort(true);
    cmd->SetReplyTerminator(kCarriageReturn);
    // Every way out closes the controller port: on success for the dialler to open it, on failure
    // so that the setup never leaves it held.
    struct ClosePortOnExit {
        CCommonFunc* cmd;
        HANDLE port;
        // Null until the chain controller exists. The controller outlives this function as a
        // member, so its handle is reset on exit; otherwise it would keep the number of a closed
        // port.
        CDaisyMode* chain;
        ~ClosePortOnExit() {
            cmd->ClosePort(port);
            if (chain) chain->SetPortHandle(INVALID_HANDLE_VALUE);
        }
    } closer{cmd, port, nullptr};

    // Each run starts with a new chain controller, bound to the handle just opened; the one from
    // an earlier dial goes first.
    delete m_pDaisyMode;
    m_pDaisyMode = CDaisyMode::CreateNew(m_eLanguage, port, 1);
    if (!m_pDaisyMode) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: 'm_pDaisyMode' is failed");
        return 0;
    }
    closer.chain = m_pDaisyMode;
    // An earlier dial leaves its chain open, and the receiver may still be passing data through
    // this port. It must be back in command mode before it can answer the test and the port query
    // that follow.
    if (!m_pDaisyMode->QuitMasterToCmdMode()) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: QuitToCmdMode failed");
        return 0;
    }
    if (!cmd->TestReceiver(port)) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: TestReceiver failed");
        cmd->ShowWarning(kNoReceiverWarning);
        return 0;
    }
    CStringA master("a");
    if (!cmd->GetMasterPort(port, master)) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: GetMasterPort failed");
        return 0;
    }
    cmd->SetReplyTerminator(kCarriageReturn);
    m_pDaisyMode->SetLeaveDaisyChainOpen(1);
    // The modem's side of the chain gets the radio's own speed, whereas MakeDialupConnection sets
    // the controller's side to kChainSpeed.
    if (!m_pDaisyMode->OpenDaisyMode(master, 1, slave, m_pRadio->BaudRate, 0)) {
        LOGMESSAGE(1, "CSetupDialup::PYX2PreProcess: OpenDaisyMode failed");
        // Undoes what a half-opened chain has set up. This has to come before the return, because
        // the guard then closes the port these commands need.
        m_pDaisyMode->CloseDaisyMode(1, 0);
        return 0;
    }
    // The chain stays open in the receiver; the port is closed so the platform's dialler can take it.
    return 1;
}
