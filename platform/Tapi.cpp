// The telephony lines: a table of devices, applications and open lines, configuration records.
#include "platform/Tapi.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/DevConfig.h"
#include "platform/Registry.h"
#include "platform/RemoteAccess.h"
#include "platform/Text.h"

namespace qiv_platform {

namespace {

const char kUnimodemKey[] = "Drivers\\Unimodem";
const char kUnimodemConfigValue[] = "DevConfig";

// Everything the telephony calls share, guarded by g_mutex. Application and line handles are
// numbers from the one counter cast to pointer types: they are only looked up in the maps and must
// not be dereferenced. Counting from 1 keeps null free to mean "none".
struct State {
    std::optional<std::vector<TapiLineDevice>> table;  // none: made from the device setting
    bool initializeFails = false;
    std::uintptr_t nextHandle = 1;
    std::map<HLINEAPP, bool> apps;
    std::map<HLINE, std::pair<HLINEAPP, DWORD>> lines;  // line -> (application, device id)
    TapiRecord record;
};

std::mutex g_mutex;
// The state is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed. Callers hold g_mutex.
State& S() {
    static auto* state = new State;
    return *state;
}

// The caller must already hold g_mutex; TapiLines would lock it a second time. Without an explicit
// table the list is rebuilt on each call, and a device id is the index among the modems only: for
// devices (other, modem, modem), ids 0 and 1 are the second and third entries.
std::vector<TapiLineDevice> TableLocked() {
    if (S().table) return *S().table;
    std::vector<TapiLineDevice> lines;
    for (const RasDevice& d : RasDevices()) {
        if (d.type != kRasDeviceTypeModem) continue;
        TapiLineDevice line;
        line.name = d.name;
        lines.push_back(line);
    }
    return lines;
}

// Takes the first source that has something: the line's own bytes, then the registry value, then
// the built-in default.
std::vector<std::uint8_t> ConfigOf(const TapiLineDevice& line) {
    if (!line.config.empty()) return line.config;
    if (auto blob = Registry::Instance().GetBinary(RegRoot::LocalMachine, kUnimodemKey, kUnimodemConfigValue))
        return std::vector<std::uint8_t>(blob->begin(), blob->end());
    return devcfg::Default();
}

std::u16string Text16(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Writes the text low byte first with its terminating zero, so it needs (size + 1) * 2 bytes: "ab"
// fills six. Going byte by byte means the target needs no 16-bit alignment.
void PutUnits(std::uint8_t* at, const std::u16string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char16_t u = i < text.size() ? text[i] : 0;
        at[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        at[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
}

}  // namespace

LONG lineInitializeEx(HLINEAPP* app, void*, void*, const unsigned short* appName, DWORD* devices, DWORD* apiVersion,
                      LineInitializeExParams* params) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    // Counted before any check, as is the name below, so the record also shows calls that fail.
    ++s.record.initializeCalls;
    std::u16string name;
    for (const unsigned short* p = appName; p && *p; ++p) name += static_cast<char16_t>(*p);
    s.record.lastAppName = ToUtf8(name);
    if (!app || !devices || !apiVersion || !params) return LineError(LINEERR_INVALPOINTER);
    if (params->dwTotalSize < sizeof(LineInitializeExParams)) return LineError(LINEERR_STRUCTURETOOSMALL);
    if (s.initializeFails) return LineError(LINEERR_OPERATIONFAILED);
    // Handed out only after the checks have passed, so a refused call registers no application.
    HLINEAPP handle = reinterpret_cast<HLINEAPP>(s.nextHandle++);
    s.apps[handle] = true;
    *app = handle;
    *devices = static_cast<DWORD>(TableLocked().size());
    *apiVersion = kTapiVersion;
    params->dwUsedSize = sizeof(LineInitializeExParams);
    params->dwNeededSize = sizeof(LineInitializeExParams);
    return 0;
}

LONG lineGetDevCaps(HLINEAPP app, DWORD deviceId, DWORD, DWORD, LineDevCaps* caps) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!S().apps.count(app)) return LineError(LINEERR_INVALAPPHANDLE);
    if (!caps) return LineError(LINEERR_INVALPOINTER);
    if (caps->dwTotalSize < sizeof(LineDevCaps)) return LineError(LINEERR_STRUCTURETOOSMALL);
    const auto table = TableLocked();
    if (deviceId >= table.size()) return LineError(LINEERR_BADDEVICEID);
    const TapiLineDevice& line = table[deviceId];
    const std::u16string provider = FromUtf8(line.provider), name = FromUtf8(line.name);
    const DWORD providerBytes = static_cast<DWORD>((provider.size() + 1) * 2);
    const DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * 2);
    const DWORD specificBytes = 4;  // the device type, then a reserved word
    // The header's ten 32-bit fields take 40 bytes. With provider "UNIMODEM" (18 bytes) and a name
    // of four characters (10 bytes), the total is 40 + 18 + 10 + 4 = 72.
    const DWORD needed = sizeof(LineDevCaps) + providerBytes + nameBytes + specificBytes;
    // Saved because the memset below also wipes the caller's size field.
    const DWORD total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof(LineDevCaps));
    caps->dwTotalSize = total;
    caps->dwNeededSize = needed;
    caps->dwMediaModes = LINEMEDIAMODE_DATAMODEM;
    // Too small for the variable parts is still a success: offsets and sizes stay zero, and the
    // caller reads dwNeededSize, then asks again with a bigger record.
    if (total < needed) {
        caps->dwUsedSize = sizeof(LineDevCaps);
        return 0;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(caps);
    // The parts follow the header without gaps, in the order they were summed. In the 72-byte
    // example the provider starts at 40, the name at 58 and the device-specific data at 68.
    DWORD at = sizeof(LineDevCaps);
    caps->dwProviderInfoOffset = at;
    caps->dwProviderInfoSize = providerBytes;
    PutUnits(base + at, provider);
    at += providerBytes;
    caps->dwLineNameOffset = at;
    caps->dwLineNameSize = nameBytes;
    PutUnits(base + at, name);
    at += nameBytes;
    caps->dwDevSpecificOffset = at;
    caps->dwDevSpecificSize = specificBytes;
    // The type is stored low byte first, so type 1 gives the bytes 1, 0, 0, 0.
    base[at] = static_cast<std::uint8_t>(line.type & 0xFF);
    base[at + 1] = static_cast<std::uint8_t>(line.type >> 8);
    base[at + 2] = base[at + 3] = 0;
    caps->dwUsedSize = needed;
    return 0;
}

