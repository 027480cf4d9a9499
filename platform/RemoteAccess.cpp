// The remote access service: devices from the setting, entries in the registry, calls by the dialler.
#include "platform/RemoteAccess.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DevConfig.h"
#include "platform/Registry.h"
#include "platform/RegistryKeys.h"
#include "platform/Serial.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace qiv_platform {

namespace {

// Where the entries and the modem driver's default configuration live.
const char kRasBookKey[] = "Comm\\RasBook\\";
const char kUnimodemKey[] = "Drivers\\Unimodem";
const char kUnimodemConfigValue[] = "DevConfig";
const char kEntryConfigValue[] = "DevCfg";
const char kEntryPhoneValue[] = "Phone";
const char kEntryDeviceTypeValue[] = "DeviceType";
const char kEntryDeviceNameValue[] = "DeviceName";
const char kEntryOptionsValue[] = "Options";
const char kEntryProtocolsValue[] = "NetProtocols";
const char kEntryFramingValue[] = "FramingProtocol";
const char kExtModemsKey[] = "ExtModems";
const char kFriendlyNameValue[] = "FriendlyName";
const char kPortValue[] = "Port";

// One unit of the fixed field is kept for the closing NUL; the device limits below follow the same
// rule.
constexpr std::size_t kMaxEntryName = kRasEntryNameUnits - 1;
/// How long a dial waits for a call of ours that is being hung up to give the port back (the longest
/// hang-up: a second of guard, three seconds for the escape's OK, two for the hang-up's).
constexpr std::uint32_t kHangUpWaitMs = 6500;
constexpr std::size_t kMaxDeviceType = kRasDeviceTypeUnits - 1;
constexpr std::size_t kMaxDeviceName = kRasDeviceNameUnits - 1;

// Guards the handle counter, the last dial record and the connection table. Session calls that may
// take time are made after it is released.
std::mutex g_mutex;
// Starts at 1 so that the first handles are not null, and is not set back by ResetRemoteAccess, so
// a handle from before a reset does not come to mean a newer call.
std::uintptr_t g_nextHandle = 1;
RasDialRecord g_lastDial;
// Callers must hold g_mutex. The map is allocated once and not freed, so no session is destroyed
// by static destruction at process exit.
std::map<HRASCONN, std::shared_ptr<DialSession>>& Connections() {
    static auto* connections = new std::map<HRASCONN, std::shared_ptr<DialSession>>;
    return *connections;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

// A null pointer counts as an empty name, which ValidName rejects and RasGetEntryProperties takes
// as a size query. There is no length limit, so the text must end in a NUL.
std::u16string Wide(const unsigned short* text) {
    std::u16string out;
    if (!text) return out;
    for (; *text; ++text) out += static_cast<char16_t>(*text);
    return out;
}

// The name becomes one component of a key path, so it should have passed ValidName first. Store
// paths ignore case, hence "Office" and "OFFICE" are the same entry.
std::string EntryKey(const std::u16string& name) { return kRasBookKey + ToUtf8(name); }

// Besides keeping names within the field, this protects the key path. A separator in "a\b" would
// address a sub-key of entry "a", and an empty name would address the phone book key itself, which
// RasDeleteEntry would then delete with every entry in it.
bool ValidName(const std::u16string& name) {
    if (name.empty() || name.size() > kMaxEntryName || name[0] == ' ' || name[0] == '.') return false;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
    return true;
}

bool EntryExists(const std::u16string& name) {
    return Registry::Instance().KeyExists(RegRoot::LocalMachine, EntryKey(name));
}

/// "COM<n>:" for the first "COM" in text followed by one to four digits; "" when there is none.
std::string ComPortInName(std::string_view text) {
    for (std::size_t at = text.find("COM"); at != std::string_view::npos; at = text.find("COM", at + 1)) {
        // Up to five digits are counted, though four are the limit, so that a longer run is
        // recognised and refused instead of cut: "Modem COM12" gives "COM12:", while "COM12345"
        // gives nothing and the search moves on.
        std::size_t i = at + 3, digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 5) ++i, ++digits;
        if (digits >= 1 && digits <= 4) return "COM" + std::string(text.substr(at + 3, digits)) + ":";
    }
    return "";
}

const RasDevice* FindDevice(const std::vector<RasDevice>& devices, const std::string& name) {
    for (const auto& d : devices)
        if (d.name == name) return &d;
    return nullptr;
}

}  // namespace

