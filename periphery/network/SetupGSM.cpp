// CSetupGSM: the receiver's GSM modem run by the receiver firmware (see SetupGSM.h).
#include "periphery/network/SetupGSM.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/link/VeskCommands.h"
#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/NetworkInput.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using periphery_network::CheckText;
using periphery_network::FormatCommand;
using periphery_network::TextRule;
namespace plat = qiv_platform;
namespace vesk = periphery::vesk;

namespace {

// Receiver commands of the modem branch. Formats carry each percent sign of the line doubled; the
// texts marked "as is" go out exactly as written.
const char kModemPin[] = "%%%%set,/par/modem/%s/pin,\"%S\"\n";
// FormatCommand turns the four percent signs into two, %s takes the narrow port letter and %S the
// wide text. Port c and number 123 give "%%set,/par/modem/c/dial,123" and a line feed.
const char kModemDial[] = "%%%%set,/par/modem/%s/dial,%S\n";
const char kModemMode[] = "%%%%set,/par/modem/%s/mode,%S\n";
const char kModemModel[] = "%%%%set,/par/modem/%s/model,%s\n";
const char kModemState[] = "%%%%print,/par/modem/%s/state\n";
const char kModemError[] = "%%%%print,/par/modem/%s/err\n";
const char kPppModemSatel[] = "%%%%set,/par/ppp/modem,satel\n";
// Already holds the two percent signs of the line, so it must not pass through FormatCommand,
// which would leave only one.
const char kPppModemArwest[] = "%%set,/par/ppp/modem,arwest\n";  // as is
const char kPppModemQiv[] = "%%set,/par/ppp/modem,qiv\n";        // as is
const char kModelSatel[] = "satel";
const char kModelArwest[] = "arwest";
const char kModelQiv[] = "qiv";

// The eRcvArwest unit, through the daisy chain: its command mode, RF switch to GSM, store, leave.
const char kUnitEscape[] = "++++";
const char kUnitSwitchToGsm[] = "LINK RFSW 1\n";
const char kUnitSave[] = "SAVE\n";
const char kUnitDataMode[] = "DATAMODE\n";
constexpr unsigned long kUnitRate = 38400;
constexpr std::uint32_t kUnitGuardMs = 1200;

const char kMaster[] = "master";
const char kStateOff[] = "off";
const char kStateErr[] = "err";
// The state words in the order they are looked for: a word that holds another comes first.
const char* const kStateWords[] = {"off", "registration", "detected", "detect", "ready",
                                   "dialling", "discon", "connect", "err"};

// Ten polls with 500 ms after each give the modem about five seconds to report "off", plus the
// time of the exchanges.
constexpr int kStatePolls = 10;
constexpr std::uint32_t kStatePollPauseMs = 500;
constexpr std::uint32_t kNtripOffPauseMs = 1000;
// 'a' is 97, so code 3 gives 99, the letter 'c'.
constexpr int kPortCodeOffset = 96;  // port code 1 is "a"

const char kNoCommandObject[] = "%s: no command object for the receiver language";

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

bool IsPortLetter(char c) { return c >= 'a' && c <= 'd'; }
bool IsPortName(const CStringA& name) { return name.GetLength() == 1 && IsPortLetter(name[0]); }

const unsigned short* W(const CStringW& s) { return s.GetString(); }

/// The reply, after its line ends, starts as a refusal: a Vesk "ER" frame, or a Novatel receiver's
/// "<ERROR" for a line it does not know.
bool Refused(const CStringA& reply) {
    // Judges only the first line that is not empty; an "ER" in a later line does not count as a
    // refusal here.
    const std::vector<std::string> lines = periphery_network::ReplyLines(reply.Buffer());
    if (lines.empty()) return false;
    return lines.front().rfind("ER", 0) == 0 || lines.front().rfind("<ERROR", 0) == 0;
}

}  // namespace

// Searches for each word anywhere in the reply, so the order of kStateWords decides:
// "disconnected" yields "discon" and never reaches "connect". The result points to a constant
// word, not into the reply, and is null for a null or unrecognised reply.
const char* ModemStateWord(const char* reply) {
    if (!reply) return nullptr;
    for (const char* word : kStateWords)
        if (std::strstr(reply, word)) return word;
    return nullptr;
}