LONG lineOpen(HLINEAPP app, DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD, std::uintptr_t, DWORD privileges,
              DWORD mediaModes, const void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    ++s.record.openCalls;
    if (!s.apps.count(app)) return LineError(LINEERR_INVALAPPHANDLE);
    if (!line) return LineError(LINEERR_INVALPOINTER);
    const auto table = TableLocked();
    if (deviceId >= table.size()) return LineError(LINEERR_BADDEVICEID);
    // Version and privilege must match exactly, but the media modes are a bit mask: other bits may
    // be set as long as the data-modem one is among them.
    if (apiVersion != kTapiVersion || privileges != LINECALLPRIVILEGE_OWNER || (mediaModes & LINEMEDIAMODE_DATAMODEM) == 0)
        return LineError(LINEERR_INVALPARAM);
    if (table[deviceId].failOpen) return LineError(LINEERR_OPERATIONFAILED);
    HLINE handle = reinterpret_cast<HLINE>(s.nextHandle++);
    // The owning application is kept with the line so that lineShutdown can find the lines to
    // close.
    s.lines[handle] = {app, deviceId};
    *line = handle;
    return 0;
}

// Works from the device id alone; neither an application handle nor an open line is needed.
LONG lineGetDevConfig(DWORD deviceId, VarString* config, const char16_t* deviceClass) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    ++s.record.getConfigCalls;
    if (!config) return LineError(LINEERR_INVALPOINTER);
    if (Text16(deviceClass) != kDataModemClass) return LineError(LINEERR_INVALDEVICECLASS);
    if (config->dwTotalSize < sizeof(VarString)) return LineError(LINEERR_STRUCTURETOOSMALL);
    const auto table = TableLocked();
    if (deviceId >= table.size()) return LineError(LINEERR_BADDEVICEID);
    if (table[deviceId].failGetConfig) return LineError(LINEERR_OPERATIONFAILED);
    const std::vector<std::uint8_t> blob = ConfigOf(table[deviceId]);
    const DWORD needed = static_cast<DWORD>(sizeof(VarString) + blob.size());
    // Set before the size test, so a caller with too small a record still learns the size. A
    // configuration of 100 bytes needs 124; a bare 24-byte header gets success, dwNeededSize 124
    // and no data.
    config->dwNeededSize = needed;
    config->dwStringFormat = STRINGFORMAT_BINARY;
    if (config->dwTotalSize < needed) {
        config->dwUsedSize = sizeof(VarString);
        config->dwStringSize = 0;
        config->dwStringOffset = 0;
        return 0;
    }
    std::memcpy(reinterpret_cast<std::uint8_t*>(config) + sizeof(VarString), blob.data(), blob.size());
    config->dwStringOffset = sizeof(VarString);
    config->dwStringSize = static_cast<DWORD>(blob.size());
    config->dwUsedSize = needed;
    return 0;
}

