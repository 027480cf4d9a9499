// The RPC radio's jobs and single steps: command-mode entry, parameter frames, store, data mode.
#include "periphery/radio/SetupRPC.h"

#include <string_view>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/radio/RadioChain.h"
#include "periphery/radio/RadioLink.h"
#include "periphery/radio/RadioReplies.h"
#include "platform/Clock.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
namespace radio = periphery::radio;
using CStringW = qiv_text::CQivStringT<unsigned short>;

namespace {

// ---- the radio's frames -------------------------------------------------------------------------

constexpr std::uint8_t kFrameStart = 0x01;
/// Takes the radio from data mode toward command mode; no line end.
const char kEscape[] = "+++";
// Counts the three plus signs without the closing zero of the string.
constexpr int kEscapeLength = 3;
/// Command codes.
constexpr std::uint8_t kCodeProbe = 0x04;    // command-mode probe, no argument
constexpr std::uint8_t kCodeChannel = 0x03;  // channel, argument the channel number
// Its argument is the radio's code from ConvSensitivity, not the host's index.
constexpr std::uint8_t kCodeSensitivity = 0x29;
constexpr std::uint8_t kCodeStore = 0x1E;     // store the parameters; the radio needs 5 s
constexpr std::uint8_t kCodeDataMode = 0x1D;  // back to data mode, argument 0
/// The frames without a zero byte, as SendRPCCmd takes them (ended by 0).
const std::uint8_t kProbeFrame[] = {kFrameStart, kCodeProbe, 0xFB, 0};
// The third byte is the checksum worked out by hand: 0xFF - 0x1E = 0xE1, as 0xFF - 0x04 = 0xFB in
// the probe. Change it together with the code.
const std::uint8_t kStoreFrame[] = {kFrameStart, kCodeStore, 0xE1, 0};
/// Reply byte 2 of the channel and sensitivity frames.
constexpr std::uint8_t kStatusInvalid = 1;
constexpr std::uint8_t kStatusNotSet = 2;
/// What SetRPCParam gives for a failure.
constexpr std::uint8_t kFailedValue = 0xFF;

// ---- host texts ---------------------------------------------------------------------------------

const char kOpeningDaisyChain[] = "Opening Daisy Chain";
const char kSendingRadioCommand[] = "Sending Radio Command";
const char16_t kSuccess[] = u"Radio Setup Successfully!";
const char16_t kSuccessCaption[] = u"Message";

// ---- waits and sizes ----------------------------------------------------------------------------

constexpr std::uint32_t kEscapeWaitMs = 2000;
constexpr std::uint32_t kStoreWaitMs = 5000;
constexpr int kCommandModeAttempts = 3;
constexpr int kEscapeRepeats = 2;
constexpr int kReplySize = 259;
constexpr int kParamReplySize = 8;  // up to 7 reply bytes
// Upper bound of the search for the closing 0 in SendRPCCmd.
constexpr int kMaxListFrame = 64;
constexpr int kReplyFrameLength = 4;

constexpr int kWarnInvalidChannel = 19602;
constexpr int kWarnChannelNotSet = 19603;
constexpr int kWarnFailedPort = 19606;
constexpr int kWarnNoModem = 19624;
constexpr int kWarnInvalidSensitivity = 19626;
constexpr int kWarnBadParameter = 19629;
constexpr int kWarnChecksum = 19630;

// The reply frame as log text: its four bytes, escaped (they hold zeros and control bytes).
std::string FrameText(const unsigned char* reply) {
    // The explicit length matters: taken as a C string, the text would end at the first zero byte.
    return plat::EscapeBytes(std::string_view(reinterpret_cast<const char*>(reply), kReplyFrameLength));
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

CSetupRPC::CSetupRPC(EReceiverLanguage language, const CommSettings& master, int channel, int sensitivity,
                     CommSettings slave, HANDLE port, HWND notifyWnd)
    : CSetupDevice(language, notifyWnd),
      m_hPort(port),
      m_slaveBaud(slave.BaudRate),
      m_channel(static_cast<std::uint8_t>(channel & 0xFF)),
      m_sensitivity(ConvSensitivity(sensitivity)),
      m_masterCom(master),
      m_slaveCom(slave) {
    if (CCommonFunc* link = GetCommonFunc()) {
        // Without a port from the host, the one opened later belongs to this object, and Release
        // may close it. The null test around this covers a language that has no command object.
        link->SetOwnsPort(port == INVALID_HANDLE_VALUE);
        // The receiver's own name of the port, in either language; a code that names no port of
        // the language is refused when the chain opens.
        if (IsReceiverPortCode(language, slave.ComPort)) link->ConvertPorts(slave.ComPort, m_slavePort);
    }
}

CSetupRPC::CSetupRPC(EReceiverLanguage language, const CommSettings& master, const CommSettings& slave)
    : CSetupDevice(language, nullptr), m_slaveBaud(slave.BaudRate), m_masterCom(master), m_slaveCom(slave) {
    if (CCommonFunc* link = GetCommonFunc()) {
        // With a code that names no port of this language, m_slavePort stays empty.
        if (IsReceiverPortCode(language, slave.ComPort)) link->ConvertPorts(slave.ComPort, m_slavePort);
    }
}

CSetupRPC::~CSetupRPC() { Release(); }

// The base copy comes first because CopyFrom asks the new command object who owns the port.
CSetupRPC::CSetupRPC(const CSetupRPC& o) : CSetupDevice(o) { CopyFrom(o); }

CSetupRPC& CSetupRPC::operator=(const CSetupRPC& o) {
    // Release would otherwise close this object's own port and delete its chain before they could
    // be copied.
    if (this == &o) return *this;
    // Has to run before the base assignment: it closes the old port under the old ownership, which
    // the next two calls replace.
    Release();
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

void CSetupRPC::CopyFrom(const CSetupRPC& o) {
    // The copy's command object has the original's settings: it owns a port exactly when the
    // original does, and an owned port stays the original's alone.
    CCommonFunc* link = GetCommonFunc();
    // Two cases: a host's port is shared with the copy, while an owned port, or a missing command
    // object, leaves the copy without a handle.
    m_hPort = link && !link->OwnsPort() ? o.m_hPort : INVALID_HANDLE_VALUE;
    // A copy without a handle will have to open its own port, so it must own it, even if the
    // original was set not to.
    if (link && m_hPort == INVALID_HANDLE_VALUE) link->SetOwnsPort(true);
    m_bUseDaisy = o.m_bUseDaisy;
    m_masterPort = o.m_masterPort;
    m_slavePort = o.m_slavePort;
    m_slaveBaud = o.m_slaveBaud;
    m_channel = o.m_channel;
    m_sensitivity = o.m_sensitivity;
    m_masterCom = o.m_masterCom;
    m_slaveCom = o.m_slaveCom;
    // The chain object is deleted by Release, so sharing the pointer would delete it twice.
    m_pDaisyMode = nullptr;
    m_bDaisyClosed = 0;
    m_handshaking = o.m_handshaking;
}

void CSetupRPC::Release() {
    // Null when no chain was made, which delete accepts. The chain goes before the port it works
    // on.
    delete m_pDaisyMode;
    m_pDaisyMode = nullptr;
    // Whether the port is really closed depends on the ownership set with SetOwnsPort, not on a
    // test here.
    if (GetCommonFunc()) GetCommonFunc()->ClosePort(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

// Callers add code and argument themselves and pass the low 8 bits: for code 0x03 and argument 5
// the sum is 0x08 and the result 0xF7.
std::uint8_t CSetupRPC::CalcCheckSum(std::uint8_t sum) { return radio::RpcChecksum(sum); }

std::uint8_t CSetupRPC::ConvSensitivity(int index) {
    switch (index) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 0;
        // Covers index 3 as well as values out of range, so no index is refused.
        default: return 3;
    }
}

bool CSetupRPC::VerifyModemResponse(const unsigned char* reply) { return radio::RpcReplyNotEmpty(reply); }

// ---- frames -------------------------------------------------------------------------------------

bool CSetupRPC::SendFrame(const std::uint8_t* frame, int length) {
    // Replies are judged by fixed byte positions, so leftovers of an earlier answer would shift
    // the next one and be misread.
    radio::DiscardInput(m_hPort);
    // The command object is used without a test; the public methods check it before they get here.
    return GetCommonFunc()->SendCmd(m_hPort, reinterpret_cast<const char*>(frame), length);
}

bool CSetupRPC::SendRPCCmd(const std::uint8_t* list) {
    int length = 0;
    while (length < kMaxListFrame && list[length] != 0) ++length;
    return SendFrame(list, length);
}

// ---- link preparation ---------------------------------------------------------------------------

int CSetupRPC::PrepareModemConnection(int daisy) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::PrepareModemConnection: no command object for this receiver language");
        return 0;
    }
    // CloseDaisy tests both of these members, so they are set before anything can fail. Clearing
    // the second one lets a chain opened again be closed again.
    m_bUseDaisy = daisy;
    m_bDaisyClosed = 0;
    const radio::RadioChainRequest request{
        .caller = "CSetupRPC::PrepareModemConnection",
        .createFailure = "CSetupRPC::SetRPCCode: 'm_pDaisyMode' is failed",
        .openFailure = "CSetupRPC::SetRPCCode: OpenDaisyMode failed",
        .useDaisy = m_bUseDaisy != 0,
        .modemOff = false,
        .master = m_masterCom,
        .slaveCode = m_slaveCom.ComPort,
        .slavePort = m_slavePort,
        .slaveBaud = m_slaveBaud,
        .handshaking = m_handshaking,
        .announceOpening = [this] { SetDisplayText(Xlate(CStringW(kOpeningDaisyChain))); },
    };
    // The handle, the chain object and the controller port name are handed over to be filled in;
    // this call is the one place where m_pDaisyMode gets an object.
    switch (radio::PrepareRadioChain(*link, request, {m_hPort, m_pDaisyMode, m_masterPort})) {
    case radio::RadioChainResult::Ready:
        return 1;
    case radio::RadioChainResult::OpenFailed:
        // The open may have got part of the way, so the chain is closed here. The Failed case
        // closes nothing.
        CloseDaisy();
        return 0;
    case radio::RadioChainResult::Failed:
        break;
    }
    return 0;
}

void CSetupRPC::CloseDaisy() {
    // Returning quietly makes repeated calls harmless, such as the host's own call after a failed
    // SetCommandMode has already closed the chain.
    if (!m_bUseDaisy || m_bDaisyClosed || !m_pDaisyMode) return;
    // The chain object gets the current handle first, so that closing goes over the port in use
    // now.
    m_pDaisyMode->SetPortHandle(m_hPort);
    m_pDaisyMode->CloseDaisyMode(1, 0);
    m_bDaisyClosed = 1;
}

// ---- the whole job ------------------------------------------------------------------------------

int CSetupRPC::SetRPCCode(int daisy) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCCode: no command object for this receiver language");
        return 0;
    }
    // Carriage return ends a reply while the chain is opened. It is cleared again before the
    // radio's binary replies, where 13 can be an ordinary value or checksum byte.
    link->SetReplyTerminator(13);
    // No CloseDaisy on this failure: PrepareModemConnection has already closed a chain that did
    // not open.
    if (!PrepareModemConnection(daisy)) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCCode: PrepareModemConnection failed");
        return 0;
    }
    link->ClearReplyTerminator();
    if (!ToCmdMode()) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCCode: ToCmdMode failed");
        CloseDaisy();
        return 0;
    }
    if (!RPCSettings()) {
        CloseDaisy();
        LOGMESSAGE(1, "CSetupRPC::SetRPCCode: RPCSettings failed");
        return 0;
    }
    // Closed before the message appears, so the chain does not stay open while the user reads it.
    CloseDaisy();
    MessagePopup(link->GetNotifyWnd(), CStringW(kSuccess), CStringW(kSuccessCaption), MP_INFORMATION_TOPMOST);
    return 1;
}

