/*
 * Carries out receiver operations by formatting Vesk command lines, sending them through the
 * inherited SendCmd and SendReceive and checking what comes back. Values are located from the "RE"
 * prefix or from the end of the reply, and the rate and input mode getters also compare the
 * announced character count, because a truncated value can look valid. TestReceiver quiets the
 * line through StopMessaging before it asks anything. No result is kept between calls: each query
 * goes to the receiver again.
 */
#include "periphery/link/VeskCommonFunc.h"

#include <vector>

#include "periphery/link/ReplyText.h"
#include "periphery/link/VeskCommands.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

namespace vesk = periphery::vesk;

constexpr int kStopAttempts = 5;
constexpr int kTestAttempts = 3;
constexpr int kInputModeAttempts = 3;
constexpr std::uint32_t kRetryWaitMs = 2000;

const char* YesNo(bool on) { return on ? vesk::kOutputOn : vesk::kOutputOff; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A receiver answers the test with "RE", its count and the echoed identifier. Text that merely
// holds the identifier, as the command itself coming back from a loopback plug does, is no answer.
bool HoldsTestReply(const CStringA& reply) {
    const int header = vesk::kReplyHeaderLength;
    // The search goes on after a failed match, so an echoed command in front of the real answer
    // does not hide it. In "RE006%TEST%" the identifier is at 5, "RE" at 0 and the count at 2 to
    // 4.
    for (int at = reply.Find(vesk::kTestIdentifier); at >= 0; at = reply.Find(vesk::kTestIdentifier, at + 1)) {
        // With fewer than five characters in front there is no room for a header, and the indexes
        // below would turn negative.
        if (at < header) continue;
        if (reply.Mid(at - header, 2).Compare(vesk::kReplyPrefix) == 0 && IsHexDigit(reply[at - 3]) &&
            IsHexDigit(reply[at - 2]) && IsHexDigit(reply[at - 1]))
            return true;
    }
    return false;
}

}  // namespace

