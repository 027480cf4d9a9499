// The Satel radio's jobs: channel or frequency, the FCS switches in its menu, the frequency list.
#include "periphery/radio/SetupSatel.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/radio/RadioChain.h"
#include "periphery/radio/RadioLink.h"
#include "periphery/radio/RadioReplies.h"
#include "platform/Clock.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
namespace radio = periphery::radio;

namespace {

// ---- the radio's commands and replies ------------------------------------------------------------

/// Selects a preset channel by its code; no line end follows.
const char kSetChannelFormat[] = "SLC0%c";
/// Stores the channel just selected; no line end follows.
const char kStoreChannel[] = "SLS0S";
/// Sets the frequency in MHz; answered "OK", or "ERROR" outside the radio's band.
const char kSetFrequencyFormat[] = "SL&F=%.5f\r";
/// Takes the frequency just set into use.
const char kTakeFrequency[] = "SL**>\r";
/// Reads the frequency back: a number in MHz.
const char kQueryFrequency[] = "SL&F?\r";
/// Asks the firmware version ("V3.22"). Sent as written: it is no format.
const char kQueryVersion[] = "SL%V?\r";
/// Enters menu mode; the radio lists its menu, or refuses with "ERROR". Sent as written.
const char kMenuMode[] = "SL%P=1\r";
/// The menu item with the error correction and error check switches.
const char kMenuFcsItem[] = "7\r";
/// Toggle error correction, and error check, inside that item.
const char kToggleCorrection[] = "1\r";
const char kToggleCheck[] = "2\r";
/// One step back in the menu: ESC and CR.
const char kMenuBack[] = "\x1B\r";
/// Wakes the radio for its channel list; no line end follows.
const char kWake[] = "SL+++";
/// The number of entries in the radio's channel list.
const char kQueryChannelCount[] = "SL!C?\r";
/// The frequency of channel-list entry i.
const char kQueryChannelFormat[] = "SL!F?%d\r";

// Replies are searched for this text with strstr, so echoes or line ends around it do no harm. The
// search needs a zero-terminated buffer.
const char kOk[] = "OK";
const char kError[] = "ERROR";
// Compared with the first five characters of the menu reply after upper-casing, not searched for
// like kError; GotoMenuMode depends on that difference.
const char kMenuRefusal[] = "ERROR";

// ---- host texts ---------------------------------------------------------------------------------

const char kOpeningDaisyChain[] = "Opening Daisy Chain";
const char kClosingDaisyChain[] = "Closing Daisy Chain";
const char kSendingRadioCommand[] = "Sending Radio Command";
const char16_t kSuccess[] = u"Radio Setup Successfully!";
const char16_t kSuccessCaption[] = u"Message";
/// One entry of the frequency list: index, index again, MHz.
const char16_t kListEntryFormat[] = u"%d=%d - %.5f";

// ---- waits and sizes ----------------------------------------------------------------------------

constexpr std::uint32_t kChannelWaitMs = 400;  // before and after the channel command
constexpr std::uint32_t kTakeFrequencyWaitMs = 1000;
constexpr std::uint32_t kMenuBackWaitMs = 100;
constexpr int kMenuBackSteps = 3;
constexpr std::uint32_t kStepDelayMs = 1200;     // D of the frequency list
constexpr std::uint32_t kStepDelayVT3Ms = 1000;  // D over the VT3 link
// Added to D between reads of the channel count: 1200 + 500 = 1700 ms normally, 1000 + 500 = 1500
// ms over the VT3 link.
constexpr std::uint32_t kCountRetryExtraMs = 500;
constexpr std::uint32_t kChannelQueryWaitMs = 300;
constexpr int kWakeAttempts = 3;
constexpr int kCountReadAttempts = 10;
constexpr int kReplySize = 259;
constexpr int kStoreReplySize = 260;
constexpr int kMenuSize = 10000;
// A version reply that never comes counts as 0.0, which is below this limit, so the menu step is
// then skipped.
constexpr double kFirstFcsVersion = 3.22;
// The frequency goes out with five decimals, so rounding alone can shift it by up to half of this.
// For example 469.123456 is sent as 469.12346 and reads back about 0.000004 away, which still
// passes.
constexpr double kFrequencyTolerance = 1e-5;

constexpr int kWarnInvalidChannel = 19602;
constexpr int kWarnIllegalFrequency = 19609;
constexpr int kWarnNotResponding = 19635;
constexpr int kWarnNoFrequency = 19638;

// Indexed by table row, so digit i has to stay equal to the channel code of row i in
// ChannelFrequencyTable: GetChannel reads this string while GetFrequency reads the table.
const char kHexDigits[] = "0123456789ABCDEF";

// Both values count as no port: INVALID_HANDLE_VALUE is the initial value of m_hPort, and null is
// refused as well.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

// Row order matters because the index a host passes is the row. Row 10 has code 'A' and 469.775 -
// 0.025 * 10 = 469.525 MHz.
const ChannelFrequency CSetupSatel::ChannelFrequencyTable[16] = {
    {'0', 469.775}, {'1', 469.750}, {'2', 469.725}, {'3', 469.700}, {'4', 469.675}, {'5', 469.650},
    {'6', 469.625}, {'7', 469.600}, {'8', 469.575}, {'9', 469.550}, {'A', 469.525}, {'B', 469.500},
    {'C', 469.475}, {'D', 469.450}, {'E', 469.425}, {'F', 469.400},
};

// ---- construction -------------------------------------------------------------------------------

CSetupSatel::CSetupSatel(EReceiverLanguage language, const CommSettings& master, const CommSettings& slave,
                         int frequencyMode, int channelIndex, double frequency, bool fcs, HANDLE port, HWND notifyWnd)
    : CSetupDevice(language, notifyWnd),
      m_hPort(port),
      m_slaveBaud(slave.BaudRate),
      m_masterCom(master),
      m_slaveCom(slave),
      m_bSetFrequency(frequencyMode),
      m_channel(GetChannel(channelIndex)),
      m_frequency(frequency),
      m_bFCS(fcs) {
    // Ownership is settled here. With INVALID_HANDLE_VALUE the command object owns the port opened
    // later; with a host handle it does not. CopyFrom reads this flag to decide whether a copy may
    // share the handle. Without a command object the constructor still completes, and SetSatel and
    // GetSatelFreq return 0.
    if (CCommonFunc* link = GetCommonFunc()) {
        link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
        // Only a real port of the language is named; any other code is refused when the chain opens.
        if (IsReceiverPortCode(language, slave.ComPort)) link->ConvertPorts(slave.ComPort, m_slavePort);
    }
}

CSetupSatel::~CSetupSatel() { Release(); }

CSetupSatel::CSetupSatel(const CSetupSatel& o) : CSetupDevice(o) { CopyFrom(o); }

// Release has to run first, while m_hPort and m_pDaisyMode still describe this object's own link.
// CopyFrom overwrites both without closing or deleting anything, so the old port and chain would
// otherwise leak. The self-check keeps an object from releasing the very state it is about to
// copy.
CSetupSatel& CSetupSatel::operator=(const CSetupSatel& o) {
    if (this == &o) return *this;
    Release();
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

void CSetupSatel::CopyFrom(const CSetupSatel& o) {
    // The copy's command object (made by the base) has the original's settings, so it owns a port
    // exactly when the original does: an owned port stays the original's alone.
    const CCommonFunc* link = GetCommonFunc();
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    // A copy left without a handle must open a port of its own and therefore has to own it. This
    // also covers an original that does not own its port but holds no handle at the moment.
    if (CCommonFunc* own = GetCommonFunc(); own && m_hPort == INVALID_HANDLE_VALUE) own->SetOwnsPort(true);
    m_bUseDaisy = o.m_bUseDaisy;
    // Use of the VT3 link is not inherited: the copy has to call StartVT3Communication itself
    // before VT3Device finds anything for it.
    m_bVT3Started = false;
    m_masterPort = o.m_masterPort;
    m_slavePort = o.m_slavePort;
    m_slaveBaud = o.m_slaveBaud;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    // Both objects delete their chain in Release, so sharing the pointer would delete it twice.
    // The copy gets its chain from its own PrepareModemConnection.
    m_pDaisyMode = nullptr;
    m_bDaisyClosed = 0;
    m_bSetFrequency = o.m_bSetFrequency;
    m_channel = o.m_channel;
    m_frequency = o.m_frequency;
    m_bFCS = o.m_bFCS;
}

// Used by the destructor and by assignment. It resets the pointer and the handle, because after an
// assignment the object lives on and must not reach the old ones.
void CSetupSatel::Release() {
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    // The test is IsUseVT3_BT, the same one that picks the link in GetSatelFreq, and not
    // m_bVT3Started.
    if (!IsUseVT3_BT() && GetCommonFunc()) GetCommonFunc()->ClosePort(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

// ---- the channel table --------------------------------------------------------------------------

double CSetupSatel::GetFrequency(int index) {
    if (index < 0 || index > 15) return 0.0;
    return ChannelFrequencyTable[index].frequency;
}

char CSetupSatel::GetChannel(int index) {
    if (index < 0 || index > 15) return '\0';
    return kHexDigits[index];
}

// ---- helpers ------------------------------------------------------------------------------------

void CSetupSatel::Status(const char* text) {
    const CStringW translated = Xlate(CStringW(text));
    SetDisplayText(translated);
}

bool CSetupSatel::Send(const char* data, int length) {
    // Input left from an earlier command would otherwise be taken for the answer to this one. It
    // also means that a caller may leave an answer unread, as SetFCS and GotoStandardMode do: what
    // has arrived by the next Send is dropped there.
    radio::DiscardInput(m_hPort);
    return GetCommonFunc()->SendCmd(m_hPort, data, length);
}

// The length leaves out the terminating zero, so only the command's own characters reach the
// radio. Text containing a zero byte needs the overload with a length.
bool CSetupSatel::Send(const char* text) { return Send(text, static_cast<int>(std::strlen(text))); }

bool CSetupSatel::Read(char* buffer, int size) { return GetCommonFunc()->ReceiveCmd(m_hPort, buffer, size); }

CPeripheryDevice* CSetupSatel::VT3Device() const {
    return m_bVT3Started ? CSetupDevice::GetPeripheryObj(ePeripheryVT3, m_eLanguage) : nullptr;
}

// ---- link preparation ---------------------------------------------------------------------------

int CSetupSatel::PrepareModemConnection(int daisy, int modemOff) {
    CCommonFunc* link = GetCommonFunc();
    m_bUseDaisy = daisy;
    // Re-arms CloseDaisy for this session. Left at 1 from the previous run, it would make
    // CloseDaisy return early and leave the new chain open.
    m_bDaisyClosed = 0;
    const radio::RadioChainRequest request{
        .caller = "CSetupSatel::PrepareModemConnection",
        .createFailure = "CSetupSatel::PrepareModemConnection: 'm_pDaisyMode' is failed",
        .openFailure = "CSetupSatel::PrepareModemConnection: OpenDaisyMode failed",
        .useDaisy = m_bUseDaisy != 0,
        .modemOff = modemOff != 0,
        .master = m_masterCom,
        .slaveCode = m_slaveCom.ComPort,
        .slavePort = m_slavePort,
        .slaveBaud = m_slaveBaud,
        .handshaking = 0,
        .announceOpening = [this] { Status(kOpeningDaisyChain); },
    };
    switch (radio::PrepareRadioChain(*link, request, {m_hPort, m_pDaisyMode, m_masterPort})) {
    case radio::RadioChainResult::Ready:
        return 1;
    case radio::RadioChainResult::OpenFailed:
        // A failed opening may have got part of the way, so the chain is closed again. The Failed
        // result below returns without this step.
        CloseDaisy();
        return 0;
    case radio::RadioChainResult::Failed:
        break;
    }
    return 0;
}

void CSetupSatel::CloseDaisy() {
    // Makes the call harmless when no chain is used, none was created, or it is already closed.
    // Error paths and the normal end can therefore both call it.
    if (!m_bUseDaisy || m_bDaisyClosed || !m_pDaisyMode) return;
    Status(kClosingDaisyChain);
    // The chain object is given the current handle before closing, since the closing commands have
    // to travel over the port this object uses now.
    m_pDaisyMode->SetPortHandle(m_hPort);
    m_pDaisyMode->CloseDaisyMode(1, 0);
    m_bDaisyClosed = 1;
}

// ---- SetSatel -----------------------------------------------------------------------------------

int CSetupSatel::SetSatel(int daisy) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupSatel::SetSatel: no command object for this receiver language");
        return 0;
    }
    m_bUseDaisy = daisy;
    // Replies end at CR (13) while the chain is being opened. The radio's own replies are read
    // without a terminator, which is why it is cleared once the link is ready.
    link->SetReplyTerminator(13);
    if (!PrepareModemConnection(daisy, 0)) {
        LOGMESSAGE(1, "CSetupSatel::SetSatel: PrepareModemConnection failed");
        return 0;
    }
    // From here each read lasts until the port's read time-out or a full buffer.
    link->ClearReplyTerminator();
    Status(kSendingRadioCommand);

    // The outcome is kept and not acted on yet: the FCS step and the closing of the chain below
    // run even when the channel or frequency was refused.
    const int result = m_bSetFrequency ? SetFrequency() : SetChannel();

    // The FCS step does not touch result, so SetSatel can return 1 and show the success message
    // although the switches were left as they were.
    if (GetFirmwareVersion() >= kFirstFcsVersion) {
        CStringA menu;
        if (GotoMenuMode(menu)) {
            menu.MakeLower();
            SetFCS(menu, m_bFCS);
            // Called whatever SetFCS returned, because a radio left in its menu would take later
            // commands as menu keys.
            GotoStandardMode();
        }
    }
    if (m_bUseDaisy) CloseDaisy();
    if (result)
        MessagePopup(link->GetNotifyWnd(), CStringW(kSuccess), CStringW(kSuccessCaption), MP_INFORMATION_TOPMOST);
    return result;
}

int CSetupSatel::SetChannel() {
    CCommonFunc* link = GetCommonFunc();
    // GetChannel gives '\0' for an index outside 0..15. It is stopped here, before it could be
    // formatted into the command and sent as a zero byte.
    if (m_channel == '\0') {
        LOGMESSAGE(1, "CSetupSatel::SetChannel: no channel for the index given");
        link->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    CStringA command;
    // Row 10 holds 'A' and gives "SLC0A".
    command.Format(kSetChannelFormat, m_channel);
    plat::Sleep(kChannelWaitMs);
    if (!Send(command, command.GetLength())) {
        link->ShowWarning(kWarnNotResponding);
        return 0;
    }
    plat::Sleep(kChannelWaitMs);
    char reply[kReplySize];
    if (!Read(reply, sizeof reply) || reply[0] == 0) {
        link->ShowWarning(kWarnNotResponding);
        return 0;
    }
    // An answer without "OK" means the radio is there but refused the channel, hence a different
    // warning from the one for silence.
    if (std::strstr(reply, kOk) == nullptr) {
        link->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    // The selection was already confirmed, so neither this send nor its answer changes the result.
    // The read only takes the answer off the line before the version query follows.
    Send(kStoreChannel);
    char ignored[kStoreReplySize];
    Read(ignored, sizeof ignored);
    return 1;
}

int CSetupSatel::SetFrequency() {
    CCommonFunc* link = GetCommonFunc();
    auto notResponding = [link] {
        link->ShowWarning(kWarnNotResponding);
        return 0;
    };
    char reply[kReplySize];
    CStringA command;
    // With 469.4 the command is "SL&F=469.40000" and CR.
    command.Format(kSetFrequencyFormat, m_frequency);
    if (!Send(command, command.GetLength())) return notResponding();
    if (!Read(reply, sizeof reply) || reply[0] == 0) return notResponding();
    // A refusal is looked for first, so that an illegal frequency gets its own warning. A reply
    // with neither "ERROR" nor "OK" is treated as no usable answer at all.
    if (std::strstr(reply, kError) != nullptr) {
        link->ShowWarning(kWarnIllegalFrequency);
        return 0;
    }
    if (std::strstr(reply, kOk) == nullptr) return notResponding();

    if (!Send(kTakeFrequency)) return notResponding();
    plat::Sleep(kTakeFrequencyWaitMs);
    // The content is not judged; the frequency read back below decides whether the change took
    // effect.
    Read(reply, sizeof reply);

    if (!Send(kQueryFrequency)) return notResponding();
    if (!Read(reply, sizeof reply) || reply[0] == 0) return notResponding();
    double readBack = 0.0;
    // Success requires both a readable number and a match with the wanted value. An "OK" alone is
    // not enough, since the radio could still be working on its old frequency.
    if (radio::SatelFrequency(reply, readBack) && std::fabs(readBack - m_frequency) <= kFrequencyTolerance) return 1;
    link->ShowWarning(kWarnIllegalFrequency);
    return 0;
}

double CSetupSatel::GetFirmwareVersion() {
    CCommonFunc* link = GetCommonFunc();
    char reply[kReplySize];
    if (!Send(kQueryVersion) || !Read(reply, sizeof reply) || reply[0] == 0) {
        link->ShowWarning(kWarnNotResponding);
        return 0.0;
    }
    return radio::SatelFirmwareVersion(reply);
}

int CSetupSatel::GotoMenuMode(CStringA& menu) {
    CCommonFunc* link = GetCommonFunc();
    // The menu listing is far longer than an ordinary reply, so it gets a large buffer on the heap
    // instead of the stack.
    std::vector<char> listing(kMenuSize);
    if (!Send(kMenuMode) || !Read(listing.data(), kMenuSize) || listing[0] == 0) {
        link->ShowWarning(kWarnNotResponding);
        return 0;
    }
    menu = listing.data();
    // Only the start of the reply is tested. The menu lists error correction and error check, so
    // searching the whole text for "ERROR" would take a valid listing for a refusal.
    CStringA head = menu.Left(5);
    head.MakeUpper();
    return head.Compare(kMenuRefusal) == 0 ? 0 : 1;
}

int CSetupSatel::SetFCS(const CStringA& menu, bool wanted) {
    bool correction = false, check = false;
    if (!radio::SatelFcsStates(menu, correction, check)) {
        // Without both states the switches cannot be known: nothing is toggled blindly.
        LOGMESSAGE(1, "CSetupSatel::SetFCS: no error correction and error check states in the menu");
        return 0;
    }
    // Nothing is sent when both switches already stand as wanted; opening the item would serve no
    // purpose.
    if (correction == wanted && check == wanted) return 1;
    if (!Send(kMenuFcsItem)) return 0;
    // The keys flip a switch rather than set it, so each is sent only for a switch that differs.
    // With correction on, check off and wanted true, the radio gets "7" and "2" but not "1";
    // sending "1" would turn correction off.
    if (correction != wanted && !Send(kToggleCorrection)) return 0;
    if (check != wanted && !Send(kToggleCheck)) return 0;
    return 1;
}

int CSetupSatel::GotoStandardMode() {
    for (int i = 0; i < kMenuBackSteps; ++i) {
        // Gives up at the first failed send; the steps already taken are not undone.
        if (!Send(kMenuBack)) return 0;
        plat::Sleep(kMenuBackWaitMs);
    }
    return 1;
}

// ---- the frequency list -------------------------------------------------------------------------

int CSetupSatel::GetSatelFreq(qiv_templ::CQivArray<CStringW>& list, int daisy) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupSatel::GetSatelFreq: no command object for this receiver language");
        return 0;
    }
    int result = 1;
    m_bUseDaisy = daisy;
    list.RemoveAll();
    link->SetReplyTerminator(13);
    std::uint32_t delay = kStepDelayMs;
    const bool vt3 = IsUseVT3_BT();
    if (vt3) {
        if (!StartVT3Communication()) return 0;
        delay = kStepDelayVT3Ms;
    } else if (!PrepareModemConnection(m_bUseDaisy, 1)) {
        LOGMESSAGE(1, "CSetupSatel::GetSatelFreq: PrepareModemConnection failed");
        return 0;
    }
    // A link reported as ready may still have left no usable handle, and the sends below need one.
    if (!Valid(m_hPort)) return 0;
    link->ClearReplyTerminator();
    Status(kSendingRadioCommand);

    char reply[kReplySize];
    // Up to three tries, each with a pause before and after the send, which is 3 * 2 * 1200 = 7200
    // ms of pauses without VT3. Missing "OK" does not end the job: the channel count query that
    // follows shows whether the radio answers.
    for (int i = 0; i < kWakeAttempts; ++i) {
        plat::Sleep(delay);
        if (!Send(kWake)) LOGMESSAGE(1, "CSetupSatel::GetSatelFreq: SendCmd failed");
        plat::Sleep(delay);
        if (Read(reply, sizeof reply) && std::strstr(reply, kOk) != nullptr) break;
    }

    if (!Send(kQueryChannelCount)) {
        link->ShowWarning(kWarnNotResponding);
        result = 0;
    } else {
        plat::Sleep(delay);
        bool read = false;
        // The query is sent once and only the read is repeated. Sending it again would discard an
        // answer that is just arriving.
        for (int i = 0; i < kCountReadAttempts && !read; ++i) {
            read = Read(reply, sizeof reply);
            if (!read) plat::Sleep(delay + kCountRetryExtraMs);
        }
        // After ten failed reads the buffer may still hold the wake reply. Emptying it keeps
        // digits in that text from being taken for a count.
        if (!read) reply[0] = 0;
        // No number, or a negative one, is no channel at all.
        const int count = radio::SatelChannelCount(reply);
        if (count == 0) {
            link->ShowWarning(kWarnNoFrequency);
            result = 0;
        }
        // Entries are asked one by one from index 0. The first failure ends the loop with result
        // 0, but entries already added stay in list, so a caller has to check the result before
        // using it.
        for (int i = 0; i < count; ++i) {
            CStringA query;
            query.Format(kQueryChannelFormat, i);
            if (!Send(query, query.GetLength())) {
                link->ShowWarning(kWarnNotResponding);
                result = 0;
                break;
            }
            plat::Sleep(kChannelQueryWaitMs);
            if (!Read(reply, sizeof reply)) {
                link->ShowWarning(kWarnNotResponding);
                result = 0;
                break;
            }
            double mhz = 0.0;
            if (!radio::SatelFrequency(reply, mhz)) {
                link->ShowWarning(kWarnNoFrequency);
                result = 0;
                break;
            }
            CStringW entry;
            // Entry 3 at 469.7 MHz becomes "3=3 - 469.70000".
            entry.Format(kListEntryFormat, i, i, mhz);
            list.Add(entry);
        }
    }

    // CR is set again before the chain is closed, as it was while the chain was opened.
    link->SetReplyTerminator(13);
    if (m_bUseDaisy) CloseDaisy();
    // Keeps the port open, because it belongs to the registry's device and not to this object.
    if (vt3) StopVT3Communication(1);
    return result;
}

// ---- the VT3 link -------------------------------------------------------------------------------

int CSetupSatel::StartVT3Communication() {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(2, "CSetupSatel::StartVT3Communication: no command object for this receiver language");
        return 0;
    }
    CPeripheryDevice* device = StartRegistryLink({.type = ePeripheryVT3,
                                                  .master = m_masterCom,
                                                  .adopt = m_hPort,
                                                  .setNotify = true,
                                                  .notify = link->GetNotifyWnd(),
                                                  .caller = "CSetupSatel::StartVT3Communication"});
    if (!device) return 0;
    // From here on VT3Device finds the device, and m_hPort is a borrowed handle that replaces the
    // one held before.
    m_bVT3Started = true;
    m_hPort = device->GetPortHandle();
    return 1;
}

void CSetupSatel::StopVT3Communication(int keepPort) {
    // The device is looked up again: the host may have deleted it since the start.
    CPeripheryDevice* device = VT3Device();
    if (!keepPort && device) device->ClosePort();
    // Cleared only after the lookup above, because VT3Device returns null once the flag is false
    // and the port would then stay open with keepPort 0. The handle is just forgotten here;
    // closing it is up to the device.
    m_bVT3Started = false;
    m_hPort = INVALID_HANDLE_VALUE;
}
