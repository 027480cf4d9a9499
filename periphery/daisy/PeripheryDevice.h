// CPeripheryDevice: one shared link to a device, kept in the process-wide registry (SetupDevice.h)
// so that several setup objects use the same controller port, the same line settings and the same
// daisy chain through the receiver. The registry owns its devices.
#pragma once
#include "periphery/daisy/DaisyMode.h"
#include "periphery/link/CommonFunc.h"
#include "periphery/link/PeripheryTypes.h"

/// One shared device link of the registry (see the top of this file).
class CPeripheryDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// A device with a command object of the language (no notify window), no port, default line
    /// settings, slave name "c", master name "a". An unknown language leaves it without a command
    /// object (GetCommonFunc null): every operation then fails or does nothing.
    explicit CPeripheryDevice(EReceiverLanguage language);
    /// Closes its port if it holds one, deletes the daisy chain object without closing the tunnel,
    /// deletes the command object.
    ~CPeripheryDevice();
    /// A device owns a port and a tunnel; it is not copied.
    CPeripheryDevice(const CPeripheryDevice&) = delete;
    CPeripheryDevice& operator=(const CPeripheryDevice&) = delete;

    /// Makes sure the controller port is open with settings: true at once when the device holds a
    /// port opened with equal settings. Otherwise closes its port, takes the settings as master
    /// settings, closes the other registered devices on that controller port (and a dial-up call
    /// on it) and opens the port, owned by the device. False when the port cannot be opened.
    bool OpenPortIfNeeded(const CommSettings& settings);
    /// Closes the port if the device owns it; forgets the handle in every case.
    void ClosePort();
    /// Adopts a handle opened by a setup object: the device's own port is closed first; the adopted
    /// one is never closed by the device.
    void SetPortHandle(HANDLE port);
    /// The controller port the device uses now, or INVALID_HANDLE_VALUE.
    HANDLE GetPortHandle() const { return m_hPort; }
    /// The device's command object (owned by the device), or null for an unknown language.
    CCommonFunc* GetCommonFunc() const { return m_pCommonFunc; }
    /// The device's slot in the registry.
    EPeripheryDeviceType GetType() const { return m_eType; }
    /// Set by the registry when it takes the device.
    void SetType(EPeripheryDeviceType type) { m_eType = type; }
    /// The command object's language (-1 without a command object).
    int GetLanguage() const;
    /// Where the device's status texts go.
    void SetNotifyWnd(HWND wnd);
    /// The controller line's settings (master) and the device's receiver port and rate (slave).
    void SetMasterComm(const CommSettings& master) { m_masterComm = master; }
    void SetComms(const CommSettings& master, const CommSettings& slave);
    /// Whether the device is behind the receiver, reached through the daisy chain.
    void SetDaisyNeeded(bool needed) { m_bDaisyNeeded = needed; }
    const CommSettings& GetMasterComm() const { return m_masterComm; }
    const CommSettings& GetSlaveComm() const { return m_slaveComm; }
    bool IsDaisyNeeded() const { return m_bDaisyNeeded; }
    /// Receiver port names of the chain: the controller's, as the receiver named it at the last
    /// OpenDaisyChain, and the device's, converted from the slave settings' port code.
    const CStringA& GetMasterName() const { return m_strMasterName; }
    const CStringA& GetSlaveName() const { return m_strSlaveName; }
    /// The daisy chain object, or null before the first OpenDaisyChain and after CloseDaisyChain.
    CDaisyMode* GetDaisyMode() const { return m_pDaisyMode; }

    /// Opens the pass-through from the receiver port the controller is on to the device's port
    /// (the slave settings' port code and rate; the master port keeps its rate). True at once when
    /// the device is not behind the receiver. First it ends a pass-through left on the controller's
    /// port (a chain this device left open is closed and the receiver restored), tests the
    /// receiver, reads the master port's name and switches the power on (SetPowerState with count
    /// 1, the first output on); the command object then stays in terminator mode (CR). Sends
    /// "Opening Daisy Chain", then "Daisy Chain Opened" or "Failed To Open Daisy Chain" (a failed
    /// open is closed again). A port code that is no port of the receiver's language fails before
    /// any traffic.
    bool OpenDaisyChain();
    /// Closes the pass-through (restoring the slave rate), deletes the daisy chain object and sends
    /// "Daisy Chain Closed".
    void CloseDaisyChain();

    /// The library is unloading: the port is closed if owned, without any traffic, and the daisy
    /// chain and command object are released.
    void ReleaseAtUnload();

private:
    /// Takes a new current handle; the daisy chain follows it.
    void UseHandle(HANDLE port);
    /// A status text for the host window, translated and sent synchronously.
    void SendStatus(const char* text);

    EPeripheryDeviceType m_eType = ePeripheryGeneric;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    CommSettings m_masterComm;
    CommSettings m_slaveComm;
    CDaisyMode* m_pDaisyMode = nullptr;
    bool m_bDaisyNeeded = false;
    CStringA m_strSlaveName{"c"};
    CStringA m_strMasterName{"a"};
    CCommonFunc* m_pCommonFunc = nullptr;
};

/// True when code names a real port of the language: 1-4 (a-d) for Vesk; 20001, 20002, 20003 and
/// 20010 (COM1, COM2, COM3, AUX) for Novatel.
bool IsReceiverPortCode(int language, int code);
