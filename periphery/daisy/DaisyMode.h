// CDaisyMode: the pass-through ("daisy chain", "tunnel") through the GNSS receiver. The receiver
// port the controller is on (the master port) and the port a device is on (the slave port) are
// joined by receiver commands, so that what the controller sends reaches the device and the
// device's answers come back. Opening saves the receiver settings it changes (port rates, the
// slave port's input mode) and closing restores them. The command sequences of each receiver
// language come from the subclasses: CVeskDaisyMode and CNovatelDaisyMode.
#pragma once
#include <span>

#include "periphery/link/CommonFunc.h"
#include "periphery/link/PeripheryTypes.h"

/// The daisy chain through the receiver, of either language (see the top of this file).
class CDaisyMode {
public:
    using CStringA = qiv_text::CQivStringT<char>;

    /// A new daisy chain for the language: CNovatelDaisyMode for 1, CVeskDaisyMode for 0 and for any
    /// other value. port is the controller port to the receiver (not owned); leaveOpen is stored
    /// only. The caller owns the object. Null only when memory runs out.
    static CDaisyMode* CreateNew(EReceiverLanguage language, HANDLE port, int leaveOpen);

    /// Deletes the command object only: an open tunnel stays open, so owners close it first.
    virtual ~CDaisyMode();
    /// A copy has every setting and saved value of the original and a command object of its own.
    CDaisyMode(const CDaisyMode& other);
    CDaisyMode& operator=(const CDaisyMode& other);

    // Language operations, all non-zero for success.
    /// Ends the pass-through on the controller's port so it takes commands again.
    virtual int QuitMasterToCmdMode() = 0;
    /// Returns the slave port to command mode.
    virtual int QuitSlaveToCmdMode() = 0;
    /// Saves the controller port's messages before an open and restores them after the close.
    virtual int SaveMasterLogs() = 0;
    virtual int RestoreMasterLogs() = 0;
    /// Sets up the text that ends the pass-through on the controller's port.
    virtual int SetBreakingSequenceUp() = 0;
    /// Stops the receiver's messages on the port.
    virtual int StopMessagingToPort(const char* port) = 0;
    /// Joins master and slave port.
    virtual int DaisyChain() = 0;
    /// Switches RTS/CTS handshaking of a receiver port.
    virtual int SetHandshaking(const char* port, int on) = 0;

    /// Opens the tunnel from receiver port master to receiver port slave, the slave port at rate.
    /// With keepMasterRate non-zero the master port and the controller line keep their rate;
    /// otherwise both are switched to rate (the controller line is tried at rate first). handshaking
    /// asks for RTS/CTS on the slave port while the receiver is set up. It first makes the Bluetooth
    /// link reconnect silently (SetSilentBTReconnection), and waits a second once the ports are
    /// joined. Returns 1 when open (also when it already was, without traffic), 0 on failure: no
    /// port name, the same name twice (warning 19606), a rate or mode that cannot be read or set; a
    /// failure once the receiver has been changed sets back what was changed. A chain whose last
    /// close failed is not open for use: the open first finishes that close (ends the pass-through,
    /// sets back what it can) and then opens anew.
    int OpenDaisyMode(const char* master, int keepMasterRate, const char* slave, unsigned long rate, int handshaking);
    /// Ends the tunnel and restores the receiver: the slave rate when restoreSlaveRate is set, the
    /// master rate and controller line unless the master rate was kept, the slave input mode, and
    /// handshaking off (then on when handshakingOn). 1 when closed (also when it was not open); 0
    /// when a restore failed (the slave rate's own reply is not checked): the tunnel then stays
    /// marked open (a slave port that was in a data mode cannot be set back, so its close always
    /// returns 0) until the next open finishes it.
    int CloseDaisyMode(int restoreSlaveRate, int handshakingOn);
    /// The leave-open flag given at creation, kept for the chain's owner; the chain itself never
    /// reads it.
    void SetLeaveDaisyChainOpen(int leaveOpen) { m_nLeaveOpen = leaveOpen; }
    int GetLeaveDaisyChainOpen() const { return m_nLeaveOpen; }

