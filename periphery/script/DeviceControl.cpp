/*
 * Fallback bodies: they touch no device and return 0 at once, without waiting.
 */
#include "periphery/script/DeviceControl.h"

CDeviceControl::~CDeviceControl() = default;

int CDeviceControl::AsyncronousReset() { return 0; }
int CDeviceControl::SyncronousReset() { return 0; }
int CDeviceControl::PowerOn() { return 0; }
int CDeviceControl::PowerOff() { return 0; }
