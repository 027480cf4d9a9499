/*
 * Keeps the process-wide list of device links and gives setup objects their basic work on it. A
 * setup owns its command object, while the links belong to the registry and are found by a linear
 * search on type and language. StartRegistryLink runs the full path: find or make the link, adopt
 * a handle, set the window, open the port, then open the chain; StopRegistryLink ends the chained
 * case. ParseCsqValue stands apart and touches no shared state.
 */
#include "periphery/daisy/SetupDevice.h"

#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/dialup/DialupConnection.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;

namespace {

/// The process-wide registry of shared device links, empty at load. What is left in it when the
/// library unloads is deleted then, without traffic.
struct PeripheryRegistry {
    std::vector<std::unique_ptr<CPeripheryDevice>> devices;

    ~PeripheryRegistry() { ReleaseAll(); }

    // The list is swapped out first, so the registry is already empty while the devices are
    // released, and they are deleted when `gone` leaves scope, after the loop has told each one
    // about the unload. A second call, such as the destructor's after UnloadPeripheryObjs, finds
    // nothing to do.
    void ReleaseAll() {
        std::vector<std::unique_ptr<CPeripheryDevice>> gone;
        gone.swap(devices);
        for (auto& d : gone) d->ReleaseAtUnload();
    }
};

PeripheryRegistry& Registry() {
    // Made on first use, after the platform's own state, so it is gone before that is.
    static PeripheryRegistry registry;
    return registry;
}

bool TypeInRange(int type) { return type >= ePeripheryDialup && type < ePeripheryTypeCount; }

// The index must come fresh from SearchDevice, as it is not checked here. Erasing shifts the later
// entries down by one, so an index taken before this call no longer fits. The device itself lives
// on in the returned pointer.
std::unique_ptr<CPeripheryDevice> TakeOut(int index) {
    auto& devices = Registry().devices;
    std::unique_ptr<CPeripheryDevice> device = std::move(devices[static_cast<std::size_t>(index)]);
    devices.erase(devices.begin() + index);
    return device;
}

}  // namespace

// ---- CSetupDevice -------------------------------------------------------------------------------

CSetupDevice::CSetupDevice(EReceiverLanguage language, HWND notifyWnd)
    : m_pCommonFunc(CreateCommonFunc(language, notifyWnd)), m_eLanguage(language) {}

CSetupDevice::~CSetupDevice() { delete m_pCommonFunc; }

CSetupDevice::CSetupDevice(const CSetupDevice& o)
    : m_pCommonFunc(CloneCommonFunc(o.m_pCommonFunc)), m_eLanguage(o.m_eLanguage) {}

CSetupDevice& CSetupDevice::operator=(const CSetupDevice& o) {
    if (this == &o) return *this;
    // Cloned before the old object is deleted: if the clone throws, this setup still holds its own
    // command object.
    CCommonFunc* copy = CloneCommonFunc(o.m_pCommonFunc);
    delete m_pCommonFunc;
    m_pCommonFunc = copy;
    m_eLanguage = o.m_eLanguage;
    return *this;
}

void CSetupDevice::SetDisplayText(const unsigned short* text) {
    HWND wnd = m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr;
    if (!wnd) return;
    // A null text is posted as an empty one, so the window still gets its message.
    auto* copy = new CStringW(text ? text : reinterpret_cast<const unsigned short*>(u""));
    // The window owns a posted copy; one that never reached it is ours to free.
    if (!plat::PostMessage(wnd, UM_STATUS_TEXT, 1, reinterpret_cast<std::intptr_t>(copy))) delete copy;
}

CPeripheryDevice* CSetupDevice::StartRegistryLink(const RegistryLinkStart& start) const {
    CPeripheryDevice* link = GetPeripheryObj(start.type, m_eLanguage);
    if (!link) {
        const bool made = start.slave ? CreatePeripheryObj(start.type, start.master, *start.slave, m_eLanguage)
                                      : CreatePeripheryObj(start.type, start.master, m_eLanguage);
        if (!made) {
            LOGMESSAGE(2, "%s: CreatePeripheryObj failed", start.caller);
            return nullptr;
        }
        // CreatePeripheryObj reports only success, so the new link is fetched by a second search.
        link = GetPeripheryObj(start.type, m_eLanguage);
    }
    if (!link) {
        LOGMESSAGE(2, "%s: GetPeripheryObj failed", start.caller);
        return nullptr;
    }
    // Adopting the handle the link holds already would close it first when the link owns it.
    if (start.adopt != INVALID_HANDLE_VALUE && start.adopt != nullptr && start.adopt != link->GetPortHandle())
        link->SetPortHandle(start.adopt);
    // The separate flag lets a caller pass a null window on purpose; without the flag a reused
    // link keeps the window it has.
    if (start.setNotify) link->SetNotifyWnd(start.notify);
    if (!link->OpenPortIfNeeded(start.master)) {
        link->ClosePort();
        LOGMESSAGE(2, "%s: m_pDevice->OpenPortIfNeeded failed", start.caller);
        return nullptr;
    }
    // A link found in the registry may carry settings from an earlier start, so the chain flag and
    // both settings are given again here, not just at creation. They must be in place before
    // OpenDaisyChain.
    if (start.slave) {
        link->SetDaisyNeeded(true);
        link->SetComms(start.master, *start.slave);
        if (!link->OpenDaisyChain()) {
            link->CloseDaisyChain();
            LOGMESSAGE(2, "%s: m_pDevice->OpenDaisyChain failed", start.caller);
            return nullptr;
        }
    }
    return link;
}