bool CSetupRPC::ToCmdMode() {
    CCommonFunc* link = GetCommonFunc();
    // Keeps the reply terminator off for this whole function, also when the host calls
    // SetCommandMode without going through SetRPCCode.
    radio::ScopedTerminatorOff binary(*link);
    SetDisplayText(Xlate(CStringW(kSendingRadioCommand)));
    // A failed probe, a missing reply or a bad checksum uses up one attempt. Three of them take at
    // least 6 s, as each waits 2 s after the escape.
    for (int attempt = 0; attempt < kCommandModeAttempts; ++attempt) {
        plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        // A port that cannot send the escape ends the job at once, without a retry and without the
        // warning below.
        if (!link->SendCmd(m_hPort, kEscape, kEscapeLength)) {
            LOGMESSAGE(1, "CSetupRPC::ToCmdMode: SendCmd failed");
            return false;
        }
        plat::Sleep(kEscapeWaitMs);
        // Drops whatever the radio said to the escape, so the next bytes read belong to the probe.
        plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        if (!SendRPCCmd(kProbeFrame)) {
            LOGMESSAGE(1, "CSetupRPC::ToCmdMode: SendRPCCmd failed");
            continue;
        }
        // Zeroed for each attempt, so bytes that did not arrive read as 0 and a first byte of 0
        // counts as no reply.
        unsigned char reply[kReplySize] = {};
        if (!link->ReceiveCmd(m_hPort, reinterpret_cast<char*>(reply), kReplySize) || reply[0] == 0) {
            LOGMESSAGE(1, "CSetupRPC::ToCmdMode: ReceiveCmd failed");
            continue;
        }
        // With the reply 01 04 00 FB the middle bytes sum to 0x04 and 0xFF - 0x04 = 0xFB, so the
        // radio is in command mode.
        if (radio::RpcReplyChecksumOk(reply)) return true;
        LOGMESSAGE(1, "CSetupRPC::ToCmdMode: 'chResp = %s' is failed", FrameText(reply).c_str());
    }
    link->ShowWarning(kWarnFailedPort);
    return false;
}