// Changes only the record the caller passes in. The open line serves as a permit: the table and
// the registry stay as they are, so a later lineGetDevConfig does not show the change.
LONG lineDevSpecific(HLINE line, DWORD addressId, void* call, void* params, DWORD size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    ++s.record.devSpecificCalls;
    if (!s.lines.count(line)) return LineError(LINEERR_INVALLINEHANDLE);
    auto* command = static_cast<UnimodemDevSpecific*>(params);
    if (addressId != 0 || call != nullptr || !command || size < sizeof(UnimodemDevSpecific))
        return LineError(LINEERR_INVALPARAM);
    if (command->dwCommand != kUnimodemChange || Text16(command->deviceClass) != kDataModemClass)
        return LineError(LINEERR_INVALPARAM);
    VarString* record = command->devConfig;
    if (!record || record->dwStringOffset < sizeof(VarString) ||
        record->dwStringOffset + record->dwStringSize > record->dwTotalSize)
        return LineError(LINEERR_INVALPOINTER);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(record) + record->dwStringOffset;
    // The option is applied to a copy, so a refused change leaves the caller's record as it was.
    std::vector<std::uint8_t> blob(data, data + record->dwStringSize);
    bool ok = false;
    if (command->option == kUnimodemOptionSpeed) {
        ok = devcfg::SetSpeed(blob, static_cast<std::uint32_t>(command->value));
    } else if (command->option == kUnimodemOptionExtraText) {
        std::u16string wide;
        // For this option the value carries a pointer to the text; null counts as empty text.
        // Reading stops once the text is one unit over the capacity, which bounds the loop when no
        // terminator turns up.
        for (auto* p = reinterpret_cast<const unsigned short*>(command->value); p && *p; ++p) {
            wide += static_cast<char16_t>(*p);
            if (wide.size() > devcfg::kExtraCapacity) break;
        }
        std::string narrow;
        bool ascii = true;
        for (char16_t u : wide) {
            // One unit above 0x7F refuses the whole text, so the masked character added below is
            // not used in that case.
            if (u > 0x7F) ascii = false;
            narrow += static_cast<char>(u & 0x7F);
        }
        ok = ascii && devcfg::SetExtra(blob, narrow);
    }
    if (!ok) return LineError(LINEERR_INVALPARAM);
    std::memcpy(data, blob.data(), blob.size());
    return 0;
}

LONG lineClose(HLINE line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // erase returns how many entries it removed, so closing a line that is not open, or closing it
    // twice, gives the invalid-handle error.
    return S().lines.erase(line) ? 0 : LineError(LINEERR_INVALLINEHANDLE);
}

LONG lineShutdown(HLINEAPP app) {
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    ++s.record.shutdownCalls;
    if (!s.apps.erase(app)) return LineError(LINEERR_INVALAPPHANDLE);
    // erase returns the iterator after the removed entry, so the loop goes on without touching the
    // one that has become invalid.
    for (auto it = s.lines.begin(); it != s.lines.end();) it = it->second.first == app ? s.lines.erase(it) : std::next(it);
    return 0;
}

// An empty list is still an explicit table and means no lines at all; only UseDefaultTapiLines or
// ResetTapi goes back to the device setting.
void SetTapiLines(std::vector<TapiLineDevice> lines) {
    std::lock_guard<std::mutex> lock(g_mutex);
    S().table = std::move(lines);
}

void UseDefaultTapiLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    S().table.reset();
}

std::vector<TapiLineDevice> TapiLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return TableLocked();
}

void SetTapiInitializeFails(bool fails) {
    std::lock_guard<std::mutex> lock(g_mutex);
    S().initializeFails = fails;
}

// Returns a copy taken under the lock, so later calls do not alter what the caller holds.
TapiRecord TapiCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return S().record;
}

// The handle counter also restarts at 1, so handles from before the reset must not be used
// afterwards: they could equal newly issued ones.
void ResetTapi() {
    std::lock_guard<std::mutex> lock(g_mutex);
    S() = State{};
}

}  // namespace qiv_platform
