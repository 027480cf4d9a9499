// The total-station radio's register commands.
#include "periphery/radio/SetupTotalStationSS.h"

#include <cstring>

#include "periphery/radio/RadioLink.h"
#include "periphery/radio/RadioReplies.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"

using qiv_logging::LOGMESSAGE;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;
namespace radio = periphery::radio;

namespace {

// ---- the radio's commands and replies -----------------------------------------------------------

/// Reads register 02, the channel: two hexadecimal digits and "H".
const char kReadChannel[] = "@REG02\r\n";
/// Writes register 02 (the channel, two hexadecimal digits).
const char kWriteChannelFormat[] = "@REG02:%02XH\r\n";
/// Writes register 06 (the frequency group, two hexadecimal digits).
const char kWriteGroupFormat[] = "@REG06:%02XH\r\n";
/// Restarts the radio.
const char kReset[] = "@RST\r\n";
/// The radio's acknowledgement.
const char kAck[] = "P0";

const char16_t kSuccess[] = u"Radio Setup Successfully!";
const char16_t kSuccessCaption[] = u"Message";

// A complete exchange spends 800 ms in these two waits, so the three exchanges of
// SetTotalStationSS block the caller for at least 2.4 s.
constexpr std::uint32_t kExchangeWaitMs = 400;  // before the command and before the read
// Exchange hands this size to ReceiveCmd without knowing the real buffer, so a reply buffer passed
// to it must hold at least this many bytes.
constexpr int kReplySize = 259;
constexpr std::uint8_t kChannelsInGroupZero = 10;

constexpr int kWarnInvalidChannel = 19602;
constexpr int kWarnNotResponding = 19635;

// Null and INVALID_HANDLE_VALUE both count as no port.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

CSetupTotalStationSS::CSetupTotalStationSS(EReceiverLanguage language, const CommSettings& master, std::uint8_t channel,
                                           HANDLE port, HWND notifyWnd)
    : CSetupDevice(language, notifyWnd), m_hPort(port), m_masterCom(master), m_channel(channel) {
    // The command object is marked as owner when no handle was handed in. CopyFrom reads this flag
    // to decide whether a handle may be shared.
    if (CCommonFunc* link = GetCommonFunc()) link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
}

CSetupTotalStationSS::~CSetupTotalStationSS() { Release(); }

CSetupTotalStationSS::CSetupTotalStationSS(const CSetupTotalStationSS& o) : CSetupDevice(o) { CopyFrom(o); }

CSetupTotalStationSS& CSetupTotalStationSS::operator=(const CSetupTotalStationSS& o) {
    // Without this test a self-assignment would release the port and then copy back the cleared
    // handle.
    if (this == &o) return *this;
    // The port is closed first, while the command object still carries the ownership flag that
    // belongs to it.
    Release();
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

void CSetupTotalStationSS::CopyFrom(const CSetupTotalStationSS& o) {
    CCommonFunc* link = GetCommonFunc();
    // The flag is read from this object's own command object, so the base part must be copied
    // before this runs. An owned port stays with the other object, and this one starts without a
    // handle.
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    // With no handle to share, the next Connect opens a port through InitPort, so this object is
    // marked as its owner.
    if (link && m_hPort == INVALID_HANDLE_VALUE) link->SetOwnsPort(true);
    m_masterCom = o.m_masterCom;
    m_channel = o.m_channel;
}

void CSetupTotalStationSS::Release() {
    if (GetCommonFunc()) GetCommonFunc()->ClosePort(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

std::uint8_t CSetupTotalStationSS::FrequencyGroup(std::uint8_t channel) {
    // Channel 10 still gives 0, channel 11 gives 1 and channel 20 gives 10. The range is not
    // checked here: 21 would give 11.
    return channel <= kChannelsInGroupZero ? 0 : static_cast<std::uint8_t>(channel - kChannelsInGroupZero);
}

int CSetupTotalStationSS::Connect() {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupTotalStationSS::Connect: no command object for this receiver language");
        return 0;
    }
    // A handle from the host, or one left by an earlier Connect, is set up again with the master
    // settings instead of opening a second port.
    if (Valid(m_hPort)) {
        if (!link->InitOpenPort(m_hPort, &m_masterCom)) {
            LOGMESSAGE(1, "CSetupTotalStationSS::PrepareModemConnection: InitOpenPort failed");
            return 0;
        }
        return 1;
    }
    // A failed open leaves INVALID_HANDLE_VALUE in the member, so a later Connect tries to open
    // again.
    m_hPort = link->InitPort(&m_masterCom, 0);
    if (m_hPort == INVALID_HANDLE_VALUE) {
        LOGMESSAGE(1, "CSetupTotalStationSS::PrepareModemConnection: InitPort failed");
        return 0;
    }
    return 1;
}

bool CSetupTotalStationSS::Exchange(const char* command, char* reply) {
    CCommonFunc* link = GetCommonFunc();
    // The reply is emptied before anything can fail, so the caller gets a terminated string in
    // each case and the last test can tell that nothing was read.
    reply[0] = 0;
    if (!link) {
        LOGMESSAGE(1, "CSetupTotalStationSS::Exchange: no command object for this receiver language");
        return false;
    }
    plat::Sleep(kExchangeWaitMs);
    // Bytes that arrived during the wait, such as a late answer to the previous command, are
    // dropped here so that they are not taken for the reply to this one.
    radio::DiscardInput(m_hPort);
    if (!link->SendCmd(m_hPort, command, static_cast<int>(std::strlen(command)))) return false;
    plat::Sleep(kExchangeWaitMs);
    return link->ReceiveCmd(m_hPort, reply, kReplySize) && reply[0] != 0;
}

int CSetupTotalStationSS::GetChannel(std::uint8_t& channel) {
    char reply[kReplySize];
    if (!Exchange(kReadChannel, reply)) {
        // Exchange also fails when there is no command object, hence the test before the warning.
        // Once it has succeeded the object exists, and the later warnings use it directly.
        if (GetCommonFunc()) GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return 0;
    }
    if (!radio::TotalStationRegister(reply, channel)) {
        GetCommonFunc()->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    return 1;
}

int CSetupTotalStationSS::SetChannel(std::uint8_t channel) {
    CStringA command;
    // Channel 10 is sent as "@REG02:0AH" followed by CR and LF.
    command.Format(kWriteChannelFormat, static_cast<unsigned>(channel));
    char reply[kReplySize];
    if (!Exchange(command, reply)) {
        if (GetCommonFunc()) GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return 0;
    }
    // The acknowledgement is searched for anywhere in the reply, so other text around it does no
    // harm.
    if (std::strstr(reply, kAck) == nullptr) {
        GetCommonFunc()->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    return 1;
}

int CSetupTotalStationSS::SetFrequencyGroup(std::uint8_t channel) {
    CStringA command;
    // The register takes the group and not the channel: channel 15 becomes group 5 and is sent as
    // "@REG06:05H".
    command.Format(kWriteGroupFormat, static_cast<unsigned>(FrequencyGroup(channel)));
    char reply[kReplySize];
    if (!Exchange(command, reply)) {
        if (GetCommonFunc()) GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return 0;
    }
    if (std::strstr(reply, kAck) == nullptr) {
        GetCommonFunc()->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    return 1;
}

int CSetupTotalStationSS::Reset() {
    char reply[kReplySize];
    // Silence and a reply without the acknowledgement end in the same warning here, unlike in
    // SetChannel, which tells them apart.
    if (!Exchange(kReset, reply) || std::strstr(reply, kAck) == nullptr) {
        if (GetCommonFunc()) GetCommonFunc()->ShowWarning(kWarnNotResponding);
        return 0;
    }
    return 1;
}

// The steps depend on their order: Connect supplies the handle that each Exchange uses, and both
// registers are written before the restart. A failure in the first three steps ends the setup, and
// registers written by then keep their new values.
int CSetupTotalStationSS::SetTotalStationSS() {
    if (!Connect()) return 0;
    if (!SetChannel(m_channel)) return 0;
    if (!SetFrequencyGroup(m_channel)) return 0;
    Reset();
    MessagePopup(GetCommonFunc()->GetNotifyWnd(), CStringW(kSuccess), CStringW(kSuccessCaption),
                 MP_INFORMATION_TOPMOST);
    return 1;
}
