// The connection manager: requests dial the provisioned entry (or follow a test's script).
#include "platform/ConnectionManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>

#include "platform/Clock.h"
#include "platform/ConfigService.h"
#include "platform/DevConfig.h"
#include "platform/Dialler.h"
#include "platform/RemoteAccess.h"
#include "platform/Serial.h"
#include "platform/Text.h"

namespace qiv_platform {

namespace {

// The parameters of a provisioned entry the dial uses.
const char kDestIdParm[] = "DestId";
const char kPhoneParm[] = "Phone";
const char kDeviceNameParm[] = "DeviceName";
const char kDeviceConfigParm[] = "DeviceSpecificRAW";
/// How long a request waits for a call of ours that is being hung up to give the port back.
constexpr std::uint32_t kHangUpWaitMs = 6500;

// One request. Its status comes from the script if there is one, otherwise from the session, and
// from fixedStatus only when it has neither.
struct Connection {
    std::uint64_t startUs = 0;
    std::optional<std::vector<ConnMgrScriptStep>> script;
    std::shared_ptr<DialSession> session;
    DWORD fixedStatus = CONNMGR_STATUS_UNKNOWN;  // a request that could not dial
};

struct State {
    std::optional<std::vector<ConnMgrScriptStep>> script;
    // Starts at 1, so the first handle is not zero.
    std::uintptr_t nextHandle = 1;
    std::map<HCONNMGRCONN, Connection> connections;
    // Sessions stay here until they have ended, so that ResetConnectionManager can still abort a
    // call that is hanging up.
    std::vector<std::shared_ptr<DialSession>> releasing;  // hanging up after a release
    ConnMgrRecord record;
};

std::mutex g_mutex;
State& S() {
    static auto* state = new State;
    return *state;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make one byte: "1aF0" gives 26 and 240. An empty text succeeds with no bytes; after a
// bad digit, bytes holds what was decoded before it.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

/// Starts the dial of the latest entry provisioned for the Internet destination; null with the
/// status to report when it cannot be dialled.
std::shared_ptr<DialSession> DialProvisionedEntry(DWORD& failure) {
    // Set first so that each early return reports it. Once there is a session, StatusOf no longer
    // looks at this value.
    failure = CONNMGR_STATUS_CONNECTIONFAILED;
    const std::vector<ProvisionedEntry> entries = ProvisionedEntries();
    const ProvisionedEntry* entry = nullptr;
    // There is no break, so the last match wins; entries are stored newest last, which makes it
    // the latest one. The pointer refers into the local copy, which must outlive it.
    for (const auto& e : entries)
        if (strcasecmp(e.Parm(kDestIdParm).c_str(), kInternetDestinationText) == 0) entry = &e;
    if (!entry) return nullptr;
    const std::vector<RasDevice> devices = RasDevices();
    const RasDevice* device = nullptr;
    for (const auto& d : devices)
        if (d.name == entry->Parm(kDeviceNameParm)) device = &d;
    if (!device) return nullptr;
    const std::string portName = RasDevicePort(*device);
    std::vector<std::uint8_t> blob;
    const std::string number = entry->Parm(kPhoneParm);
    // These checks come before the port is opened, so none of their early returns has a handle to
    // close.
    if (portName.empty() || !FromHex(entry->Parm(kDeviceConfigParm), blob) || !IsDialableNumber(FromUtf8(number)))
        return nullptr;
    HANDLE port = OpenComm(portName);
    // Only a port that is in use is worth a second try, since an earlier call of ours may still be
    // hanging up on it. The port is opened again once, and only if the wait reports success; other
    // errors fail at once.
    if (port == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION && WaitForHangUpOnPort(portName, kHangUpWaitMs))
        port = OpenComm(portName);
    if (port == INVALID_HANDLE_VALUE) return nullptr;
    const devcfg::Settings cfg = devcfg::Read(blob);
    DialRequest request;
    request.deviceName = device->name;
    // The open port goes to the session along with the request; it is not closed here.
    request.port = port;
    request.portName = portName;
    request.speed = cfg.speed;
    request.dataBits = cfg.dataBits;
    request.parity = cfg.parity;
    request.stopBits = cfg.stopBits;
    request.initLines = devcfg::ExtraLines(cfg.extra);
    request.number = number;
    return DialSession::Start(std::move(request));
}

// Call without g_mutex held, on a copy of the connection, because it calls into the dial session.
DWORD StatusOf(const Connection& c) {
    if (c.script) {
        const std::uint64_t elapsedMs = (CurrentClock().NowUs() - c.startUs) / 1000;
        DWORD status = CONNMGR_STATUS_WAITINGCONNECTION;
        // The last step in list order whose time has come decides, so steps should be listed by
        // rising time. With steps at 0, 1000 and 5000 ms, 1200 ms after the start gives the status
        // of the second. Before the first step is due the request is waiting.
        for (const auto& step : *c.script)
            if (step.afterMs <= elapsedMs) status = step.status;
        return status;
    }
    if (!c.session) return c.fixedStatus;
    c.session->Poke();
    switch (c.session->State()) {
        case RASCS_Connected: return CONNMGR_STATUS_CONNECTED;
        case RASCS_Disconnected:
            // The same end state means a lost connection if the call was ever up, and a failed
            // attempt if it was not.
            return c.session->WasConnected() ? CONNMGR_STATUS_DISCONNECTED : CONNMGR_STATUS_CONNECTIONFAILED;
        default: return CONNMGR_STATUS_WAITINGCONNECTION;
    }
}

void PruneLocked(State& s) {
    // The caller holds g_mutex. Ended sessions are dropped only when a request is made or
    // released, so they may stay in the list for a while.
    for (auto it = s.releasing.begin(); it != s.releasing.end();) it = (*it)->Ended() ? s.releasing.erase(it) : it + 1;
}

}  // namespace

// Returns S_OK for any well-formed request, even when no dial could start; the caller learns of
// that through ConnMgrConnectionStatus. The lock is taken twice and not held in between, because
// dialling may wait seconds for a port and would hold up status and release calls on other
// connections.
HRESULT ConnMgrEstablishConnection(const ConnMgrConnectionInfo* info, HCONNMGRCONN* connection) {
    if (!info || !connection || info->cbSize != sizeof(ConnMgrConnectionInfo) ||
        (info->dwParams & CONNMGR_PARAM_GUIDDESTNET) == 0)
        return E_INVALIDARG;
    std::optional<std::vector<ConnMgrScriptStep>> script;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        S().record.establishCalls++;
        S().record.lastRequest = *info;
        // Copied, so changing the script later does not affect a request already made. A script
        // takes precedence over the destination and disabled checks below.
        script = S().script;
    }
    Connection c;
    c.startUs = CurrentClock().NowUs();
    if (script) {
        c.script = std::move(script);
    } else if (info->guidDestNet == kInternetDestination && !info->bDisabled) {
        // Without a session, the reason is left in fixedStatus.
        c.session = DialProvisionedEntry(c.fixedStatus);
    } else {
        c.fixedStatus = info->bDisabled ? CONNMGR_STATUS_CONNECTIONDISABLED : CONNMGR_STATUS_CONNECTIONFAILED;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = S();
    PruneLocked(s);
    HCONNMGRCONN handle = reinterpret_cast<HCONNMGRCONN>(s.nextHandle++);
    s.connections[handle] = std::move(c);
    *connection = handle;
    return S_OK;
}

HRESULT ConnMgrConnectionStatus(HCONNMGRCONN connection, DWORD* status) {
    Connection c;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        State& s = S();
        s.record.statusCalls++;
        auto it = s.connections.find(connection);
        if (it == s.connections.end() || !status) return E_INVALIDARG;
        // The copy shares ownership of the session, so it stays alive while its status is read,
        // even if another thread releases the connection meanwhile.
        c = it->second;
    }
    *status = StatusOf(c);
    return S_OK;
}

// The second argument is ignored. The handle becomes invalid at once, while the call itself may
// take longer to hang up.
HRESULT ConnMgrReleaseConnection(HCONNMGRCONN connection, std::int32_t) {
    std::shared_ptr<DialSession> session;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        State& s = S();
        s.record.releaseCalls++;
        auto it = s.connections.find(connection);
        if (it == s.connections.end()) return E_INVALIDARG;
        session = it->second.session;
        s.connections.erase(it);
        PruneLocked(s);
        // Listed before HangUp is called, so that a reset in between still finds the session.
        if (session) s.releasing.push_back(session);
    }
    if (session) session->HangUp();
    return S_OK;
}

