#include "periphery/daisy/DaisyMode.h"

#include <new>

#include "periphery/daisy/NovatelDaisyMode.h"
#include "periphery/daisy/VeskDaisyMode.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;

namespace {

// The controller's Bluetooth driver: the device it is linked to now ("Active") and the one it
// reconnects to without asking ("Link").
const char kBluetoothDriverKey[] = "Software\\QIV\\Bluetooth\\Driver";
const char kActiveSubKey[] = "\\Active";
const char kLinkSubKey[] = "\\Link";
const char kAddressValue[] = "Address";
// Room for the address value as the driver reads it: 255 16-bit units, the terminating NUL included.
constexpr std::size_t kAddressBufferBytes = 510;

constexpr std::uint32_t kSettleAfterOpenMs = 1000;

bool NoName(const char* name) { return name == nullptr || *name == 0; }

}  // namespace

CCommonFunc* CloneCommonFunc(const CCommonFunc* source) {
    if (!source) return nullptr;
    if (auto* vesk = dynamic_cast<const CVeskCommonFunc*>(source)) return new (std::nothrow) CVeskCommonFunc(*vesk);
    if (auto* novatel = dynamic_cast<const CNovatelCommonFunc*>(source))
        return new (std::nothrow) CNovatelCommonFunc(*novatel);
    return nullptr;
}

CDaisyMode* CDaisyMode::CreateNew(EReceiverLanguage language, HANDLE port, int leaveOpen) {
    if (language == eLanguageNovatel) return new (std::nothrow) CNovatelDaisyMode(port, leaveOpen);
    return new (std::nothrow) CVeskDaisyMode(port, leaveOpen);
}

CDaisyMode::CDaisyMode(CCommonFunc* commonFunc, HANDLE port, int leaveOpen)
    : m_pCommonFunc(commonFunc), m_hPort(port), m_nLeaveOpen(leaveOpen) {}

CDaisyMode::~CDaisyMode() { delete m_pCommonFunc; }

CDaisyMode::CDaisyMode(const CDaisyMode& o)
    : m_pCommonFunc(CloneCommonFunc(o.m_pCommonFunc)),
      m_hPort(o.m_hPort),
      m_nClosed(o.m_nClosed),
      m_strMaster(o.m_strMaster),
      m_strSlave(o.m_strSlave),
      m_ulSlaveRate(o.m_ulSlaveRate),
      m_ulMasterRate(o.m_ulMasterRate),
      m_nSlaveInputMode(o.m_nSlaveInputMode),
      m_nKeepMasterRate(o.m_nKeepMasterRate),
      m_nLeaveOpen(o.m_nLeaveOpen),
      m_nHandshaking(o.m_nHandshaking),
      m_nCloseFailed(o.m_nCloseFailed),
      m_nFailedRestoreSlaveRate(o.m_nFailedRestoreSlaveRate),
      m_nFailedHandshakingOn(o.m_nFailedHandshakingOn) {}

CDaisyMode& CDaisyMode::operator=(const CDaisyMode& o) {
    if (this == &o) return *this;
    CCommonFunc* copy = CloneCommonFunc(o.m_pCommonFunc);
    delete m_pCommonFunc;
    m_pCommonFunc = copy;
    m_hPort = o.m_hPort;
    m_nClosed = o.m_nClosed;
    m_strMaster = o.m_strMaster;
    m_strSlave = o.m_strSlave;
    m_ulSlaveRate = o.m_ulSlaveRate;
    m_ulMasterRate = o.m_ulMasterRate;
    m_nSlaveInputMode = o.m_nSlaveInputMode;
    m_nKeepMasterRate = o.m_nKeepMasterRate;
    m_nLeaveOpen = o.m_nLeaveOpen;
    m_nHandshaking = o.m_nHandshaking;
    m_nCloseFailed = o.m_nCloseFailed;
    m_nFailedRestoreSlaveRate = o.m_nFailedRestoreSlaveRate;
    m_nFailedHandshakingOn = o.m_nFailedHandshakingOn;
    return *this;
}