    /// Makes the controller's Bluetooth driver reconnect silently to the device it is linked to:
    /// copies the "Address" of "Software\QIV\Bluetooth\Driver\Active" to the existing key
    /// "...\Link". Failures are silent.
    static void SetSilentBTReconnection();

    /// True while a tunnel is open.
    bool IsDaisyChainOpen() const { return m_nClosed == 0; }
    /// The controller port the chain talks on. Owners that close or reopen their port hand the
    /// chain the current handle (INVALID_HANDLE_VALUE while they hold none).
    void SetPortHandle(HANDLE port) { m_hPort = port; }
    /// The controller port the chain talks on (not owned).
    HANDLE GetPortHandle() const { return m_hPort; }
    /// The chain's own command object (no notify window).
    CCommonFunc* GetCommonFunc() const { return m_pCommonFunc; }
    /// Receiver port names and the settings saved at the last open (rates 0 until read; the input
    /// mode 0 for command mode, -1 for any other).
    const CStringA& GetMasterName() const { return m_strMaster; }
    const CStringA& GetSlaveName() const { return m_strSlave; }
    unsigned long GetSavedMasterRate() const { return m_ulMasterRate; }
    unsigned long GetSavedSlaveRate() const { return m_ulSlaveRate; }
    int GetSavedSlaveInputMode() const { return m_nSlaveInputMode; }

protected:
    /// One receiver command of a sequence: its text, and what its reply must be. With a port the
    /// text is a printf format filled with that port name; without one it is sent as written.
    struct Step {
        const char* command;         ///< the text or printf format
        CCommonFunc::Expect expect;  ///< what its reply must be
        const char* port = nullptr;  ///< the port name for the format, or null
    };
    /// What a failed step does to the rest of its sequence.
    enum class OnFailure { Stop, Continue };
    /// Sends the steps in order through the chain's command object on its port, the log naming
    /// caller. 1 when every exchange succeeded, else 0; with OnFailure::Stop the first failure ends
    /// the sequence.
    int RunSequence(std::span<const Step> steps, const char* caller, OnFailure onFailure);

    /// Takes ownership of commonFunc (created for the subclass's language without notify window).
    CDaisyMode(CCommonFunc* commonFunc, HANDLE port, int leaveOpen);
    /// Switches the controller port to rate. 0 with warning 19641 when its settings cannot be
    /// read; 0 when the new rate cannot be applied, after asking the receiver to take the master
    /// port back to the rate the controller still speaks.
    int SetConnectionToMasterPortBaudRate(unsigned long rate);
    /// Tries rate on the controller port and sets its settings back: 1 when the port takes it; 0
    /// with warning 19641 when its settings cannot be read, with warning 19642 when it refuses.
    int ControllerPortTakesRate(unsigned long rate);
    /// The close's restore steps. With failedOpen every step is tried whatever the others give
    /// and the chain ends closed; otherwise the first failure returns 0 and the chain stays open.
    int RestoreReceiver(int restoreSlaveRate, int handshakingOn, bool failedOpen);

    CCommonFunc* m_pCommonFunc = nullptr;
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    int m_nClosed = 1;
    CStringA m_strMaster;
    CStringA m_strSlave;
    unsigned long m_ulSlaveRate = 0;
    unsigned long m_ulMasterRate = 0;
    int m_nSlaveInputMode = 0;
    int m_nKeepMasterRate = 0;
    int m_nLeaveOpen = 1;
    int m_nHandshaking = 0;
    /// The last close failed (the chain stays marked open); its arguments, for the open that
    /// finishes it.
    int m_nCloseFailed = 0;
    int m_nFailedRestoreSlaveRate = 0;
    int m_nFailedHandshakingOn = 0;
};

/// A copy of a receiver command object of either language (settings, window and cached state);
/// null for null.
CCommonFunc* CloneCommonFunc(const CCommonFunc* source);