int CSetupRPC::OnSetParam() {
    CCommonFunc* link = GetCommonFunc();
    radio::ScopedTerminatorOff binary(*link);
    // Gives 0 so that a step can log, warn and leave in one return statement. A warning number of
    // 0 means log only, as in the last step.
    auto fail = [link](const char* what, int warning) {
        LOGMESSAGE(1, "%s", what);
        if (warning) link->ShowWarning(warning);
        return 0;
    };
    unsigned char reply[kReplySize];
    auto read = [&] { return link->ReceiveCmd(m_hPort, reinterpret_cast<char*>(reply), kReplySize); };

    // Built for SendFrame because channel 0 is a zero byte. Channel 5 gives 01 03 05 F7. The cast
    // keeps the sum to 8 bits: for channel 0xFE, 0x101 becomes 0x01 and the checksum 0xFE.
    const std::uint8_t channel[] = {kFrameStart, kCodeChannel, m_channel,
                                    CalcCheckSum(static_cast<std::uint8_t>(kCodeChannel + m_channel))};
    if (!SendFrame(channel, sizeof channel)) return fail("CSetupRPC::OnSetParam 1: SendCmd failed", kWarnNoModem);
    if (!read()) return fail("CSetupRPC::OnSetParam 2: ReceiveCmd failed", kWarnNoModem);
    // Status 1 and 2 stop the job before sensitivity is sent; other values let it go on.
    if (reply[2] == kStatusInvalid) {
        link->ShowWarning(kWarnInvalidChannel);
        return 0;
    }
    if (reply[2] == kStatusNotSet) {
        link->ShowWarning(kWarnChannelNotSet);
        return 0;
    }

    // Code 2 gives 0x29 + 2 = 0x2B and so the frame 01 29 02 D4.
    const std::uint8_t sensitivity[] = {kFrameStart, kCodeSensitivity, m_sensitivity,
                                        CalcCheckSum(static_cast<std::uint8_t>(kCodeSensitivity + m_sensitivity))};
    if (!SendFrame(sensitivity, sizeof sensitivity))
        return fail("CSetupRPC::OnSetParam 3: SendCmd failed", kWarnNoModem);
    if (!read()) return fail("CSetupRPC::OnSetParam 4: ReceiveCmd failed", kWarnNoModem);
    if (reply[2] == kStatusInvalid) {
        link->ShowWarning(kWarnInvalidSensitivity);
        return 0;
    }

    // Sent after both settings were answered, so a refused channel or sensitivity is not stored by
    // this job.
    if (!SendRPCCmd(kStoreFrame)) return fail("CSetupRPC::OnSetParam 5: SendCmd failed", kWarnNoModem);
    plat::Sleep(kStoreWaitMs);
    // It is enough that a reply came; its bytes are not looked at.
    if (!read()) return fail("CSetupRPC::OnSetParam 6: ReceiveCmd failed", kWarnNoModem);

    // The argument is a zero byte, so this cannot be a list for SendRPCCmd. The checksum is 0xFF -
    // 0x1D = 0xE2.
    const std::uint8_t dataMode[] = {kFrameStart, kCodeDataMode, 0x00, CalcCheckSum(kCodeDataMode)};
    // The job ends with this send; no reply is awaited.
    if (!SendFrame(dataMode, sizeof dataMode)) return fail("CSetupRPC::OnSetParam 7: SendCmd failed", 0);
    return 1;
}

