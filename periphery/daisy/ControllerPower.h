// CControllerPower: the controller's own power outputs (the HC and WC outputs, one of which feeds
// its GSM modem), switched through the controller's platform library. The library is loaded on
// first use by name and its exports are looked up by name; a short-lived object: make one, make a
// call or two, and let it unload the library.
//
// The library is the one the setting "power.library" names (environment PERIPHERY_POWER_LIBRARY),
// by default "libpyxlib.so", the Linux name of the controller's "\Windows\PYXLIB.dll".
#pragma once
#include <string>

#include "platform/Library.h"

/// The controller's power outputs, through its power library (see the top of this file).
class CControllerPower {
public:
    /// Default of the "power.library" setting.
    static constexpr const char* kDefaultLibrary = "libpyxlib.so";
    /// Name of the setting that names the library.
    static constexpr const char* kLibrarySetting = "power.library";

    /// Nothing is loaded until the first call.
    CControllerPower() = default;
    /// Frees the library if it was loaded.
    ~CControllerPower();
    /// Holds a load of the library; not copied.
    CControllerPower(const CControllerPower&) = delete;
    CControllerPower& operator=(const CControllerPower&) = delete;

    /// Switches the output that feeds the modem: the modem selection (read from the library once,
    /// low byte) 0, 3 or 4 is the HC output, 1 or 2 the WC output; false for any other selection,
    /// and when the library or an export is missing.
    bool SetModemPower(bool on);
    /// Switches the HC output; the platform's answer (false when the library or export is missing).
    bool SetHCPowerState(bool on);
    /// Switches the WC output; the platform's answer (false when the library or export is missing).
    bool SetWCPowerState(bool on);
    /// True when the HC output is on (false also when the library or export is missing).
    bool GetHCPowerState();
    /// HC off, 500 ms, HC on; false when switching off fails, else the result of switching on.
    bool PowerCycleHC();

    /// Loads the library if not loaded yet; false when it cannot be loaded.
    bool Load();
    /// The library name in force (the setting, else the default).
    static std::string LibraryName();
    /// The modem selection read from the platform, -1 until read.
    int ModemSelection() const { return m_nModemSel; }

private:
    /// The export's address, loading the library first; null when either is missing.
    void* Export(const char* name);

    int m_nModemSel = -1;
    qiv_platform::HMODULE m_hModule = nullptr;
};
