// The controller's remote access service (dial-up networking) on Linux, with the calls and results
// the dial-up classes branch on. Devices are listed by the setting dialup.devices; phone-book
// entries live in the registry under HKLM "Comm\RasBook\<name>" (never with a user or password); a
// dial is made by a dialler thread talking AT to the modem on the device's port (Dialler.h), and
// its state changes are posted to the notify window as UM_RAS_DIAL_EVENT.
//
// The device setting is a list of devices separated by ";", each "TYPE:NAME" or "TYPE:NAME=PORT":
//
//     modem:Hayes on COM3:;modem:Cinterion_HC25=COM4:;modem:GPRS stick=/dev/ttyUSB2
//
// A device reaches its modem through PORT when given (a controller port name, which the port map
// leads to a device, or a device path), else through the "COMn" in its name, else through the
// "Port" of the HKLM "ExtModems" sub-key whose "FriendlyName" is its name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dialler.h"
#include "platform/Types.h"

namespace qiv_platform {

/// A connection made by RasDial; null for none.
using HRASCONN = struct RasConnectionTag*;

/// The message dial events are posted with: wParam the connection state (RASCS_...), lParam the
/// error (0 when none).
inline constexpr std::uint32_t UM_RAS_DIAL_EVENT = 3540;
/// RasDial's notifier type for a window.
inline constexpr DWORD kRasNotifierWindow = 0xFFFFFFFF;
/// The setting that lists the devices.
inline constexpr char kRasDevicesSetting[] = "dialup.devices";

// Field sizes in 16-bit units, the terminating NUL included.
inline constexpr std::size_t kRasDeviceTypeUnits = 17;
inline constexpr std::size_t kRasDeviceNameUnits = 129;
inline constexpr std::size_t kRasEntryNameUnits = 21;
inline constexpr std::size_t kRasPhoneUnits = 129;
inline constexpr std::size_t kRasCallbackUnits = 49;
inline constexpr std::size_t kRasUserUnits = 257;
inline constexpr std::size_t kRasPasswordUnits = 257;
inline constexpr std::size_t kRasDomainUnits = 16;

/// One device of RasEnumDevices.
struct RasDeviceInfo {
    DWORD dwSize;
    unsigned short szDeviceType[kRasDeviceTypeUnits];
    unsigned short szDeviceName[kRasDeviceNameUnits];
};

/// The status of a connection.
struct RasConnStatus {
    DWORD dwSize;
    DWORD rasconnstate;
    DWORD dwError;
    unsigned short szDeviceType[kRasDeviceTypeUnits];
    unsigned short szDeviceName[kRasDeviceNameUnits];
};

/// What RasDial dials: the entry, and the number (the entry's own when empty) and credentials.
struct RasDialParams {
    DWORD dwSize;
    unsigned short szEntryName[kRasEntryNameUnits];
    unsigned short szPhoneNumber[kRasPhoneUnits];
    unsigned short szCallbackNumber[kRasCallbackUnits];
    unsigned short szUserName[kRasUserUnits];
    unsigned short szPassword[kRasPasswordUnits];
    unsigned short szDomain[kRasDomainUnits];
};

/// A phone-book entry as RasSetEntryProperties takes it and RasGetEntryProperties gives it back.
struct RasEntry {
    DWORD dwSize;
    DWORD dwfOptions;
    unsigned short szLocalPhoneNumber[kRasPhoneUnits];
    DWORD dwfNetProtocols;
    DWORD dwFramingProtocol;
    unsigned short szDeviceType[kRasDeviceTypeUnits];
    unsigned short szDeviceName[kRasDeviceNameUnits];
    DWORD dwReserved[8];
};

static_assert(sizeof(RasDeviceInfo) == 296, "device record");
static_assert(sizeof(RasConnStatus) == 0x130, "status record");
static_assert(sizeof(RasDialParams) == 0x5B8, "dial-parameters record");

/// Network protocol IP and framing PPP of an entry.
inline constexpr DWORD RASNP_Ip = 4;
inline constexpr DWORD RASFP_Ppp = 1;
/// The device type of a modem.
inline constexpr char kRasDeviceTypeModem[] = "modem";

/// Results of the entry-name check.
enum : DWORD {
    ERROR_INVALID_NAME = 123,
    ERROR_ALREADY_EXISTS = 183,
};

/// A device of the setting.
struct RasDevice {
    std::string type;
    std::string name;
    /// The port given in the setting ("" when none).
    std::string port;
};

/// The devices of a setting text. Items that are malformed (no type, an empty name, a type longer
/// than 16 or a name longer than 128 characters) are left out and described in errors (if given).
std::vector<RasDevice> ParseRasDevices(std::string_view text, std::vector<std::string>* errors = nullptr);
/// The devices of the setting in force.
std::vector<RasDevice> RasDevices();
/// The port a device reaches its modem through ("COM3:", "/dev/ttyUSB2"), as the file comment
/// says; "" when none can be found.
std::string RasDevicePort(const RasDevice& device);

/// The devices (type, name): with room for one record (dwSize set) or more. When *bytes is too
/// small: ERROR_BUFFER_TOO_SMALL with *bytes the size needed and *count the number of devices.
/// ERROR_INVALID_SIZE when the first record's dwSize is not the record's size.
DWORD RasEnumDevicesW(RasDeviceInfo* devices, DWORD* bytes, DWORD* count);
/// An entry's properties. Without an entry name (or record): ERROR_BUFFER_TOO_SMALL with *bytes the
/// record's size. ERROR_CANNOT_FIND_PHONEBOOK_ENTRY for an unknown entry, ERROR_BUFFER_TOO_SMALL
/// when *bytes is short. phoneBook and the device information are not used (no phone book but the
/// platform's).
DWORD RasGetEntryProperties(const unsigned short* phoneBook, const unsigned short* entryName, RasEntry* entry,
                            DWORD* bytes, void* deviceInfo, DWORD* deviceInfoBytes);
/// Writes an entry (its number, device, options, protocols). A new entry's "DevCfg" is a copy of
/// HKLM "Drivers\Unimodem" "DevConfig", or our default configuration when that is missing; an
/// existing entry keeps its own. ERROR_INVALID_NAME, ERROR_INVALID_SIZE for a record of another size.
DWORD RasSetEntryProperties(const unsigned short* phoneBook, const unsigned short* entryName, const RasEntry* entry,
                            DWORD bytes, const void* deviceInfo, DWORD deviceInfoBytes);
/// 0 for a valid name of no entry; ERROR_ALREADY_EXISTS when an entry has it; ERROR_INVALID_NAME when
/// it is empty, longer than 20 characters, starts with a blank or a dot, or holds a control character
/// or one of \ / : * ? " < > |.
DWORD RasValidateEntryName(const unsigned short* phoneBook, const unsigned short* entryName);
/// Deletes an entry: 0, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, ERROR_INVALID_NAME.
DWORD RasDeleteEntry(const unsigned short* phoneBook, const unsigned short* entryName);
/// Dials an entry and returns at once: 0 with *connection set while the dialler thread works. The
/// number is the parameters' (the entry's when empty). Not 0 (and *connection unchanged) for an
/// unknown entry (ERROR_CANNOT_FIND_PHONEBOOK_ENTRY), a device that is not listed
/// (ERROR_DEVICE_DOES_NOT_EXIST) or leads to no port (ERROR_PORT_NOT_AVAILABLE), a port in use
/// (ERROR_PORT_ALREADY_OPEN; a call of ours still being hung up on it is waited for first, on the
/// clock in force, 6.5 s at most), a number outside the dialling alphabet (ERROR_INVALID_PARAMETER), a
/// record of another size (ERROR_INVALID_SIZE). With notifierType kRasNotifierWindow the dial
/// events go to notifier. The parameters are not kept.
DWORD RasDial(void* extensions, const unsigned short* phoneBook, const RasDialParams* params, DWORD notifierType,
              HWND notifier, HRASCONN* connection);
/// The state of a connection. ERROR_INVALID_HANDLE once it has been hung up (or for a handle that
/// never was one), ERROR_INVALID_SIZE for a record whose dwSize is not its size.
DWORD RasGetConnectStatus(HRASCONN connection, RasConnStatus* status);
/// Starts the hang-up of a connection and returns at once: 0, or ERROR_INVALID_HANDLE.
DWORD RasHangUp(HRASCONN connection);

/// What the last RasDial was given, without the credentials (only whether there were any).
struct RasDialRecord {
    std::u16string entryName;
    std::u16string phoneNumber;
    std::u16string domain;
    bool userNameGiven = false;
    bool passwordGiven = false;
};
RasDialRecord LastRasDial();

/// Number of connections not hung up yet.
std::size_t RasConnectionCount();
/// Forgets every connection, ending their calls at once without traffic (tests, the end of a job).
void ResetRemoteAccess();

/// Copies a text into a fixed field of 16-bit units (cut to fit, NUL-terminated).
void CopyUnits(unsigned short* field, std::size_t units, std::u16string_view text);
/// The text of a NUL-terminated field of at most units 16-bit units.
std::u16string UnitsText(const unsigned short* field, std::size_t units);

}  // namespace qiv_platform