// ---- the host dialog's steps --------------------------------------------------------------------

bool CSetupRPC::SetCommandMode() {
    if (!GetCommonFunc()) {
        LOGMESSAGE(1, "CSetupRPC::SetCommandMode: no command object for this receiver language");
        return false;
    }
    if (ToCmdMode()) return true;
    LOGMESSAGE(1, "CSetupRPC::SetCommandMode: ToCmdMode failed");
    // After this a radio behind the receiver is out of reach until PrepareModemConnection has run
    // again.
    CloseDaisy();
    return false;
}

bool CSetupRPC::GetRPCParam(std::uint8_t code, std::uint8_t& value) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::GetRPCParam: no command object for this receiver language");
        return false;
    }
    radio::ScopedTerminatorOff binary(*link);
    // A read carries no argument, so the checksum covers the code alone: code 0x03 gives 01 03 FC.
    const std::uint8_t frame[] = {kFrameStart, code, CalcCheckSum(code)};
    if (!SendFrame(frame, sizeof frame)) {
        LOGMESSAGE(1, "CSetupRPC::GetRPCParam: SendCmd failed");
        link->ShowWarning(kWarnNoModem);
        return false;
    }
    unsigned char reply[kParamReplySize] = {};
    if (!link->ReceiveCmd(m_hPort, reinterpret_cast<char*>(reply), kParamReplySize)) {
        LOGMESSAGE(1, "CSetupRPC::GetRPCParam: ReceiveCmd failed");
        link->ShowWarning(kWarnNoModem);
        return false;
    }
    // An all-zero start of the buffer means nothing useful came. It is tested before the checksum
    // so that the two cases get different warnings.
    if (!VerifyModemResponse(reply)) {
        LOGMESSAGE(1, "CSetupRPC::GetRPCParam: received string is empty");
        link->ShowWarning(kWarnBadParameter);
        return false;
    }
    if (!radio::RpcReplyChecksumOk(reply)) {
        LOGMESSAGE(1, "CSetupRPC::GetRPCParam: CHECK_SUM is failed");
        link->ShowWarning(kWarnChecksum);
        return false;
    }
    // Byte 2 holds the value: 01 03 05 F7 gives 5. Earlier returns leave the caller's variable as
    // it was.
    value = reply[2];
    return true;
}

