// CSetupDevice: the base of every setup class. It owns the setup's command object (of the
// receiver's language, holding the host's notify window) and posts status texts to that window.
// Its static functions keep the process-wide registry of shared device links (CPeripheryDevice),
// one per (EPeripheryDeviceType, EReceiverLanguage) pair.
//
// The registry takes no lock: it is used from one thread at a time. A pointer from GetPeripheryObj
// is valid until that device is deleted (DeletePeripheryObj, DeletePeripheryObjs): setup objects
// look their device up again at each use instead of keeping the pointer.
#pragma once
#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/link/CommonFunc.h"
#include "periphery/link/PeripheryTypes.h"
#include "qivutils/QivString.h"

/// The base of the setup classes and the keeper of the device registry (see the top of this file).
class CSetupDevice {
public:
    /// Creates the command object of the language with the notify window (none for an unknown
    /// language: GetCommonFunc is then null and the setup can do nothing).
    CSetupDevice(EReceiverLanguage language, HWND notifyWnd);
    /// Deletes the command object.
    virtual ~CSetupDevice();
    /// A copy gets a command object of its own with the same settings and window.
    CSetupDevice(const CSetupDevice& other);
    CSetupDevice& operator=(const CSetupDevice& other);

    /// The receiver language the setup was made for.
    EReceiverLanguage GetLanguage() const { return m_eLanguage; }

    // ---- the registry ------------------------------------------------------------------------
    /// Sets index to the position of the device for (type, language) and returns 1; index -1 and
    /// 0 when there is none.
    static int SearchDevice(EPeripheryDeviceType type, EReceiverLanguage language, int& index);
    /// Registers a new device for (type, language). False for a type outside 0-5 (logged), for a
    /// pair that is registered already (the existing device stays as it is), and when no device
    /// can be made for the language (logged).
    static bool CreatePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language);
    /// As above; the new device gets the master settings.
    static bool CreatePeripheryObj(EPeripheryDeviceType type, const CommSettings& master, EReceiverLanguage language);
    /// As above; the new device is behind the receiver and gets both settings.
    static bool CreatePeripheryObj(EPeripheryDeviceType type, const CommSettings& master, const CommSettings& slave,
                                   EReceiverLanguage language);
    /// The device for (type, language), or null.
    static CPeripheryDevice* GetPeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language);
    /// Deletes the device for (type, language) (its port is closed) and removes its entry.
    static void DeletePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language);
    /// Deletes every device, whatever its language, and hangs up the controller's dial-up call.
    static void DeletePeripheryObjs(EReceiverLanguage language);
    /// Closes the port of the device for (type, language); the device stays registered.
    static void ClosePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language);
    /// Closes the port of every device, whatever its language, and hangs up the dial-up call.
    static void ClosePeripheryObjs(EReceiverLanguage language);
    /// Closes the port of every device on controller port `port` whose type is not sparedType, and
    /// hangs up a dial-up call that uses the port.
    static void ClosePeripheryObjsForPort(EReceiverLanguage language, PORT_TYPE port, EPeripheryDeviceType sparedType);

    /// Number of registered devices.
    static int PeripheryObjCount();
    /// What the library's unload does (and tests call): deletes every registered device, closing
    /// the ports the devices own, with no traffic to any device.
    static void UnloadPeripheryObjs();

protected:
    /// How a setup starts the registry's link of its device (the VT3, QD4, CSD, modem-information
    /// links): the device is looked up, and made when missing (behind the receiver when `slave` is
    /// given); `adopt`, when valid and not the handle the link holds already, becomes the link's
    /// port (the host's handle, never closed by the link); `notify`, when set, becomes the link's
    /// window; the link's port is opened unless it is open on the same line and, behind the
    /// receiver, its chain is opened. A failed step is logged at level 2 as "<caller>: ..." and
    /// leaves the link closed.
    struct RegistryLinkStart {
        EPeripheryDeviceType type;
        const CommSettings& master;
        const CommSettings* slave = nullptr;
        HANDLE adopt = INVALID_HANDLE_VALUE;
        bool setNotify = false;
        HWND notify = nullptr;
        const char* caller = "";
    };
    /// Starts the link as above; the link, or null when a step failed.
    CPeripheryDevice* StartRegistryLink(const RegistryLinkStart& start) const;
    /// Ends what StartRegistryLink opened behind the receiver: the link of `type`, looked up again
    /// (the host may have deleted it since), closes its chain and its port. Nothing for a direct
    /// link, which stays open for the next start.
    void StopRegistryLink(EPeripheryDeviceType type, bool chained) const;

    /// The setup's command object (owned by the setup), or null for an unknown language.
    CCommonFunc* GetCommonFunc() const { return m_pCommonFunc; }
    /// Posts a status text (already translated by the caller) to the notify window of the setup's
    /// command object, as a heap copy the window deletes; nothing without a window.
    void SetDisplayText(const unsigned short* text);

    CCommonFunc* m_pCommonFunc = nullptr;
    EReceiverLanguage m_eLanguage;
};

/// The signal quality in a modem's reply: the text between "CSQ:" and the first "," after it,
/// trimmed, as a decimal number (0 when empty or not a number). -1 when "CSQ:" or the comma is
/// missing.
int ParseCsqValue(const qiv_text::CQivStringT<unsigned short>& reply);
