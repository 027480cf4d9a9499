// CDeviceControl: what a setup class lends the script engine so that the statements "reset",
// "poweron" and "poweroff" reach the device. Every operation fails (returns 0) unless the setup
// class overrides it.
#pragma once

/// The device operations a setup class lends the script engine (see the top of this file).
class CDeviceControl {
public:
    virtual ~CDeviceControl();
    /// Starts a reset of the device and returns without waiting for it.
    virtual int AsyncronousReset();
    /// Resets the device and waits until it is back (the port handle may be replaced meanwhile).
    virtual int SyncronousReset();
    /// Switches the device's power on / off; non-zero for success.
    virtual int PowerOn();
    virtual int PowerOff();
};