void* CellularCoreExport(int ordinal) {
    switch (ordinal) {
        case kConnMgrEstablishOrdinal: return reinterpret_cast<void*>(&ConnMgrEstablishConnection);
        case kConnMgrStatusOrdinal: return reinterpret_cast<void*>(&ConnMgrConnectionStatus);
        case kConnMgrReleaseOrdinal: return reinterpret_cast<void*>(&ConnMgrReleaseConnection);
        default: return nullptr;
    }
}

void ScriptConnectionManager(std::vector<ConnMgrScriptStep> steps) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Applies to requests made from now on. An empty list is still a script: its requests stay in
    // the waiting state.
    S().script = std::move(steps);
}

void UseDiallingConnectionManager() {
    std::lock_guard<std::mutex> lock(g_mutex);
    S().script.reset();
}

ConnMgrRecord ConnectionManagerCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return S().record;
}

std::size_t ConnMgrConnectionCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return S().connections.size();
}

void ResetConnectionManager() {
    State gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Swapping leaves a fresh state, without script or counts, and lets the sessions be
        // aborted outside the lock. Handle numbers start at 1 again, so a handle from before the
        // reset must not be used afterwards.
        std::swap(gone, S());
    }
    for (auto& [h, c] : gone.connections)
        if (c.session) c.session->Abort();
    for (auto& s : gone.releasing) s->Abort();
}

}  // namespace qiv_platform