void CSetupDevice::StopRegistryLink(EPeripheryDeviceType type, bool chained) const {
    if (!chained) return;
    if (CPeripheryDevice* link = GetPeripheryObj(type, m_eLanguage)) {
        link->CloseDaisyChain();
        link->ClosePort();
    }
}

// ---- the registry -------------------------------------------------------------------------------

int CSetupDevice::SearchDevice(EPeripheryDeviceType type, EReceiverLanguage language, int& index) {
    index = -1;
    const auto& devices = Registry().devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The first match is the one match, because CreatePeripheryObj refuses a pair that is
        // already listed.
        if (devices[i]->GetType() == type && devices[i]->GetLanguage() == language) {
            index = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}

bool CSetupDevice::CreatePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language) {
    if (!TypeInRange(type)) {
        LOGMESSAGE(2, "CreatePeripheryObj: devType out of range");
        return false;
    }
    int index = -1;
    if (SearchDevice(type, language, index)) return false;
    std::unique_ptr<CPeripheryDevice> device(new (std::nothrow) CPeripheryDevice(language));
    // A device without a command object could not talk to its receiver, so it is dropped here and
    // never reaches the list.
    if (!device || !device->GetCommonFunc()) {
        LOGMESSAGE(1, "CreatePeripheryObj: Create new periphery device failed");
        return false;
    }
    // The constructor takes just the language. The type must be set before the device is listed,
    // since SearchDevice compares it.
    device->SetType(type);
    Registry().devices.push_back(std::move(device));
    return true;
}

bool CSetupDevice::CreatePeripheryObj(EPeripheryDeviceType type, const CommSettings& master, EReceiverLanguage language) {
    if (!CreatePeripheryObj(type, language)) return false;
    // The call above has just appended the device, so back() is the new one.
    Registry().devices.back()->SetMasterComm(master);
    return true;
}

bool CSetupDevice::CreatePeripheryObj(EPeripheryDeviceType type, const CommSettings& master, const CommSettings& slave,
                                      EReceiverLanguage language) {
    if (!CreatePeripheryObj(type, language)) return false;
    CPeripheryDevice& device = *Registry().devices.back();
    device.SetDaisyNeeded(true);
    device.SetComms(master, slave);
    return true;
}

CPeripheryDevice* CSetupDevice::GetPeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language) {
    int index = -1;
    if (!SearchDevice(type, language, index)) return nullptr;
    return Registry().devices[static_cast<std::size_t>(index)].get();
}

void CSetupDevice::DeletePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language) {
    int index = -1;
    if (!SearchDevice(type, language, index)) return;
    // Out of the registry first, then deleted (its destructor closes its port).
    TakeOut(index).reset();
}

void CSetupDevice::DeletePeripheryObjs(EReceiverLanguage) {
    std::vector<std::unique_ptr<CPeripheryDevice>> gone;
    // As in ReleaseAll, the registry is empty before the first destructor runs. Here the devices
    // are deleted without the unload notice, so their normal closing applies.
    gone.swap(Registry().devices);
    gone.clear();
    CDialupConnection::Instance().Hangup(true);
}

void CSetupDevice::ClosePeripheryObj(EPeripheryDeviceType type, EReceiverLanguage language) {
    if (CPeripheryDevice* device = GetPeripheryObj(type, language)) device->ClosePort();
}

void CSetupDevice::ClosePeripheryObjs(EReceiverLanguage) {
    for (auto& device : Registry().devices) device->ClosePort();
    CDialupConnection::Instance().Hangup(true);
}

void CSetupDevice::ClosePeripheryObjsForPort(EReceiverLanguage, PORT_TYPE port, EPeripheryDeviceType sparedType) {
    for (auto& device : Registry().devices) {
        // The controller's port decides, for chained links too: the receiver's port in the slave
        // settings plays no part.
        if (device->GetType() != sparedType && device->GetMasterComm().ComPort == port) device->ClosePort();
    }
    CDialupConnection::Instance().HangupIfPortConflict(port, true);
}

int CSetupDevice::PeripheryObjCount() { return static_cast<int>(Registry().devices.size()); }

void CSetupDevice::UnloadPeripheryObjs() { Registry().ReleaseAll(); }

// ---- ParseCsqValue ------------------------------------------------------------------------------

int ParseCsqValue(const CStringW& reply) {
    const int marker = reply.Find(reinterpret_cast<const unsigned short*>(u"CSQ:"));
    if (marker < 0) return -1;
    // Skips the four characters of "CSQ:". For "+CSQ: 17,99" the marker is at 1, start is 5 and
    // the comma is at 8, so the three characters " 17" are cut out and give 17.
    const int start = marker + 4;
    const int comma = reply.Find(static_cast<unsigned short>(','), start);
    if (comma < 0) return -1;
    CStringW value = reply.Mid(start, comma - start);
    value.Trim();
    // Read as the platform's decimal conversion does: an optional sign, then digits up to the first
    // other character; nothing readable is 0.
    int i = 0;
    const int n = value.GetLength();
    bool negative = false;
    // At most one sign is stepped over. A second one stops the digit loop at once, so "+-5" reads
    // as 0.
    if (i < n && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < n && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        // Holding the number at INT_MAX + 1 keeps the next multiplication by ten well inside long
        // long, however many digits follow. Negated, that value is INT_MIN, so a huge negative
        // number ends there and a huge positive one at INT_MAX.
        if (number > INT_MAX) number = static_cast<long long>(INT_MAX) + 1;  // saturates below
    }
    if (negative) number = -number;
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