std::uint8_t CSetupRPC::SetRPCParam(std::uint8_t code, std::uint8_t value) {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCParam: no command object for this receiver language");
        return kFailedValue;
    }
    radio::ScopedTerminatorOff binary(*link);
    // One byte longer than the read frame for the same code: the added value is what makes it a
    // write.
    const std::uint8_t frame[] = {kFrameStart, code, value, CalcCheckSum(static_cast<std::uint8_t>(code + value))};
    if (!SendFrame(frame, sizeof frame)) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCParam: SendRPCCmd is failed");
        link->ShowWarning(kWarnBadParameter);
        return kFailedValue;
    }
    unsigned char reply[kParamReplySize] = {};
    if (!link->ReceiveCmd(m_hPort, reinterpret_cast<char*>(reply), kParamReplySize)) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCParam: ReceiveCmd failed");
        link->ShowWarning(kWarnNoModem);
        return kFailedValue;
    }
    if (!VerifyModemResponse(reply)) {
        LOGMESSAGE(1, "CSetupRPC::SetRPCParam: received string is empty");
        link->ShowWarning(kWarnBadParameter);
        return kFailedValue;
    }
    if (!radio::RpcReplyChecksumOk(reply)) {
        LOGMESSAGE(1, "CRPCModemsDlg::SetRPCParam: CHECK_SUM is failed");
        link->ShowWarning(kWarnChecksum);
        return kFailedValue;
    }
    // Taken from the reply and not from the argument, so the caller can compare it with what was
    // sent.
    return reply[2];
}

bool CSetupRPC::Programming() {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::Programming: no command object for this receiver language");
        return false;
    }
    if (!SendRPCCmd(kStoreFrame)) {
        LOGMESSAGE(1, "CSetupRPC::Programming: SendCmd failed");
        link->ShowWarning(kWarnNoModem);
        return false;
    }
    // Blocks the calling thread for the whole wait. No reply is read; what the radio answers is
    // discarded by the next SendFrame.
    plat::Sleep(kStoreWaitMs);
    return true;
}

bool CSetupRPC::SendEscapeSequence() {
    CCommonFunc* link = GetCommonFunc();
    if (!link) {
        LOGMESSAGE(1, "CSetupRPC::SendEscapeSequence: no command object for this receiver language");
        return false;
    }
    // Takes about 4 s in all. Unlike ToCmdMode it sends no probe, so true says nothing about the
    // mode the radio is in.
    for (int i = 0; i < kEscapeRepeats; ++i) {
        if (!link->SendCmd(m_hPort, kEscape, kEscapeLength)) {
            LOGMESSAGE(1, "CRPCModemsDlg::SendEscapeSequence: SendCmd failed");
            return false;
        }
        plat::Sleep(kEscapeWaitMs);
    }
    // Clears what the radio answered, so the next read starts with an empty queue. A failed send
    // returns before this.
    plat::PurgeComm(m_hPort, plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
    return true;
}
