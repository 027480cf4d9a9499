// TapiControl: the controller's modem line through the platform's telephony API, as the dial-up
// provisioning needs it. It initialises the telephony application (named by the language file),
// lists the lines of the modem driver ("UNIMODEM") whose device type is a modem, opens the first,
// reads that line's device configuration and changes it with the driver's device-specific commands
// (the port speed, the extra AT text), so that the configuration can be embedded in a provisioning
// document. One instance lives as long as the library (in the provisioning manager).
//
// Every failure is logged at level 2 and left for the next call: a step that failed (initialise,
// find a modem, open the line) is tried again by the next openLine, and the configuration is read
// afresh by every openLine, so that changes made for an earlier connection never carry over.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Tapi.h"
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"

class TapiControl {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// A modem line of the modem driver.
    struct Modem {
        qiv_platform::DWORD deviceId = 0;
        CStringW lineName;
    };
    /// getUnimodemDeviceId's answer when no modem is listed.
    static constexpr qiv_platform::DWORD kNoDevice = 0xFFFFFFFFu;

    TapiControl() = default;
    /// Shuts the telephony application down when one exists (its line closes with it).
    ~TapiControl();
    TapiControl(const TapiControl&) = delete;
    TapiControl& operator=(const TapiControl&) = delete;

    /// Initialises the application and lists the modems (once, until it succeeds), opens the first
    /// modem's line (until it succeeds), and reads the line's device configuration afresh.
    void openLine();
    /// The device id of the first listed modem; kNoDevice (logged) when none is listed.
    qiv_platform::DWORD getUnimodemDeviceId();
    /// One device-specific "change" command on the open line: option 1 the port speed (value the
    /// rate), option 9 the extra AT text (value a pointer to a NUL-terminated wide text). The driver
    /// changes the configuration record in place. Nothing without an open line and a configuration.
    void performCmd(qiv_platform::DWORD option, std::uintptr_t value);

    /// True while a line is open, and while a configuration was read by the last openLine.
    bool HasLine() const { return m_hLine != nullptr; }
    bool HasDeviceConfig() const { return !m_devConfig.empty(); }
    /// The configuration's bytes as the last openLine and performCmd left them (empty: none).
    std::vector<std::uint8_t> DeviceConfig() const;
    /// The modems listed.
    const qiv_templ::CQivArray<Modem>& Modems() const { return m_modems; }

private:
    void ListModems();
    bool ReadDeviceConfig();

    qiv_platform::HLINEAPP m_hLineApp = nullptr;
    qiv_platform::HLINE m_hLine = nullptr;
    qiv_platform::DWORD m_dwNumDevs = 0;
    qiv_platform::DWORD m_dwAPIVersion = qiv_platform::kTapiVersion;
    qiv_platform::DWORD m_dwExtVersion = 0;
    /// The variable-string record of the configuration, in 32-bit words for its alignment.
    std::vector<std::uint32_t> m_devConfig;
    qiv_templ::CQivArray<Modem> m_modems;
};
