// The platform's connection manager, as the dial-up uses it: a request for a connection to a
// destination network, its status, its release. By default a request for the Internet destination
// dials the latest entry the configuration service provisioned for it (ConfigService.h): on the
// remote access device named by its "DeviceName", with the port speed and extra AT text of its
// "DeviceSpecificRAW" configuration and its "Phone" number, by the dialler of Dialler.h. Tests may
// script the status instead (pending, then connected or ended, at times of their choosing).
//
// The library reaches the calls through the platform's cellular core library, by ordinal: 120
// requests, 121 reads the status, 122 releases.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "platform/Types.h"

namespace qiv_platform {

/// A connection of the connection manager; null for none.
using HCONNMGRCONN = struct ConnMgrConnectionTag*;

/// A destination network's identifier.
struct DestinationGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    bool operator==(const DestinationGuid&) const = default;
};
/// The Internet destination, {ADB0B001-10B5-3F39-27C6-9742E785FCD4}.
inline constexpr DestinationGuid kInternetDestination = {0xADB0B001, 0x10B5, 0x3F39,
                                                         {0x27, 0xC6, 0x97, 0x42, 0xE7, 0x85, 0xFC, 0xD4}};
/// The same, as text in braces (upper case).
inline constexpr char kInternetDestinationText[] = "{ADB0B001-10B5-3F39-27C6-9742E785FCD4}";

/// What a request asks for.
struct ConnMgrConnectionInfo {
    DWORD cbSize;
    DWORD dwParams;
    DWORD dwFlags;
    DWORD dwPriority;
    std::int32_t bExclusive;
    std::int32_t bDisabled;
    DestinationGuid guidDestNet;
    HWND hWnd;
    std::uint32_t uMsg;
    std::intptr_t lParam;
    std::uint32_t ulMaxCost;
    std::uint32_t ulMinRcvBw;
    std::uint32_t ulMaxConnLatency;
};
/// dwParams: the destination network is given. dwPriority: user interactive.
inline constexpr DWORD CONNMGR_PARAM_GUIDDESTNET = 0x1;
inline constexpr DWORD CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000;

/// Connection statuses.
enum : DWORD {
    CONNMGR_STATUS_UNKNOWN = 0x00,
    CONNMGR_STATUS_CONNECTED = 0x10,
    CONNMGR_STATUS_DISCONNECTED = 0x20,
    CONNMGR_STATUS_CONNECTIONFAILED = 0x21,
    CONNMGR_STATUS_CONNECTIONCANCELED = 0x22,
    CONNMGR_STATUS_CONNECTIONDISABLED = 0x23,
    CONNMGR_STATUS_WAITINGCONNECTION = 0x40,
};

/// Ordinals of the cellular core library.
inline constexpr int kConnMgrEstablishOrdinal = 120;
inline constexpr int kConnMgrStatusOrdinal = 121;
inline constexpr int kConnMgrReleaseOrdinal = 122;

/// Requests a connection and returns at once with its handle. E_INVALIDARG for a record of another
/// size, without the destination parameter, or a null output.
HRESULT ConnMgrEstablishConnection(const ConnMgrConnectionInfo* info, HCONNMGRCONN* connection);
/// The status of a connection. E_INVALIDARG for an unknown handle or a null output.
HRESULT ConnMgrConnectionStatus(HCONNMGRCONN connection, DWORD* status);
/// Releases a connection (hangs its call up); cache is not used. E_INVALIDARG for an unknown handle.
HRESULT ConnMgrReleaseConnection(HCONNMGRCONN connection, std::int32_t cache);

using ConnMgrEstablishFunction = HRESULT (*)(const ConnMgrConnectionInfo*, HCONNMGRCONN*);
using ConnMgrStatusFunction = HRESULT (*)(HCONNMGRCONN, DWORD*);
using ConnMgrReleaseFunction = HRESULT (*)(HCONNMGRCONN, std::int32_t);
/// The cellular core library's export of an ordinal, null for one it does not export.
void* CellularCoreExport(int ordinal);

/// A scripted status: from afterMs after the request on, status holds (until the next step).
struct ConnMgrScriptStep {
    std::uint32_t afterMs;
    DWORD status;
};
/// Later requests follow the script instead of dialling (the status before the first step is
/// CONNMGR_STATUS_WAITINGCONNECTION).
void ScriptConnectionManager(std::vector<ConnMgrScriptStep> steps);
/// Later requests dial again.
void UseDiallingConnectionManager();

/// What the connection manager was asked, for tests.
struct ConnMgrRecord {
    int establishCalls = 0;
    int statusCalls = 0;
    int releaseCalls = 0;
    ConnMgrConnectionInfo lastRequest{};
};
ConnMgrRecord ConnectionManagerCalls();
/// Number of connections not released.
std::size_t ConnMgrConnectionCount();
/// Forgets every connection (their calls end at once, without traffic), the script and the record.
void ResetConnectionManager();

}  // namespace qiv_platform
