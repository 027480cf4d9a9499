// TapiControl: the modem line, its configuration record and the driver's device-specific commands.
#include "periphery/dialup/TapiControl.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "periphery/dialup/LanguageFile.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;

namespace {

// The modem driver's provider text and the device types of its modems.
constexpr char16_t kUnimodemProvider[] = u"UNIMODEM";
// ListModems compares the first 16-bit word of a line's device-specific data with these values and
// skips lines with any other.
constexpr std::uint16_t kModemTypes[] = {1, 2, 3, 5, 7};
constexpr plat::DWORD kDevCapsBytes = 1024;

// Reads 16-bit units, low byte first, up to a NUL or the end of the range. It does no bounds check
// of its own, so the caller must first make sure that offset and bytes lie within the buffer.
std::u16string UnitsAt(const std::uint8_t* base, plat::DWORD offset, plat::DWORD bytes) {
    std::u16string text;
    for (plat::DWORD i = 0; i + 1 < bytes; i += 2) {
        const char16_t u = static_cast<char16_t>(base[offset + i] | (base[offset + i + 1] << 8));
        if (u == 0) break;
        text += u;
    }
    return text;
}

// Only the letters A to Z are folded; other characters must match exactly.
bool SameNoCase(const std::u16string& a, const char16_t* b) {
    const std::u16string other(b);
    if (a.size() != other.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(other[i])) return false;
    }
    return true;
}

}  // namespace

TapiControl::~TapiControl() {
    if (m_hLineApp) plat::lineShutdown(m_hLineApp);
}

void TapiControl::openLine() {
    if (!m_hLineApp) {
        plat::LineInitializeExParams params{};
        params.dwTotalSize = sizeof params;
        // With the event option the API reports through an event handle, so no callback function
        // is passed below.
        params.dwOptions = plat::LINEINITIALIZEEXOPTION_USEEVENT;
        plat::HLINEAPP app = nullptr;
        plat::DWORD devices = 0;
        // Goes in as the version asked for and comes back as the one to use, which later calls
        // pass on through m_dwAPIVersion.
        plat::DWORD version = plat::kTapiVersion;
        const CStringW name = CLanguageFile::ApplicationName();
        if (plat::lineInitializeEx(&app, nullptr, nullptr, name.GetString(), &devices, &version, &params) != 0) {
            LOGMESSAGE(2, "TapiControl Error Line Initialize");
            return;
        }
        // The members are set only after success. A failed initialisation leaves the handle null,
        // which is what makes the next openLine try again.
        m_hLineApp = app;
        m_dwNumDevs = devices;
        m_dwAPIVersion = version;
        ListModems();
    }
    if (!m_hLine) {
        // Covers an application initialised by an earlier call that found no modem: the list is
        // built again, using the device count from that initialisation.
        if (m_modems.IsEmpty()) ListModems();
        const plat::DWORD device = getUnimodemDeviceId();
        if (device == kNoDevice) return;
        plat::HLINE line = nullptr;
        if (plat::lineOpen(m_hLineApp, device, &line, m_dwAPIVersion, m_dwExtVersion, 0, plat::LINECALLPRIVILEGE_OWNER,
                           plat::LINEMEDIAMODE_DATAMODEM, nullptr) != 0) {
            LOGMESSAGE(2, "TapiControl Error Line Open");
            return;
        }
        m_hLine = line;
    }
    // Reached on every call with an open line, including one opened earlier, so changes made by
    // performCmd are replaced by a fresh record.
    if (!ReadDeviceConfig()) LOGMESSAGE(2, "TapiControl Error GetDevConfig");
}