void CDaisyMode::SetSilentBTReconnection() {
    plat::Registry& reg = plat::Registry::Instance();
    const std::string active = std::string(kBluetoothDriverKey) + kActiveSubKey;
    const std::string link = std::string(kBluetoothDriverKey) + kLinkSubKey;
    if (!reg.KeyExists(plat::RegRoot::LocalMachine, active)) return;
    auto address = reg.GetString(plat::RegRoot::LocalMachine, active, kAddressValue);
    if (!address) return;
    // The driver reads the value into a fixed buffer; a longer one is not taken.
    if ((plat::FromUtf8(*address).size() + 1) * 2 > kAddressBufferBytes) return;
    // The link key is opened, never created: without it the driver has nothing to reconnect.
    if (!reg.KeyExists(plat::RegRoot::LocalMachine, link)) return;
    reg.SetString(plat::RegRoot::LocalMachine, link, kAddressValue, *address);
}

int CDaisyMode::OpenDaisyMode(const char* master, int keepMasterRate, const char* slave, unsigned long rate,
                              int handshaking) {
    SetSilentBTReconnection();
    if (!m_pCommonFunc) return 0;
    if (NoName(master) || NoName(slave)) {
        LOGMESSAGE(1, "CDaisyMode::OpenDaisyMode: no port name given.");
        return 0;
    }
    if (CStringA(slave).CompareNoCase(master) == 0) {
        LOGMESSAGE(1, "CDaisyMode::OpenDaisyMode: Master and Slave ports are the same.");
        m_pCommonFunc->ShowWarning(19606);
        return 0;
    }
    if (!m_nClosed && m_nCloseFailed) {
        // The chain is marked open only because its close failed: the receiver may still pass data
        // through, or have its ports half restored. Finish that close, every step tried, and start
        // from what the receiver reports now.
        LOGMESSAGE(2, "CDaisyMode::OpenDaisyMode: the last close failed; finishing it first.");
        RestoreReceiver(m_nFailedRestoreSlaveRate, m_nFailedHandshakingOn, true);
    }
    if (!m_nClosed) {
        LOGMESSAGE(1, "CDaisyMode::OpenDaisyMode: tunnel is already open.");
        return 1;
    }

    m_strMaster = master;
    SaveMasterLogs();
    m_nKeepMasterRate = keepMasterRate;
    m_ulMasterRate = 0;
    if (!m_pCommonFunc->GetPortRate(m_hPort, m_strMaster, m_ulMasterRate) || m_ulMasterRate == 0) return 0;

    m_strSlave = slave;
    m_ulSlaveRate = 0;
    if (!m_pCommonFunc->GetPortRate(m_hPort, m_strSlave, m_ulSlaveRate) || m_ulSlaveRate == 0) return 0;

    m_nHandshaking = handshaking;
    if (!m_pCommonFunc->GetPortInputMode(m_hPort, m_strSlave, m_nSlaveInputMode)) return 0;

    // A receiver whose master port has gone to a rate the controller cannot follow hears nothing
    // more, not even the request to come back: the controller port is tried first.
    if (!keepMasterRate && !ControllerPortTakesRate(rate)) return 0;

    if (m_nSlaveInputMode != 0 && !m_pCommonFunc->SetPortInputMode(m_hPort, m_strSlave, 0)) return 0;

    // From here on the receiver has been changed: a failure sets back what was changed, the
    // close's restore steps without its open-mark test.
    auto fail = [this] {
        RestoreReceiver(1, 0, true);
        return 0;
    };
    if (handshaking && !SetHandshaking(m_strSlave, 1)) return fail();
    if (!m_pCommonFunc->SetPortRate(m_hPort, m_strSlave, rate)) return fail();
    if (!keepMasterRate) {
        if (!m_pCommonFunc->SetPortRate(m_hPort, m_strMaster, rate)) return fail();
        if (!SetConnectionToMasterPortBaudRate(rate)) return fail();
    }
    if (!SetBreakingSequenceUp()) return fail();
    if (!StopMessagingToPort(m_strSlave)) return fail();
    if (!SetHandshaking(m_strSlave, 0)) return fail();
    if (!m_pCommonFunc->SetPortRate(m_hPort, m_strSlave, rate)) return fail();
    if (!DaisyChain()) return fail();

    plat::Sleep(kSettleAfterOpenMs);
    m_nClosed = 0;
    return 1;
}