void CVeskCommonFunc::StopMessaging(HANDLE port) {
    for (int i = 0; i < kStopAttempts; ++i) {
        plat::PurgeComm(port, plat::PURGE_TXABORT | plat::PURGE_RXABORT | plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        if (!SendCmd(port, vesk::kStopMessages, static_cast<int>(sizeof vesk::kStopMessages - 1)))
            LOGMESSAGE(1, "CVeskCommonFunc::StopMessaging: 'i = %d' SendCmd failed", i);
        // Only the receive side is purged here, since the command just written may still be on its
        // way out.
        plat::PurgeComm(port, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
        // Reading at most 259 characters leaves the last byte zero, so the text is terminated when
        // it is logged.
        char response[260] = {};
        // A failed or empty read means the line is quiet and ends the loop. A receiver that keeps
        // talking costs all five rounds, with ten seconds of waiting besides the reads.
        if (!ReceiveCmdTimed(port, response, 259) || response[0] == 0) break;
        LOGMESSAGE(1, "CVeskCommonFunc::StopMessaging: 'abResponseBuffer = %s' empty buffer is failed", response);
        plat::Sleep(kRetryWaitMs);
    }
}

bool CVeskCommonFunc::TestReceiver(HANDLE port) {
    StopMessaging(port);
    for (int i = 0; i < kTestAttempts; ++i) {
        CStringA reply;
        // SendReceive only looks for the text "TEST", which an echo of the command also holds;
        // HoldsTestReply then demands the header as well.
        if (SendReceive(port, vesk::kTest, reply, "CVeskCommonFunc::TestReceiver",
                        {.reportNoReply = true, .reply = vesk::kTestReply}) &&
            HoldsTestReply(reply))
            return true;
        // No wait follows the last try, so three failures cost two pauses.
        if (i + 1 < kTestAttempts) plat::Sleep(kRetryWaitMs);
    }
    LOGMESSAGE(1, "CVeskCommonFunc::TestReceiver: get TEST failed");
    return false;
}

bool CVeskCommonFunc::GetMasterPort(HANDLE port, CStringA& name) {
    CStringA reply;
    if (!SendReceive(port, vesk::kPrintCurrentTerm, reply, "CVeskCommonFunc::GetMasterPort",
                     {.reportNoReply = true, .warn = true}))
        return false;
    // Line ends must go first because the port letter is looked for at the very end.
    reply.TrimRight("\r\n");
    // The reply ends with the device path of the current port; only a real port letter is taken, so a
    // garbled reply can never become part of a later command.
    const char* kPath = vesk::kSerialDevicePath;
    const int pathLen = static_cast<int>(sizeof vesk::kSerialDevicePath - 1);
    int len = reply.GetLength();
    char letter = len > 0 ? reply[len - 1] : 0;
    // The length test stands first so that Mid never gets a negative start. For
    // "RE00C%%/dev/ser/b" the length is 17, the nine characters from 7 are the path and the letter
    // is "b".
    if (len < pathLen + 1 || reply.Mid(len - 1 - pathLen, pathLen).Compare(kPath) != 0 || letter < 'a' || letter > 'd') {
        LOGMESSAGE(1, "CVeskCommonFunc::GetMasterPort: no port in reply [%s]", static_cast<const char*>(reply));
        return false;
    }
    name = CStringA(letter, 1);
    return true;
}

bool CVeskCommonFunc::SetPowerState(HANDLE port, int count, bool first, bool second, bool third) {
    CStringA sw;
    bool any;
    // The count decides how many flags are sent, and flags beyond it are ignored, also for the
    // slots. With count 2 and flags false and true the list is "{n,y}" and the slots go on.
    switch (count) {
        case 1:
            sw.Format(vesk::kPowerSwitch1Format, YesNo(first));
            any = first;
            break;
        case 2:
            sw.Format(vesk::kPowerSwitch2Format, YesNo(first), YesNo(second));
            any = first || second;
            break;
        case 3:
            sw.Format(vesk::kPowerSwitch3Format, YesNo(first), YesNo(second), YesNo(third));
            any = first || second || third;
            break;
        default:
            // Any other count sends nothing and still reports success.
            return true;
    }
    const char* caller = "CVeskCommonFunc::SetPowerState";
    CStringA reply;
    // The slots are left alone when the outputs could not be switched.
    if (!SendReceive(port, sw, reply, caller, {.reportNoReply = true, .warn = true})) return false;
    CStringA slots;
    slots.Format(vesk::kPowerSlotsFormat, any ? vesk::kOn : vesk::kOff);
    return SendReceive(port, slots, reply, caller, {.reportNoReply = true, .warn = true});
}

bool CVeskCommonFunc::TurnNtripGsmOff(HANDLE port, const char* modemPort) {
    const char* caller = "CVeskCommonFunc::TurnNtripGsmOff";
    CStringA modem, reply;
    modem.Format(vesk::kModemOffFormat, modemPort ? modemPort : "");
    // Both are sent whatever the first gives; neither reply is required.
    bool ntripOff = SendReceive(port, vesk::kNtripOff, reply, caller, {.delayMs = 200});
    bool modemOff = SendReceive(port, modem, reply, caller, {.delayMs = 200});
    // The results are combined only after both calls; joining the calls themselves with "&&" would
    // skip the modem whenever the first one failed.
    return ntripOff && modemOff;
}

void CVeskCommonFunc::ConvertPorts(int code, CStringA& name) {
    if (code < qiv_df::PortA || code > qiv_df::PortD) {
        qiv_err_log(__FILE__, __LINE__, "CVeskCommonFunc::ConvertPorts: port code out of range");
        LOGMESSAGE(1, "CVeskCommonFunc::ConvertPorts: Unknown VESK port.");
        code = qiv_df::PortC;
    }
    // Codes 1 to 4 become "a" to "d", as 96 + 1 is the character code of "a". A code outside that
    // range has been replaced by port C above, so the name is always set.
    name = CStringA(static_cast<char>(96 + code), 1);
}

bool CVeskCommonFunc::GetPortRate(HANDLE port, const char* portName, unsigned long& rate) {
    CStringA command, reply;
    command.Format(vesk::kPrintRateFormat, portName ? portName : "");
    if (!SendReceive(port, command, reply, "CVeskDaisyMode::GetPortRate", {.reportNoReply = true, .warn = true}))
        return false;
    // Positions are counted from the "RE" found, so stray characters in front of the reply do not
    // shift the value.
    int re = reply.Find(vesk::kReplyPrefix);
    if (re < 0) {
        LOGMESSAGE(1, "CVeskCommonFunc::GetPortRate: no RE in responce:[%s]", static_cast<const char*>(reply));
        ShowWarning(19623);
        return false;
    }
    // "REnnn%%" comes before the value; a reply that does not even hold that, or holds fewer
    // characters than its count announces (a stall cut it), is unreadable.
    const int offset = vesk::kValueOffset;
    // Without this check "RE008%%1152", the start of a reply with 115200, would pass as a rate of
    // 1152.
    const bool cutShort = periphery::VeskReplyCutShort(static_cast<const char*>(reply) + re);
    // From "RE008%%115200" this takes the text at 7, "115200". A reply too short for the offset
    // gives an empty value, which is then logged and refused.
    CStringA value = reply.GetLength() - re >= offset ? reply.Mid(re + offset) : CStringA();
    value.Trim();
    unsigned long parsed = 0;
    if (cutShort || reply.GetLength() - re < offset || !periphery::ParseReplyDecimal(value, parsed) || parsed == 0) {
        LOGMESSAGE(1, "CVeskCommonFunc::GetPortRate:::atol(%s)==0", static_cast<const char*>(value));
        ShowWarning(19623);
        return false;
    }
    rate = parsed;
    return true;
}

bool CVeskCommonFunc::SetPortRate(HANDLE port, const char* portName, unsigned long rate) {
    CStringA command, reply;
    // Port "b" and rate 9600 give "%%set,/par/dev/ser/b/rate,9600". The controller's own line
    // speed is not changed here, so a caller that re-rates the port it talks through must follow
    // by itself.
    command.Format(vesk::kSetRateFormat, portName ? portName : "", static_cast<int>(rate));
    return SendReceive(port, command, reply, "CVeskDaisyMode::SetPortRate", {.reportNoReply = true, .warn = true});
}

bool CVeskCommonFunc::GetPortInputMode(HANDLE port, const char* portName, int& mode) {
    CStringA command, reply;
    command.Format(vesk::kPrintInputModeFormat, portName ? portName : "");
    if (!SendReceive(port, command, reply, "CVeskDaisyMode::GetPortInputMode", {.reportNoReply = true, .warn = true}))
        return false;
    // A reply that holds fewer characters than its count announces was cut short by a stall: what
    // it holds may look like another mode ("cm" for "cmd").
    int re = reply.Find(vesk::kReplyPrefix);
    if (re >= 0 && periphery::VeskReplyCutShort(static_cast<const char*>(reply) + re)) {
        LOGMESSAGE(1, "CVeskCommonFunc::GetPortInputMode: reply cut short:[%s]", static_cast<const char*>(reply));
        ShowWarning(19623);
        return false;
    }
    // The mode is what follows the last percent sign: "RE005%%cmd" leaves "cmd".
    int pct = reply.ReverseFind('%');
    if (pct >= 0) reply = reply.Mid(pct + 1);
    reply.Trim();
    // Modes other than "cmd" are all reported as -1 with a true result, so their names are lost to
    // the caller.
    mode = reply.Compare(vesk::kCommandMode) == 0 ? 0 : -1;
    return true;
}

bool CVeskCommonFunc::SetPortInputMode(HANDLE port, const char* portName, int mode) {
    // Only command mode can be set; a -1 from GetPortInputMode is refused before anything is sent.
    if (mode != 0) return false;
    for (int i = 0; i < kInputModeAttempts; ++i) {
        CStringA command, reply;
        command.Format(vesk::kSetInputModeFormat, portName ? portName : "", vesk::kCommandMode);
        // The required reply carries the identifier "setcmd", so a late answer to some other
        // command does not count as confirmation.
        if (SendReceive(port, command, reply, "CVeskDaisyMode::SetPortInputMode",
                        {.reportNoReply = true, .reply = vesk::kSetInputModeReply}))
            return true;
    }
    // Shown once, after the last try, because the single tries ask for no warning.
    ShowWarning(19627);
    return false;
}
