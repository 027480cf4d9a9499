// CModemDiscovery: the registry's external modems and the remote access modem devices.
#include "periphery/dialup/ModemDiscovery.h"

#include <vector>

#include "platform/RegistryKeys.h"
#include "platform/RemoteAccess.h"
#include "qivutils/DebugSettings.h"

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// The registry's external modems.
constexpr char16_t kExtModemsKey[] = u"ExtModems";
constexpr char16_t kFriendlyNameValue[] = u"FriendlyName";
constexpr char16_t kPortValue[] = u"Port";
constexpr int kMaxModemKeys = 20;
constexpr plat::DWORD kMaxKeyNameChars = 64;
constexpr plat::DWORD kMaxValueBytes = 1024;

// The texts a port is read from.
constexpr char16_t kComMarker[] = u"COM";
constexpr char16_t kBluetoothMarker[] = u"Bluetooth";
constexpr char16_t kModemDeviceType[] = u"modem";

/// The text of a REG_SZ value's bytes (16-bit units up to the first NUL).
CStringW TextOf(const std::vector<std::uint8_t>& data) {
    // Units are stored low byte first. An odd last byte is ignored, and a value without a closing
    // NUL simply ends with its data.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (u == 0) break;
        text += u;
    }
    return CStringW::FromUtf16(text);
}

/// A text value of the key; false when missing, too long or of another kind.
bool ReadText(const plat::RegKey& key, const char16_t* name, CStringW& text) {
    plat::DWORD type = plat::REG_NONE;
    std::vector<std::uint8_t> data;
    if (key.QueryValue(name, type, data, kMaxValueBytes) != plat::ERROR_SUCCESS || type != plat::REG_SZ) return false;
    text = TextOf(data);
    return true;
}

}  // namespace

void CModemDiscovery::GetModemInfo(ModemList& modems) {
    // The order matters: registry entries are saved without replacing and remote access entries
    // with it, so the remote access name wins when both know a port.
    modems.RemoveAll();
    GetModemInfoFromRegistry(modems);
    GetModemInfoFromRas(modems);
}

void CModemDiscovery::GetModemInfoFromRegistry(ModemList& modems) {
    plat::RegKey root;
    if (root.Open(plat::RegRoot::LocalMachine, kExtModemsKey) != plat::ERROR_SUCCESS) return;
    for (int i = 0; i < kMaxModemKeys; ++i) {
        std::u16string subName;
        // A failure here also marks the normal end of the list, so it ends the loop, whereas a
        // sub-key that cannot be opened is merely skipped.
        if (root.EnumKey(static_cast<plat::DWORD>(i), subName, kMaxKeyNameChars) != plat::ERROR_SUCCESS) break;
        plat::RegKey sub;
        if (sub.Open(plat::RegRoot::LocalMachine, std::u16string(kExtModemsKey) + u"\\" + subName) != plat::ERROR_SUCCESS)
            continue;
        CStringW friendly, portText;
        int port = 0;
        // A modem is saved only when both texts were read and the port text names a port; a partly
        // filled sub-key adds nothing.
        if (ReadText(sub, kFriendlyNameValue, friendly) && ReadText(sub, kPortValue, portText) &&
            GetPortNumFromStr(portText, port))
            SaveModemInfo(modems, {friendly, port}, false);
        sub.Close();
    }
    root.Close();
}

void CModemDiscovery::GetModemInfoFromRas(ModemList& modems) {
    // The first call offers room for one record. The size field of the first record must be filled
    // in before each call, because the service uses it to recognise the record layout.
    std::vector<plat::RasDeviceInfo> devices(1);
    devices[0].dwSize = sizeof(plat::RasDeviceInfo);
    plat::DWORD bytes = sizeof(plat::RasDeviceInfo);
    plat::DWORD count = 0;
    plat::DWORD result = plat::RasEnumDevicesW(devices.data(), &bytes, &count);
    // More room is needed, so the array grows to the reported byte count, rounded up to whole
    // records, and the call is repeated once. The size field is set again and bytes restated,
    // since both are inputs to the second call.
    if (result == plat::ERROR_BUFFER_TOO_SMALL || bytes > sizeof(plat::RasDeviceInfo)) {
        devices.resize((bytes + sizeof(plat::RasDeviceInfo) - 1) / sizeof(plat::RasDeviceInfo));
        devices[0].dwSize = sizeof(plat::RasDeviceInfo);
        bytes = static_cast<plat::DWORD>(devices.size() * sizeof(plat::RasDeviceInfo));
        result = plat::RasEnumDevicesW(devices.data(), &bytes, &count);
    }
    if (result != plat::ERROR_SUCCESS) return;
    // The second bound keeps the loop inside the array even if the reported count is larger than
    // the records there was room for.
    for (plat::DWORD i = 0; i < count && i < devices.size(); ++i) {
        const std::u16string type = plat::UnitsText(devices[i].szDeviceType, plat::kRasDeviceTypeUnits);
        // The comparison is exact, including case. Devices of other types are left out even when
        // their name contains a port.
        if (type != kModemDeviceType) continue;
        const CStringW name = CStringW::FromUtf16(plat::UnitsText(devices[i].szDeviceName, plat::kRasDeviceNameUnits));
        int port = 0;
        if (GetPortNumFromStr(name, port)) SaveModemInfo(modems, {name, port}, true);
    }
}

int CModemDiscovery::GetPortNumFromStr(const CStringW& text, int& port) {
    // For "Modem on COM12" the marker is at 9, the digits start at 12, and value goes 1, then 12.
    // In "COM port, Bluetooth" no digit follows the marker, so the result is 0 and the Bluetooth
    // test is not reached.
    const int com = text.Find(reinterpret_cast<const unsigned short*>(kComMarker));
    if (com >= 0) {
        long value = 0;
        int digits = 0;
        for (int i = com + 3; i < text.GetLength() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            value = value * 10 + (text[i] - '0');
            // Testing after each digit also prevents overflow: value is at most 9999 before a
            // step, so it cannot exceed 99999 however many digits follow.
            if (value > kMaxPortNumber) return 0;  // no controller port has such a number
        }
        if (digits == 0) return 0;
        port = static_cast<int>(value);
        return 1;
    }
    if (text.Find(reinterpret_cast<const unsigned short*>(kBluetoothMarker)) >= 0) {
        port = kBluetoothModemPort;
        return 1;
    }
    return 0;
}

void CModemDiscovery::SaveModemInfo(ModemList& modems, const ModemPortInfo& info, bool replace) {
    // Set even when nothing is replaced, since an occupied port alone is enough to keep the record
    // from being appended. The loop runs on after a match so that every entry on the port is
    // overwritten.
    bool matched = false;
    for (int i = 0; i < modems.GetSize(); ++i) {
        if (modems[i].port != info.port) continue;
        matched = true;
        if (replace) modems[i] = info;
    }
    if (matched) return;
    // No entry has the Bluetooth port at this point, so the name test looks for the same modem
    // already listed under a COM port.
    if (info.port == kBluetoothModemPort) {
        if (qiv_platform::IsKVD1()) return;
        for (int i = 0; i < modems.GetSize(); ++i)
            if (modems[i].name == info.name) return;
    }
    modems.Add(info);
}

bool CModemDiscovery::FindModemOnPort(const ModemList& modems, int port, CStringW& name) {
    bool found = false;
    // The loop does not stop at a match, which makes the last entry win. Without a match, name
    // keeps the caller's value.
    for (int i = 0; i < modems.GetSize(); ++i) {
        if (modems[i].port != port) continue;
        name = modems[i].name;
        found = true;
    }
    return found;
}