CSetupGSM::CSetupGSM(EReceiverLanguage lang, const CommSettings& master, RadioParameters* radio, void* port,
                     HWND notify)
    : CSetupDevice(lang, notify), m_hPort(static_cast<HANDLE>(port)), m_masterCom(master), m_pRadio(radio) {
    // The command object owns the port only when the host handed none in and this class has to
    // open one itself.
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(m_hPort == INVALID_HANDLE_VALUE);
    if (radio) {
        // Only port codes 1-4 name a receiver port; any other leaves the letter empty, and every
        // operation that needs it then fails before any traffic.
        if (radio->Port >= qiv_df::PortA && radio->Port <= qiv_df::PortD)
            m_slavePort = CStringA(static_cast<char>(radio->Port + kPortCodeOffset));
        m_phoneNumber = radio->PhoneNumber;
        m_pin = radio->Pin;
        m_slaveBaud = radio->BaudRate;
    } else {
        // Without radio parameters the modem is taken to be on port c. Such an object can query
        // the modem's state, but SetFirmwareMode fails because it needs m_pRadio.
        m_slavePort = "c";
    }
    if (m_pCommonFunc) m_pCommonFunc->SetReplyTerminator(13);
}

// A port opened by an operation that later failed stays in m_hPort and is dealt with here. Copies
// that share a handle skip the call because CopyFrom marked it as borrowed.
CSetupGSM::~CSetupGSM() {
    if (m_pCommonFunc && !m_bBorrowedPort) m_pCommonFunc->ClosePort(m_hPort);
}

CSetupGSM::CSetupGSM(const CSetupGSM& o) : CSetupDevice(o), m_hPort(INVALID_HANDLE_VALUE), m_pRadio(nullptr) {
    CopyFrom(o);
}