// Text that is too long is cut to units - 1 so the field always ends in a NUL: "COM12" in a field
// of 4 becomes "COM". Units after the NUL are left as they were, which is why callers that fill
// whole structures zero them first.
void CopyUnits(unsigned short* field, std::size_t units, std::u16string_view text) {
    // Without this, units - 1 would wrap round to a huge size.
    if (units == 0) return;
    const std::size_t n = std::min(text.size(), units - 1);
    for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned short>(text[i]);
    field[n] = 0;
}

// Stops at the field's size as well as at a NUL, so a caller's field filled to the last unit is
// not read past its end.
std::u16string UnitsText(const unsigned short* field, std::size_t units) {
    std::u16string out;
    for (std::size_t i = 0; i < units && field[i] != 0; ++i) out += static_cast<char16_t>(field[i]);
    return out;
}

// Splits the text at semicolons and keeps the valid items in order. A bad item is reported through
// errors, if given, and skipped without affecting the others. Empty items, as after a trailing
// semicolon, are passed over silently.
std::vector<RasDevice> ParseRasDevices(std::string_view text, std::vector<std::string>* errors) {
    std::vector<RasDevice> devices;
    std::size_t start = 0;
    // The comparison includes text.size() so that empty text or a trailing semicolon yields one
    // last empty item; start then moves past the end and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string item = Trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const std::size_t colon = item.find(':');
        RasDevice d;
        if (colon != std::string::npos) {
            d.type = Trim(std::string_view(item).substr(0, colon));
            std::string rest = item.substr(colon + 1);
            // The type ends at the first colon but the port starts after the last equals sign, so
            // a name may contain both: "modem:A=B=COM3:" has the name "A=B" and the port "COM3:".
            const std::size_t eq = rest.rfind('=');
            if (eq != std::string::npos) {
                d.port = Trim(std::string_view(rest).substr(eq + 1));
                rest.erase(eq);
            }
            d.name = Trim(rest);
        }
        // Lengths are measured in 16-bit units, not UTF-8 bytes, because that is how the device
        // fields are sized. Names accepted here are therefore copied whole by CopyUnits.
        const std::u16string wideType = FromUtf8(d.type), wideName = FromUtf8(d.name);
        // An item without a colon fails here through its empty type. The last condition refuses an
        // equals sign with nothing after it, as in "modem:X=", instead of treating the port as
        // unspecified.
        if (d.type.empty() || d.name.empty() || wideType.size() > kMaxDeviceType || wideName.size() > kMaxDeviceName ||
            (colon != std::string::npos && item.find('=', colon) != std::string::npos && d.port.empty())) {
            if (errors) errors->push_back("not a device (TYPE:NAME or TYPE:NAME=PORT): " + item);
            continue;
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

std::vector<RasDevice> RasDevices() { return ParseRasDevices(GetSetting(kRasDevicesSetting, "")); }

// Tries the port given in the setting, then a COM number inside the device name, then the external
// modem keys in creation order. An empty result means no port is known, and RasDial reports that
// as an unavailable port.
std::string RasDevicePort(const RasDevice& device) {
    if (!device.port.empty()) return device.port;
    std::string fromName = ComPortInName(device.name);
    if (!fromName.empty()) return fromName;
    Registry& reg = Registry::Instance();
    for (const std::string& sub : reg.SubKeysInOrder(RegRoot::LocalMachine, kExtModemsKey)) {
        const std::string key = std::string(kExtModemsKey) + "\\" + sub;
        // A sub-key without a friendly name gives an empty optional, which differs from every
        // string, so it is skipped too. A match without a port does not end the search.
        if (reg.GetString(RegRoot::LocalMachine, key, kFriendlyNameValue) != device.name) continue;
        if (auto port = reg.GetString(RegRoot::LocalMachine, key, kPortValue)) return Trim(*port);
    }
    return "";
}

DWORD RasEnumDevicesW(RasDeviceInfo* devices, DWORD* bytes, DWORD* count) {
    if (!bytes || !count) return ERROR_INVALID_PARAMETER;
    // The size field is read just when the buffer can hold at least one structure; a smaller
    // buffer is handled as a size query below.
    if (devices && *bytes >= sizeof(RasDeviceInfo) && devices[0].dwSize != sizeof(RasDeviceInfo))
        return ERROR_INVALID_SIZE;
    const std::vector<RasDevice> list = RasDevices();
    const DWORD needed = static_cast<DWORD>(list.size() * sizeof(RasDeviceInfo));
    *count = static_cast<DWORD>(list.size());
    if (!devices || *bytes < needed) {
        *bytes = needed;
        // With no devices there is nothing to copy, so even a null buffer succeeds, with a count
        // of 0.
        return needed == 0 ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_BUFFER_TOO_SMALL};
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::memset(&devices[i], 0, sizeof devices[i]);
        devices[i].dwSize = sizeof(RasDeviceInfo);
        CopyUnits(devices[i].szDeviceType, kRasDeviceTypeUnits, FromUtf8(list[i].type));
        CopyUnits(devices[i].szDeviceName, kRasDeviceNameUnits, FromUtf8(list[i].name));
    }
    *bytes = needed;
    return ERROR_SUCCESS;
}

DWORD RasGetEntryProperties(const unsigned short*, const unsigned short* entryName, RasEntry* entry, DWORD* bytes,
                            void*, DWORD*) {
    if (!bytes) return ERROR_INVALID_PARAMETER;
    const std::u16string name = Wide(entryName);
    // A missing name or buffer asks for the size, so this comes before the name is checked;
    // otherwise an empty name would be reported as invalid.
    if (name.empty() || !entry) {
        *bytes = sizeof(RasEntry);
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    if (!EntryExists(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (*bytes < sizeof(RasEntry)) {
        *bytes = sizeof(RasEntry);
        return ERROR_BUFFER_TOO_SMALL;
    }
    Registry& reg = Registry::Instance();
    const std::string key = EntryKey(name);
    std::memset(entry, 0, sizeof *entry);
    entry->dwSize = sizeof(RasEntry);
    // Values absent from the key read as 0 or empty text, so a partly filled entry can still be
    // returned.
    entry->dwfOptions = reg.GetDword(RegRoot::LocalMachine, key, kEntryOptionsValue).value_or(0);
    entry->dwfNetProtocols = reg.GetDword(RegRoot::LocalMachine, key, kEntryProtocolsValue).value_or(0);
    entry->dwFramingProtocol = reg.GetDword(RegRoot::LocalMachine, key, kEntryFramingValue).value_or(0);
    CopyUnits(entry->szLocalPhoneNumber, kRasPhoneUnits,
              FromUtf8(reg.GetString(RegRoot::LocalMachine, key, kEntryPhoneValue).value_or("")));
    CopyUnits(entry->szDeviceType, kRasDeviceTypeUnits,
              FromUtf8(reg.GetString(RegRoot::LocalMachine, key, kEntryDeviceTypeValue).value_or("")));
    CopyUnits(entry->szDeviceName, kRasDeviceNameUnits,
              FromUtf8(reg.GetString(RegRoot::LocalMachine, key, kEntryDeviceNameValue).value_or("")));
    *bytes = sizeof(RasEntry);
    return ERROR_SUCCESS;
}

DWORD RasSetEntryProperties(const unsigned short*, const unsigned short* entryName, const RasEntry* entry, DWORD bytes,
                            const void*, DWORD) {
    const std::u16string name = Wide(entryName);
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    if (!entry || bytes < sizeof(RasEntry) || entry->dwSize != sizeof(RasEntry)) return ERROR_INVALID_SIZE;
    Registry& reg = Registry::Instance();
    const std::string key = EntryKey(name);
    const RegRoot root = RegRoot::LocalMachine;
    // The modem configuration is filled in just once: from the driver's key, or from the built-in
    // default if that is missing. An entry that already has one keeps it when its other properties
    // are rewritten, and later changes to the driver's key do not reach it.
    if (!reg.GetBinary(root, key, kEntryConfigValue)) {
        auto unimodem = reg.GetBinary(root, kUnimodemKey, kUnimodemConfigValue);
        if (!unimodem) {
            const auto blob = devcfg::Default();
            unimodem = std::string(blob.begin(), blob.end());
        }
        reg.SetBinary(root, key, kEntryConfigValue, *unimodem);
    }
    reg.SetString(root, key, kEntryPhoneValue, ToUtf8(UnitsText(entry->szLocalPhoneNumber, kRasPhoneUnits)));
    reg.SetString(root, key, kEntryDeviceTypeValue, ToUtf8(UnitsText(entry->szDeviceType, kRasDeviceTypeUnits)));
    reg.SetString(root, key, kEntryDeviceNameValue, ToUtf8(UnitsText(entry->szDeviceName, kRasDeviceNameUnits)));
    reg.SetDword(root, key, kEntryOptionsValue, entry->dwfOptions);
    reg.SetDword(root, key, kEntryProtocolsValue, entry->dwfNetProtocols);
    reg.SetDword(root, key, kEntryFramingValue, entry->dwFramingProtocol);
    return ERROR_SUCCESS;
}

DWORD RasValidateEntryName(const unsigned short*, const unsigned short* entryName) {
    const std::u16string name = Wide(entryName);
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    // An existing name is reported as an error code here, so success means the name is both well
    // formed and free.
    return EntryExists(name) ? DWORD{ERROR_ALREADY_EXISTS} : DWORD{ERROR_SUCCESS};
}

DWORD RasDeleteEntry(const unsigned short*, const unsigned short* entryName) {
    const std::u16string name = Wide(entryName);
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    return Registry::Instance().DeleteKey(RegRoot::LocalMachine, EntryKey(name))
               ? DWORD{ERROR_SUCCESS}
               : DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY};
}

// Looks up the entry, its device and its port, opens the port and hands it to a new session.
// Success means the session was started, not that the call is connected; progress arrives through
// window messages or RasGetConnectStatus. Nothing is opened until the entry, device and number
// have been checked, so those failures have no port to close.
DWORD RasDial(void*, const unsigned short*, const RasDialParams* params, DWORD notifierType, HWND notifier,
              HRASCONN* connection) {
    if (!connection) return ERROR_INVALID_PARAMETER;
    if (!params || params->dwSize != sizeof(RasDialParams)) return ERROR_INVALID_SIZE;
    const std::u16string name = UnitsText(params->szEntryName, kRasEntryNameUnits);
    {
        // Recorded before the entry is looked up, so attempts that fail later are kept as well.
        // For the user name and password, just whether they were given is stored, not their text.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastDial.entryName = name;
        g_lastDial.phoneNumber = UnitsText(params->szPhoneNumber, kRasPhoneUnits);
        g_lastDial.domain = UnitsText(params->szDomain, kRasDomainUnits);
        g_lastDial.userNameGiven = params->szUserName[0] != 0;
        g_lastDial.passwordGiven = params->szPassword[0] != 0;
    }
    if (!ValidName(name) || !EntryExists(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

    Registry& reg = Registry::Instance();
    const std::string key = EntryKey(name);
    const RegRoot root = RegRoot::LocalMachine;
    const std::string deviceName = reg.GetString(root, key, kEntryDeviceNameValue).value_or("");
    const std::vector<RasDevice> devices = RasDevices();
    // The entry stores a device name, not a port, so the device must still be in the current
    // setting; removing it there makes the entry undiallable.
    const RasDevice* device = FindDevice(devices, deviceName);
    if (!device) return ERROR_DEVICE_DOES_NOT_EXIST;
    const std::string portName = RasDevicePort(*device);
    if (portName.empty()) return ERROR_PORT_NOT_AVAILABLE;

    std::u16string number = UnitsText(params->szPhoneNumber, kRasPhoneUnits);
    // A number passed by the caller takes precedence over the one stored in the entry.
    if (number.empty()) number = FromUtf8(reg.GetString(root, key, kEntryPhoneValue).value_or(""));
    if (!IsDialableNumber(number)) return ERROR_INVALID_PARAMETER;

    const std::string blob = reg.GetBinary(root, key, kEntryConfigValue).value_or("");
    const devcfg::Settings cfg = devcfg::Read(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());

    HANDLE port = OpenComm(portName);
    // A port still held by one of our own calls that is hanging up becomes free shortly, so one
    // more attempt is made after waiting for it. Other open errors are not retried.
    if (port == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
        WaitForHangUpOnPort(portName, kHangUpWaitMs))
        port = OpenComm(portName);
    if (port == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? DWORD{ERROR_PORT_ALREADY_OPEN} : DWORD{ERROR_PORT_NOT_AVAILABLE};

    DialRequest request;
    request.deviceName = deviceName;
    // The session receives the open handle; this function does not close it afterwards.
    request.port = port;
    request.portName = portName;
    request.speed = cfg.speed;
    request.dataBits = cfg.dataBits;
    request.parity = cfg.parity;
    request.stopBits = cfg.stopBits;
    request.initLines = devcfg::ExtraLines(cfg.extra);
    request.number = ToUtf8(number);
    // For other notifier types the window and message keep their defaults, and the caller can poll
    // RasGetConnectStatus instead.
    if (notifierType == kRasNotifierWindow) {
        request.notify = notifier;
        request.message = UM_RAS_DIAL_EVENT;
    }
    std::shared_ptr<DialSession> session = DialSession::Start(std::move(request));
    // Taken only now, since opening the port may wait several seconds and would otherwise block
    // status queries and hang-ups of other calls.
    std::lock_guard<std::mutex> lock(g_mutex);
    HRASCONN handle = reinterpret_cast<HRASCONN>(g_nextHandle++);
    Connections()[handle] = std::move(session);
    *connection = handle;
    return ERROR_SUCCESS;
}

// The handle is checked before the status pointer, so an ended call gives ERROR_INVALID_HANDLE
// even with a null status. That query also removes the call from the table, so pollers can take
// this error as the end of the call.
DWORD RasGetConnectStatus(HRASCONN connection, RasConnStatus* status) {
    std::shared_ptr<DialSession> session;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Connections().find(connection);
        if (it == Connections().end()) return ERROR_INVALID_HANDLE;
        if (it->second->Ended()) {
            session = std::move(it->second);  // destroyed outside the lock
            Connections().erase(it);
            return ERROR_INVALID_HANDLE;
        }
        // The copied pointer keeps the session alive once the lock is released, even if another
        // thread removes it from the table.
        session = it->second;
    }
    if (!status || status->dwSize != sizeof(RasConnStatus)) return ERROR_INVALID_SIZE;
    session->Poke();
    status->rasconnstate = session->State();
    status->dwError = session->Error();
    CopyUnits(status->szDeviceType, kRasDeviceTypeUnits, FromUtf8(kRasDeviceTypeModem));
    CopyUnits(status->szDeviceName, kRasDeviceNameUnits, FromUtf8(session->DeviceName()));
    return ERROR_SUCCESS;
}

// The session stays in the table after this, so its state can still be queried while it hangs up;
// RasGetConnectStatus drops it once it has ended.
DWORD RasHangUp(HRASCONN connection) {
    std::shared_ptr<DialSession> session;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Connections().find(connection);
        if (it == Connections().end()) return ERROR_INVALID_HANDLE;
        session = it->second;
    }
    session->HangUp();
    return ERROR_SUCCESS;
}

std::size_t RasConnectionCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::size_t n = 0;
    // Ended sessions remain in the table until their status is asked for, so they have to be left
    // out of the count.
    for (auto& [h, s] : Connections()) n += s->Ended() ? 0 : 1;
    return n;
}

RasDialRecord LastRasDial() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastDial;
}

void ResetRemoteAccess() {
    std::map<HRASCONN, std::shared_ptr<DialSession>> gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Swapping empties the table under the lock, while Abort and the release of these
        // references happen after it, so a slow session does not hold up other calls.
        gone.swap(Connections());
        g_lastDial = RasDialRecord{};
    }
    for (auto& [h, s] : gone) s->Abort();
}

}  // namespace qiv_platform
