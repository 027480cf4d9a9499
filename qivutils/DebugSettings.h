// Debug switches and the controller model, kept in one small in-process settings object.
//
// Everything is off by default. At first use the environment may switch things on:
//   PERIPHERY_DEBUG_COMMS=1   log every command and reply (GetDebugComms)
//   PERIPHERY_TRACE=1         trace every byte sent and received (third byte of AdvDbgMode)
//   PERIPHERY_CONTROLLER=PYX2Pro | PYX2Old | KVD1   the controller model
// The setters below are for the command-line host and for tests; set the switches before jobs
// start, since callers read them without a lock.
#pragma once

/// The advanced debug record of the controller software. Only bytes[2] is read by the library:
/// non-zero traces every byte sent and received.
struct AdvDbgRecord {
    unsigned char bytes[8];
};

/// The debug record in force (a process-wide object).
AdvDbgRecord& AdvDbgMode();
/// True: log each command and reply.
bool GetDebugComms();
/// True: the VT3 radio handle is reached over Bluetooth.
bool IsUseVT3_BT();

namespace qiv_platform {
/// The controller model and screen the library runs for.
bool IsPYX2Pro();
bool IsPYX2Old();
bool IsKVD1();
bool IsPpcScreen();
}  // namespace qiv_platform

namespace qiv_settings {

/// The controller the library runs on; Generic for none of the named models.
enum class EControllerModel { Generic, PYX2Pro, PYX2Old, KVD1 };

/// Switches the trace of every byte sent and received (the third byte of AdvDbgMode).
void SetTraceBytes(bool on);
/// True while every byte is traced.
bool GetTraceBytes();
/// Switches the log of each command and reply (GetDebugComms).
void SetDebugComms(bool on);
/// Says whether the VT3 radio handle is reached over Bluetooth (IsUseVT3_BT).
void SetUseVT3_BT(bool on);
/// Sets the controller model that IsPYX2Pro, IsPYX2Old and IsKVD1 report.
void SetControllerModel(EControllerModel model);
/// The controller model in force.
EControllerModel GetControllerModel();
/// Says whether the controller has the small (PPC) screen (IsPpcScreen).
void SetPpcScreen(bool on);
/// Everything off, the environment not consulted (tests).
void ResetToDefaults();
/// Applies the environment variables listed above on top of the current settings.
void LoadFromEnvironment();

}  // namespace qiv_settings