// The self-assignment test has to come first, as the port would otherwise be closed and then
// copied onto itself. The current port is closed before CopyFrom overwrites the only handle to it.
CSetupGSM& CSetupGSM::operator=(const CSetupGSM& o) {
    if (this == &o) return *this;
    if (m_pCommonFunc && !m_bBorrowedPort) m_pCommonFunc->ClosePort(m_hPort);
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

// Expects m_pCommonFunc to be in place already, so both callers run the base class's copy first.
// The radio parameters are shared by pointer and must outlive both objects.
void CSetupGSM::CopyFrom(const CSetupGSM& o) {
    // A port the original opened stays the original's: the copy opens its own when it needs one.
    // A port the host handed in is used by both and closed or restored by neither copy.
    const bool originalOpenedIt = o.m_pCommonFunc && o.m_pCommonFunc->OwnsPort() && !o.m_bBorrowedPort;
    m_hPort = originalOpenedIt ? INVALID_HANDLE_VALUE : o.m_hPort;
    // Any handle taken over counts as borrowed, including one that was itself borrowed, so a copy
    // of a copy does not close it either.
    m_bBorrowedPort = m_hPort != INVALID_HANDLE_VALUE;
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(m_hPort == INVALID_HANDLE_VALUE);
    m_slavePort = o.m_slavePort;
    m_masterPort = o.m_masterPort;
    m_phoneNumber = o.m_phoneNumber;
    m_pin = o.m_pin;
    m_modemMode = o.m_modemMode;
    m_masterCom = o.m_masterCom;
    m_pRadio = o.m_pRadio;
    m_receiverType = o.m_receiverType;
    m_slaveBaud = o.m_slaveBaud;
}

// Runs before the port is opened, so a bad value leaves the receiver untouched instead of stopping
// the sequence halfway.
bool CSetupGSM::CheckInputs(const char* caller) {
    if (!IsPortName(m_slavePort)) {
        LOGMESSAGE(1, "%s: the modem's port code names no receiver port 1-4; nothing is sent", caller);
        return false;
    }
    // Only what the dial sequence will send is checked.
    if (!m_pRadio || m_pRadio->ModeFlag == 0) return true;
    // An empty number is allowed because DialupFirmware then skips the dial command.
    if (!CheckText(caller, "the number to dial", m_phoneNumber, TextRule::DialString, true)) return false;
    if (!CheckText(caller, "the PIN", m_pin, TextRule::Pin, true)) return false;
    // An empty PIN means the one from the settings will be sent, so that one has to pass the same
    // rule; here empty is not allowed.
    if (m_pin.IsEmpty()) {
        const std::string fallback = plat::GetSetting(kDefaultPinSetting, kDefaultPinValue);
        if (!periphery_network::AcceptsText(CStringW::FromUtf8(fallback), TextRule::Pin, false)) {
            LOGMESSAGE(1, "%s: the setting '%s' is no PIN of 4 to 8 digits; nothing is sent", caller, kDefaultPinSetting);
            return false;
        }
    }
    return true;
}

// Common path of the modem commands. A refusal counts as failure only when replyRequired is set;
// without it, an "ER" reply still returns true, which suits commands such as "off" whose outcome
// does not decide the sequence.
bool CSetupGSM::Exchange(const CStringA& command, const char* caller, bool replyRequired) {
    CStringA text(command), reply;
    if (!m_pCommonFunc->SendReceive(m_hPort, text, reply, caller, replyRequired, true)) return false;
    if (replyRequired && Refused(reply)) {
        LOGMESSAGE(1, "%s: the receiver refused the command", caller);
        return false;
    }
    return true;
}

// Runs the whole setup in a fixed order: check the inputs, prepare the port, test the receiver,
// learn the controller's port, switch the power on, then set the modem up. The first failing step
// ends it with 0, and steps already done are not undone.
int CSetupGSM::SetGSMCode() {
    static const char kCaller[] = "CSetupGSM::SetGSMCode";
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, kNoCommandObject, kCaller);
        return 0;
    }
    if (!CheckInputs(kCaller)) return 0;
    // Opens a port only when there is none; a port handed in, or left from an earlier call, is set
    // up again with the same settings.
    if (m_hPort == INVALID_HANDLE_VALUE) {
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
    } else if (!m_pCommonFunc->InitOpenPort(m_hPort, &m_masterCom)) {
        LOGMESSAGE(1, "CSetupGSM::SetGSMCode: InitOpenPort failed");
        return 0;
    }
    if (m_hPort == INVALID_HANDLE_VALUE) return 0;
    if (!m_pCommonFunc->TestReceiver(m_hPort)) {
        LOGMESSAGE(1, "CSetupGSM::SetGSMCode: TestReceiver failed");
        m_pCommonFunc->ShowWarning(19627);
        return 0;
    }
    // Fills m_masterPort, which SwitchUnitToGsm later needs to open the daisy chain.
    if (!m_pCommonFunc->GetMasterPort(m_hPort, m_masterPort)) {
        LOGMESSAGE(1, "CSetupGSM::SetGSMCode: GetMasterPort failed");
        return 0;
    }
    // A count of 1 sets only the first power output; as its flag is on, the slots are powered on
    // too.
    if (!m_pCommonFunc->SetPowerState(m_hPort, 1, true, false, false)) {
        LOGMESSAGE(1, "CSetupGSM::SetGSMCode: SetPowerOnSlots failed");
        return 0;
    }
    if (!SetFirmwareMode()) {
        LOGMESSAGE(1, "CSetupGSM::SetGSMCode: SetFirmwareMode failed");
        return 0;
    }
    SetDisplayText(Xlate(CStringW("Modem Set Successfully")));
    CDaisyMode::SetSilentBTReconnection();
    return 1;
}

// Brings the modem to rest first, then either leaves it off or sets the port's rate and dials. The
// port is already open when SetGSMCode calls this, so GetConditionModem goes straight to the
// modem.
int CSetupGSM::SetFirmwareMode() {
    CStringW scratch;
    // Called for its effect, switching the modem off and waiting for that. The state it reports is
    // dropped, so a modem that has not reached "off" in time does not stop the setup.
    if (!GetConditionModem(scratch, m_slavePort[0])) {
        LOGMESSAGE(1, "CSetupGSM::SetFirmwareMode: GetConditionModem failed");
        return 0;
    }
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupGSM::SetFirmwareMode: 'm_pRadio' is failed");
        return 0;
    }
    // ModeFlag 0 asks for the modem to be off: the result is 1 whatever the hang-up returns.
    if (m_pRadio->ModeFlag == 0) {
        HangupFirmware();
        return 1;
    }
    if (!ChangePortParam(m_slavePort[0], m_slaveBaud)) {
        LOGMESSAGE(1, "CSetupGSM::SetFirmwareMode: ChangePortParam failed");
        return 0;
    }
    HangupFirmware();
    if (!DialupFirmware()) {
        LOGMESSAGE(1, "CSetupGSM::SetFirmwareMode: DialupFirmware failed");
        return 0;
    }
    return 1;
}