int CDaisyMode::CloseDaisyMode(int restoreSlaveRate, int handshakingOn) {
    if (m_nClosed) return 1;
    const int closed = RestoreReceiver(restoreSlaveRate, handshakingOn, false);
    if (!closed) {
        m_nCloseFailed = 1;
        m_nFailedRestoreSlaveRate = restoreSlaveRate;
        m_nFailedHandshakingOn = handshakingOn;
    }
    return closed;
}

int CDaisyMode::RestoreReceiver(int restoreSlaveRate, int handshakingOn, bool failedOpen) {
    if (!m_pCommonFunc) return 0;
    bool ok = true;
    // Steps that fail end the close; a failed open goes on with the rest.
    auto step = [&](bool result) {
        if (!result) ok = false;
        return result || failedOpen;
    };

    QuitMasterToCmdMode();
    QuitSlaveToCmdMode();
    if (restoreSlaveRate && m_ulSlaveRate != 0) m_pCommonFunc->SetPortRate(m_hPort, m_strSlave, m_ulSlaveRate);
    if (!m_nKeepMasterRate && m_ulMasterRate != 0) {
        if (!step(m_pCommonFunc->SetPortRate(m_hPort, m_strMaster, m_ulMasterRate))) return 0;
        if (!step(SetConnectionToMasterPortBaudRate(m_ulMasterRate))) return 0;
    }
    if (!step(m_pCommonFunc->SetPortInputMode(m_hPort, m_strSlave, m_nSlaveInputMode))) return 0;
    if (m_nHandshaking && !step(SetHandshaking(m_strSlave, 0))) return 0;
    if (handshakingOn && !step(SetHandshaking(m_strSlave, 1))) return 0;

    m_nClosed = 1;
    m_nCloseFailed = 0;
    RestoreMasterLogs();
    return failedOpen ? (ok ? 1 : 0) : 1;
}

int CDaisyMode::RunSequence(std::span<const Step> steps, const char* caller, OnFailure onFailure) {
    if (!m_pCommonFunc) return 0;
    int ok = 1;
    for (const Step& step : steps) {
        CStringA command, reply;
        if (step.port)
            command.Format(step.command, step.port);
        else
            command = step.command;
        const CCommonFunc::Expect& e = step.expect;
        if (!m_pCommonFunc->SendReceive(m_hPort, command, reply, caller, e.reportNoReply, e.warn, e.reply, e.delayMs)) {
            ok = 0;
            if (onFailure == OnFailure::Stop) break;
        }
    }
    return ok;
}

int CDaisyMode::ControllerPortTakesRate(unsigned long rate) {
    plat::CommState state;
    if (!plat::GetCommState(m_hPort, &state)) {
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19641);
        return 0;
    }
    if (state.BaudRate == rate) return 1;
    plat::CommState trial = state;
    trial.BaudRate = static_cast<std::uint32_t>(rate);
    if (!plat::SetCommState(m_hPort, &trial)) {
        LOGMESSAGE(1, "CDaisyMode::SetMasterPort: 'SetCommState' is failed: %u", plat::GetLastError());
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19642);
        return 0;
    }
    if (!plat::SetCommState(m_hPort, &state)) {
        LOGMESSAGE(1, "CDaisyMode::SetMasterPort: 'SetCommState' is failed: %u", plat::GetLastError());
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19642);
        return 0;
    }
    return 1;
}

int CDaisyMode::SetConnectionToMasterPortBaudRate(unsigned long rate) {
    plat::CommState state;
    if (!plat::GetCommState(m_hPort, &state)) {
        if (m_pCommonFunc) m_pCommonFunc->ShowWarning(19641);
        return 0;
    }
    const unsigned long spoken = state.BaudRate;
    state.BaudRate = static_cast<std::uint32_t>(rate);
    if (!plat::SetCommState(m_hPort, &state)) {
        LOGMESSAGE(1, "CDaisyMode::SetMasterPort: 'SetCommState' is failed: %u", plat::GetLastError());
        // The receiver's master port may already run at the new rate while the controller cannot
        // follow: ask it back to the rate the controller still speaks, and report the failure.
        if (m_pCommonFunc && !m_strMaster.IsEmpty() && spoken != rate)
            m_pCommonFunc->SetPortRate(m_hPort, m_strMaster, spoken);
        return 0;
    }
    return 1;
}
