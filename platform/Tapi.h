// The platform's telephony lines (TAPI) as the dial-up provisioning uses them: line devices of the
// modem driver, each with a device configuration (DevConfig.h) that device-specific commands
// change. The devices come from a table: by default one line of the modem driver ("UNIMODEM",
// device type 1) per modem of the remote access device setting, each with the modem driver's default
// configuration (HKLM "Drivers\Unimodem" "DevConfig", else ours); tests and the bench set their own
// table, with lines of other providers and types and lines that fail to open or to hand out their
// configuration. Variable-length records are laid out as the controller's are: a header of sizes and
// offsets, the variable parts after it in the same memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace qiv_platform {

/// A telephony application and an open line; null for none.
using HLINEAPP = struct LineAppTag*;
using HLINE = struct LineTag*;
/// A telephony result: 0 for success, a LINEERR_ code otherwise.
using LONG = std::int32_t;

enum : std::uint32_t {
    LINEERR_BADDEVICEID = 0x80000002u,
    LINEERR_INVALAPPHANDLE = 0x80000015u,
    LINEERR_INVALLINEHANDLE = 0x8000002Bu,
    LINEERR_INVALPARAM = 0x80000032u,
    LINEERR_INVALPOINTER = 0x80000035u,
    LINEERR_NODEVICE = 0x80000042u,
    LINEERR_OPERATIONFAILED = 0x80000048u,
    LINEERR_STRUCTURETOOSMALL = 0x8000004Du,
    LINEERR_INVALDEVICECLASS = 0x80000021u,
};
/// A LINEERR_ code as a result.
inline constexpr LONG LineError(std::uint32_t code) { return static_cast<LONG>(code); }

/// Initialisation asks for event-handle notification.
inline constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 2;
/// Owner privilege and the data-modem media mode of lineOpen.
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 4;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;
/// Binary string format of a variable string.
inline constexpr DWORD STRINGFORMAT_BINARY = 4;
/// The device class of a modem's configuration.
inline constexpr char16_t kDataModemClass[] = u"comm/datamodem";
/// The API version asked for and agreed.
inline constexpr DWORD kTapiVersion = 0x20000;

/// The options of lineInitializeEx (header only).
struct LineInitializeExParams {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwOptions;
    HANDLE hEvent;
    DWORD dwCompletionKey;
};

/// A variable-length string (header; the data follows it in the same memory).
struct VarString {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwStringFormat;
    DWORD dwStringSize;
    DWORD dwStringOffset;
};
static_assert(sizeof(VarString) == 24, "variable string header");

/// A line's capabilities (header; the texts and device-specific data follow it in the same memory,
/// the texts as 16-bit units).
struct LineDevCaps {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwMediaModes;
};

/// The modem driver's device-specific command: change one option of a configuration record.
struct UnimodemDevSpecific {
    DWORD dwCommand;
    const char16_t* deviceClass;
    VarString* devConfig;
    DWORD option;
    std::uintptr_t value;
};
/// Command "change", and its options: 1 the port speed (value the rate), 9 the extra AT text
/// (value a pointer to a NUL-terminated text of 16-bit units).
inline constexpr DWORD kUnimodemChange = 1;
inline constexpr DWORD kUnimodemOptionSpeed = 1;
inline constexpr DWORD kUnimodemOptionExtraText = 9;

LONG lineInitializeEx(HLINEAPP* app, void* instance, void* callback, const unsigned short* appName, DWORD* devices,
                      DWORD* apiVersion, LineInitializeExParams* params);
LONG lineGetDevCaps(HLINEAPP app, DWORD deviceId, DWORD apiVersion, DWORD extVersion, LineDevCaps* caps);
LONG lineOpen(HLINEAPP app, DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD extVersion,
              std::uintptr_t callbackInstance, DWORD privileges, DWORD mediaModes, const void* callParams);
/// The line's configuration in config: when its dwTotalSize is too small, success with dwNeededSize
/// set and no data (the caller asks again with a bigger record).
LONG lineGetDevConfig(DWORD deviceId, VarString* config, const char16_t* deviceClass);
/// A device-specific command on an open line; the modem driver's "change" updates the configuration
/// record it is given, in place.
LONG lineDevSpecific(HLINE line, DWORD addressId, void* call, void* params, DWORD size);
LONG lineClose(HLINE line);
/// Ends the application; its lines close.
LONG lineShutdown(HLINEAPP app);

/// One line device of the table.
struct TapiLineDevice {
    std::string provider = "UNIMODEM";
    /// The first 16-bit word of the device-specific data (the modem driver's device type).
    std::uint16_t type = 1;
    std::string name;
    /// The configuration handed out (empty: the modem driver's default).
    std::vector<std::uint8_t> config;
    bool failOpen = false;
    bool failGetConfig = false;
};

/// Replaces the table of line devices (tests, the bench).
void SetTapiLines(std::vector<TapiLineDevice> lines);
/// Back to the table made from the device setting.
void UseDefaultTapiLines();
/// The table in force.
std::vector<TapiLineDevice> TapiLines();
/// Makes lineInitializeEx fail (or work again).
void SetTapiInitializeFails(bool fails);

/// What the telephony calls were asked, for tests.
struct TapiRecord {
    int initializeCalls = 0;
    int openCalls = 0;
    int getConfigCalls = 0;
    int devSpecificCalls = 0;
    int shutdownCalls = 0;
    std::string lastAppName;
};
TapiRecord TapiCalls();
/// Forgets applications, lines, the table and the record (tests).
void ResetTapi();

}  // namespace qiv_platform
