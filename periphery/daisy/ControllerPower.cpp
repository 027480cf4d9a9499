/*
 * Switches the controller's power outputs by calling functions found by name in a library loaded
 * at run time. Each switch or query goes through Export, which calls Load first, so callers need
 * no set-up call. The module handle and the modem selection are kept between calls; function
 * pointers are not.
 */
#include "periphery/daisy/ControllerPower.h"

#include <cstdint>

#include "platform/Clock.h"
#include "platform/Settings.h"

namespace plat = qiv_platform;

namespace {

// Looked up by exact spelling and cast unchecked to the types below, so a wrong name or signature
// shows only at run time.
const char kGetGsmModemSel[] = "PYX2_GetGsmModemSel";
const char kSetHCPowerState[] = "PYX2_SetHCPowerState";
const char kSetWCPowerState[] = "PYX2_SetWCPowerState";
const char kGetHCPowerState[] = "PYX2_GetHCPowerState";

using GetSelFn = int (*)();
using SetStateFn = int (*)(std::uint8_t);
using GetStateFn = int (*)();

constexpr std::uint32_t kPowerCycleOffMs = 500;

}  // namespace

CControllerPower::~CControllerPower() {
    if (m_hModule) plat::FreeLibrary(m_hModule);
}

std::string CControllerPower::LibraryName() { return plat::GetSetting(kLibrarySetting, kDefaultLibrary); }

bool CControllerPower::Load() {
    // A failed load leaves the handle null, so the next call tries again.
    if (!m_hModule) m_hModule = plat::LoadLibrary(LibraryName());
    return m_hModule != nullptr;
}

void* CControllerPower::Export(const char* name) {
    if (!Load()) return nullptr;
    return plat::GetProcAddress(m_hModule, name);
}

bool CControllerPower::SetModemPower(bool on) {
    if (m_nModemSel == -1) {
        auto getSel = reinterpret_cast<GetSelFn>(Export(kGetGsmModemSel));
        if (!getSel) return false;
        // The mask keeps a read value within 0 to 255, clear of the -1 that means unread: an
        // answer of -1 is stored as 255, fails below and is not asked for again.
        m_nModemSel = getSel() & 0xFF;
    }
    switch (m_nModemSel) {
        case 0:
        case 3:
        case 4: return SetHCPowerState(on);
        case 1:
        case 2: return SetWCPowerState(on);
        default: return false;
    }
}

bool CControllerPower::SetHCPowerState(bool on) {
    auto set = reinterpret_cast<SetStateFn>(Export(kSetHCPowerState));
    return set && set(on ? 1 : 0) != 0;
}

bool CControllerPower::SetWCPowerState(bool on) {
    auto set = reinterpret_cast<SetStateFn>(Export(kSetWCPowerState));
    return set && set(on ? 1 : 0) != 0;
}

bool CControllerPower::GetHCPowerState() {
    auto get = reinterpret_cast<GetStateFn>(Export(kGetHCPowerState));
    return get && get() != 0;
}

bool CControllerPower::PowerCycleHC() {
    if (!SetHCPowerState(false)) return false;
    plat::Sleep(kPowerCycleOffMs);
    // If this fails, the output was already switched off and nothing here retries.
    return SetHCPowerState(true);
}