// The reply is required here, so dialling does not start when the receiver refuses the rate.
int CSetupGSM::ChangePortParam(char port, unsigned long baud) {
    const char name[2] = {port, 0};
    return Exchange(FormatCommand(vesk::kSetRateFormat, name, static_cast<int>(baud)), "CSetupGSM::ChangePortParam", true)
               ? 1
               : 0;
}

int CSetupGSM::HangupFirmware() {
    return Exchange(FormatCommand(vesk::kModemOffFormat, m_slavePort.GetString()), "CSetupGSM::HangupFirmware", false) ? 1 : 0;
}

// Sends the PIN, the number, the settings of the receiver type and last the modem mode. Replies to
// the PIN and the number are not required, so a refusal of either goes unnoticed here, while the
// type's settings and the mode must be accepted.
int CSetupGSM::DialupFirmware() {
    static const char kCaller[] = "CSetupGSM::DialupFirmware";
    const char* port = m_slavePort.GetString();

    CStringW pin = m_pin;
    if (pin.IsEmpty()) {
        // Checked before any traffic (CheckInputs); never logged.
        pin = CStringW::FromUtf8(plat::GetSetting(kDefaultPinSetting, kDefaultPinValue));
        LOGMESSAGE(1, "CSetupGSM::DialupFirmware: no PIN given; the default PIN (setting '%s') is sent", kDefaultPinSetting);
    }
    if (!Exchange(FormatCommand(kModemPin, port, W(pin)), kCaller, false)) return 0;

    // With no number both the dial command and the change to "master" are skipped, and the last
    // command sends whatever m_modemMode already holds.
    if (!m_phoneNumber.IsEmpty()) {
        SetDisplayText(Xlate(CStringW("Dialing Number")) + CStringW(" ") + m_phoneNumber);
        m_modemMode = kMaster;
        if (!Exchange(FormatCommand(kModemDial, port, W(m_phoneNumber)), kCaller, false)) return 0;
    }

    // For any type but the default, the NTRIP client is switched off and given a second before the
    // modem is hung up again, ahead of the PPP settings.
    if (m_receiverType != eRcvDefault) {
        if (!Exchange(vesk::kNtripOff, kCaller, false)) return 0;
        plat::Sleep(kNtripOffPauseMs);
        HangupFirmware();
    }

    // In each case the || chain stops at the first failure, so the model is set only after the PPP
    // modem was accepted.
    switch (m_receiverType) {
        case eRcvSatel:
            if (!Exchange(FormatCommand(kPppModemSatel), kCaller, true) ||
                !Exchange(FormatCommand(kModemModel, port, kModelSatel), kCaller, true))
                return 0;
            break;
        case eRcvArwest:
            // The unit itself is switched to GSM first; if that fails, the receiver's PPP and
            // model settings stay as they were.
            if (!SwitchUnitToGsm() || !Exchange(kPppModemArwest, kCaller, true) ||
                !Exchange(FormatCommand(kModemModel, port, kModelArwest), kCaller, true))
                return 0;
            break;
        case eRcvQiv:
            if (!Exchange(kPppModemQiv, kCaller, true) || !Exchange(FormatCommand(kModemModel, port, kModelQiv), kCaller, true))
                return 0;
            break;
        default:
            break;
    }

    // The mode goes last, once the PIN, number and model are set, and its reply decides the result
    // of the whole method.
    return Exchange(FormatCommand(kModemMode, port, W(m_modemMode)), kCaller, true) ? 1 : 0;
}

