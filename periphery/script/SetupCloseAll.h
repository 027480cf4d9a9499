// CSetupCloseAll: shuts a communication device down at the end of a job. It tells the receiver's
// own GSM and NTRIP firmware to stop on the device's port, then opens the pass-through to that port
// and runs the fixed script "CloseAll.spt" of the custom-devices folder, which brings a modem back to
// command mode and hangs it up. The device port keeps the rate the pass-through gave it.
#pragma once
#include <cstdint>
#include <memory>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

class CSetupCloseAll : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// The fixed script's name in the custom-devices folder.
    static constexpr const char* kScriptName = "\\CloseAll.spt";

    /// A close-all for the receiver language on the controller link masterCom (no notify window).
    /// radio null: the device on "c" at 38400 (Vesk) or "AUX" at 9600 (Novatel). port: a handle the
    /// host opened, or INVALID_HANDLE_VALUE. With a valid port the receiver is asked for the master
    /// port and its rate at once (the answers are not used afterwards).
    CSetupCloseAll(EReceiverLanguage language, const CommSettings& masterCom, RadioParameters* radio, HANDLE port);
    /// Closes an owned port (or gives the host's back its settings); the pass-through object goes
    /// without another close.
    ~CSetupCloseAll() override;
    /// A copy takes the settings and the host's handle; never the original's port or pass-through.
    CSetupCloseAll(const CSetupCloseAll& other);
    CSetupCloseAll& operator=(const CSetupCloseAll& other);

    /// 1 when the receiver was reached (whatever the hang-up steps after that gave), 0 otherwise.
    int SetCloseAllCommand();

    /// The receiver names of the device's port and of the controller's port.
    const CStringA& GetSlavePort() const { return m_cSlavePort; }
    const CStringA& GetMasterPort() const { return m_masterPort; }
    std::uint32_t GetSlaveBaud() const { return m_slaveBaud; }
    /// The pass-through object of the last hang-up, or null.
    CDaisyMode* GetDaisyMode() const { return m_pDaisyMode.get(); }

private:
    /// Opens the pass-through to the device's port, runs the script, closes the pass-through with
    /// the device port keeping its new rate. 1 unless a step or the script failed.
    int HangupDaisyMode();
    void CopySettings(const CSetupCloseAll& other);

    std::unique_ptr<CDaisyMode> m_pDaisyMode;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    HANDLE m_hHostPort = INVALID_HANDLE_VALUE;
    CStringA m_cSlavePort;
    CStringA m_masterPort;
    CommSettings m_masterCom;
    RadioParameters* m_pRadio = nullptr;
    std::uint32_t m_slaveBaud = 38400;
};