void TapiControl::ListModems() {
    m_modems.RemoveAll();
    std::vector<std::uint32_t> words(kDevCapsBytes / 4);
    for (plat::DWORD id = 0; id < m_dwNumDevs; ++id) {
        // The buffer is reused for each device; clearing it keeps offsets and texts of the
        // previous one from being taken for this one's.
        std::fill(words.begin(), words.end(), 0);
        auto* caps = reinterpret_cast<plat::LineDevCaps*>(words.data());
        caps->dwTotalSize = kDevCapsBytes;
        if (plat::lineGetDevCaps(m_hLineApp, id, m_dwAPIVersion, m_dwExtVersion, caps) != 0) continue;
        const auto* base = reinterpret_cast<const std::uint8_t*>(words.data());
        // Checks that a reported range lies after the fixed part and inside the buffer.
        // Subtracting avoids a sum that could wrap around: offset 1000 with size 100 is refused
        // because 1000 is more than 1024 - 100 = 924.
        auto fits = [&](plat::DWORD offset, plat::DWORD size) {
            return offset >= sizeof(plat::LineDevCaps) && size <= kDevCapsBytes && offset <= kDevCapsBytes - size;
        };
        if (!fits(caps->dwProviderInfoOffset, caps->dwProviderInfoSize) ||
            !SameNoCase(UnitsAt(base, caps->dwProviderInfoOffset, caps->dwProviderInfoSize), kUnimodemProvider))
            continue;
        if (caps->dwDevSpecificSize < 2 || !fits(caps->dwDevSpecificOffset, caps->dwDevSpecificSize)) continue;
        const std::uint16_t type =
            static_cast<std::uint16_t>(base[caps->dwDevSpecificOffset] | (base[caps->dwDevSpecificOffset + 1] << 8));
        if (std::find(std::begin(kModemTypes), std::end(kModemTypes), type) == std::end(kModemTypes)) continue;
        Modem modem;
        modem.deviceId = id;
        // The name is optional: a line whose name range does not fit is still listed, with an
        // empty name.
        if (fits(caps->dwLineNameOffset, caps->dwLineNameSize))
            modem.lineName = CStringW::FromUtf16(UnitsAt(base, caps->dwLineNameOffset, caps->dwLineNameSize));
        m_modems.Add(modem);
    }
}

plat::DWORD TapiControl::getUnimodemDeviceId() {
    if (m_modems.IsEmpty()) {
        LOGMESSAGE(2, "TapiControl Error getUnimodemDeviceId");
        return kNoDevice;
    }
    return m_modems[0].deviceId;
}

bool TapiControl::ReadDeviceConfig() {
    // Cleared first, so that every early return leaves no configuration and performCmd then does
    // nothing.
    m_devConfig.clear();
    if (!m_hLine) return false;
    const plat::DWORD device = getUnimodemDeviceId();
    if (device == kNoDevice) return false;
    // The first call offers only the fixed header, enough to learn the needed size. If that is
    // larger, the call is repeated with a record of that size.
    std::vector<std::uint32_t> record(sizeof(plat::VarString) / 4, 0);
    auto* config = reinterpret_cast<plat::VarString*>(record.data());
    config->dwTotalSize = sizeof(plat::VarString);
    if (plat::lineGetDevConfig(device, config, plat::kDataModemClass) != 0) return false;
    if (config->dwNeededSize > config->dwTotalSize) {
        const plat::DWORD needed = config->dwNeededSize;
        // Rounded up to whole words: 30 bytes take (30 + 3) / 4 = 8 words. The assignment may move
        // the storage, so config is taken from it again.
        record.assign((needed + 3) / 4, 0);
        config = reinterpret_cast<plat::VarString*>(record.data());
        config->dwTotalSize = needed;
        if (plat::lineGetDevConfig(device, config, plat::kDataModemClass) != 0) return false;
    }
    // The offset is tested against the total before it is subtracted, so the difference cannot
    // wrap. DeviceConfig relies on these tests and copies the range without repeating them.
    if (config->dwStringSize == 0 || config->dwStringOffset < sizeof(plat::VarString) ||
        config->dwStringOffset > config->dwTotalSize || config->dwStringSize > config->dwTotalSize - config->dwStringOffset)
        return false;
    m_devConfig = std::move(record);
    return true;
}

std::vector<std::uint8_t> TapiControl::DeviceConfig() const {
    if (m_devConfig.empty()) return {};
    const auto* config = reinterpret_cast<const plat::VarString*>(m_devConfig.data());
    const auto* base = reinterpret_cast<const std::uint8_t*>(m_devConfig.data());
    return std::vector<std::uint8_t>(base + config->dwStringOffset, base + config->dwStringOffset + config->dwStringSize);
}

void TapiControl::performCmd(plat::DWORD option, std::uintptr_t value) {
    if (!m_hLine || m_devConfig.empty()) return;
    plat::UnimodemDevSpecific command{};
    command.dwCommand = plat::kUnimodemChange;
    command.deviceClass = plat::kDataModemClass;
    // Points straight into m_devConfig, so the driver's change shows up in the next DeviceConfig.
    command.devConfig = reinterpret_cast<plat::VarString*>(m_devConfig.data());
    command.option = option;
    command.value = value;
    if (plat::lineDevSpecific(m_hLine, 0, nullptr, &command, sizeof command) != 0)
        LOGMESSAGE(2, "TapiControl::performCmd: option %u refused", static_cast<unsigned>(option));
}