// Reaches the unit through a daisy chain from the controller's port to the modem's port, so
// m_masterPort must have been filled by GetMasterPort beforehand.
int CSetupGSM::SwitchUnitToGsm() {
    static const char kCaller[] = "CSetupGSM::DialupFirmware";
    std::unique_ptr<CDaisyMode> daisy(CDaisyMode::CreateNew(GetLanguage(), m_hPort, 1));
    if (!daisy) {
        LOGMESSAGE(1, "CSetupGSM::HangupFirmware: 'm_pDaisyMode' is failed");
        return 0;
    }
    m_pCommonFunc->SetReplyTerminator(13);
    if (!daisy->OpenDaisyMode(m_masterPort, 1, m_slavePort, kUnitRate, 0)) {
        LOGMESSAGE(1, "CSetupGSM::HangupFirmware: OpenDaisyMode failed");
        // The guard below does not exist yet at this point, so a failed opening has to close the
        // chain itself.
        daisy->CloseDaisyMode(1, 0);
        return 0;
    }
    // The chain is closed on every way out, a failed step included, before the controller goes.
    struct CloseChain {
        CDaisyMode& daisy;
        // Locals are destroyed in reverse order, so this runs while the object held by the
        // unique_ptr still exists.
        ~CloseChain() { daisy.CloseDaisyMode(1, 0); }
    } close{*daisy};

    // The escape stands alone on the line, with 1200 ms of silence before it and again after it,
    // so that it is not run together with other data.
    plat::Sleep(kUnitGuardMs);
    if (!Exchange(kUnitEscape, kCaller, false)) return 0;
    plat::Sleep(kUnitGuardMs);
    // The switch is stored before the unit returns to data mode. A failed exchange ends the loop,
    // and the guard still closes the chain.
    for (const char* command : {kUnitSwitchToGsm, kUnitSave, kUnitDataMode})
        if (!Exchange(command, kCaller, false)) return 0;
    return 1;
}

// Not a pure query: it switches the modem off and then polls its state. The port argument is used
// only while no port is open; after that m_slavePort decides and the argument is ignored.
int CSetupGSM::GetConditionModem(CStringW& state, char port) {
    static const char kCaller[] = "CSetupGSM::GetConditionModem";
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, kNoCommandObject, kCaller);
        state.Empty();
        return 0;
    }
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (!IsPortLetter(port)) {
            LOGMESSAGE(1, "CSetupGSM::GetConditionModem: the modem port is no receiver port a-d; nothing is sent");
            state.Empty();
            return 0;
        }
        // Replaces the letter taken from the radio parameters, so later operations of this object
        // address the same modem.
        m_slavePort = CStringA(port);
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
        if (m_hPort == INVALID_HANDLE_VALUE) {
            LOGMESSAGE(1, "CSetupGSM::GetConditionModem: InitPort failed");
            state.Empty();
            return 0;
        }
        if (!m_pCommonFunc->TestReceiver(m_hPort)) {
            LOGMESSAGE(1, "CSetupGSM::GetConditionModem: TestReceiver failed");
            m_pCommonFunc->ShowWarning(19627);
            state.Empty();
            return 0;
        }
        if (!m_pCommonFunc->SetPowerState(m_hPort, 1, true, false, false)) {
            LOGMESSAGE(1, "CSetupGSM::GetConditionModem: SetPowerOnSlots failed");
            state.Empty();
            return 0;
        }
    }
    // Needed for a port that was already open, where the block above was skipped and the letter
    // may be empty because of an unknown port code.
    if (!IsPortName(m_slavePort)) {
        LOGMESSAGE(1, "CSetupGSM::GetConditionModem: the modem port is no receiver port a-d; nothing is sent");
        state.Empty();
        return 0;
    }
    const char* modem = m_slavePort.GetString();
    if (!Exchange(FormatCommand(vesk::kModemOffFormat, modem), kCaller, false)) return 0;
    // Ends at "off" or after ten polls. "err" does not end it: the error is printed and polling
    // goes on, as the modem may still reach "off".
    for (int poll = 0; poll < kStatePolls; ++poll) {
        CStringA command = FormatCommand(kModemState, modem), reply;
        if (!m_pCommonFunc->SendReceive(m_hPort, command, reply, kCaller, false, true)) return 0;
        // An unrecognised or empty reply leaves the last known state in place instead of clearing
        // it.
        if (const char* word = ModemStateWord(reply)) state = CStringW(word);
        if (state == CStringW(kStateErr)) {
            // Not interpreted: with traffic logging on, its reply lands in the log.
            if (!Exchange(FormatCommand(kModemError, modem), kCaller, false)) return 0;
        }
        // Tested before the pause, so a modem that is already off costs no extra half second.
        if (state == CStringW(kStateOff)) break;
        plat::Sleep(kStatePollPauseMs);
    }
    // Also reached when the polls run out, so 1 means that the exchange worked, not that the modem
    // is off; a caller who needs that must look at state.
    return 1;
}
