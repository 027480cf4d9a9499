#include "periphery/link/VeskCommonFunc.h"

#include <vector>

#include "periphery/link/ReplyText.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

// Command texts. Formats carry each percent sign of the line doubled.
const char kStopMessages[] = "\r\ndm\r\n";
const char kTest[] = "%TEST%\r\n";
const char kPrintCurrentTerm[] = "%%print,/cur/term\n";
const char kPowerSwitch1[] = "%%%%set,/par/pwr/switch,{%s}\n";
const char kPowerSwitch2[] = "%%%%set,/par/pwr/switch,{%s,%s}\n";
const char kPowerSwitch3[] = "%%%%set,/par/pwr/switch,{%s,%s,%s}\n";
const char kPowerSlots[] = "%%%%set,/par/pwr/slots,%s\n";
const char kNtripOff[] = "%%set,/par/ntrip/mode,off\n";
const char kModemOff[] = "%%%%set,/par/modem/%s/mode,off\n";
const char kPrintRate[] = "%%%%print,/par/dev/ser/%s/rate\n";
const char kSetRate[] = "%%%%set,/par/dev/ser/%s/rate,%d\n";
const char kPrintInputMode[] = "%%%%print,/par/dev/ser/%s/imode\r\n";
const char kSetInputMode[] = "%%setcmd%%set,/par/dev/ser/%s/imode,%s\r\n";
const char kSetInputModeReply[] = "RE008%setcmd%";

constexpr int kStopAttempts = 5;
constexpr int kTestAttempts = 3;
constexpr int kInputModeAttempts = 3;
constexpr std::uint32_t kRetryWaitMs = 2000;

const char* YesNo(bool on) { return on ? "y" : "n"; }

}  // namespace

void CVeskCommonFunc::StopMessaging(HANDLE port) {
    for (int i = 0; i < kStopAttempts; ++i) {
        plat::PurgeComm(port, plat::PURGE_TXABORT | plat::PURGE_RXABORT | plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        if (!SendCmd(port, kStopMessages, static_cast<int>(sizeof kStopMessages - 1)))
            LOGMESSAGE(1, "CVeskCommonFunc::StopMessaging: 'i = %d' SendCmd failed", i);
        plat::PurgeComm(port, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
        char response[260] = {};
        if (!ReceiveCmdTimed(port, response, 259) || response[0] == 0) break;
        LOGMESSAGE(1, "CVeskCommonFunc::StopMessaging: 'abResponseBuffer = %s' empty buffer is failed", response);
        plat::Sleep(kRetryWaitMs);
    }
}

bool CVeskCommonFunc::TestReceiver(HANDLE port) {
    StopMessaging(port);
    for (int i = 0; i < kTestAttempts; ++i) {
        CStringA command(kTest), reply;
        if (SendReceive(port, command, reply, "CVeskCommonFunc::TestReceiver", true, false, "TEST", 0)) return true;
        if (i + 1 < kTestAttempts) plat::Sleep(kRetryWaitMs);
    }
    LOGMESSAGE(1, "CVeskCommonFunc::TestReceiver: get TEST failed");
    return false;
}

bool CVeskCommonFunc::GetMasterPort(HANDLE port, CStringA& name) {
    CStringA command(kPrintCurrentTerm), reply;
    if (!SendReceive(port, command, reply, "CVeskCommonFunc::GetMasterPort", true, true)) return false;
    reply.TrimRight("\r\n");
    // The reply ends with the device path of the current port; only a real port letter is taken, so a
    // garbled reply can never become part of a later command.
    static const char kPath[] = "/dev/ser/";
    const int pathLen = static_cast<int>(sizeof kPath - 1);
    int len = reply.GetLength();
    char letter = len > 0 ? reply[len - 1] : 0;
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
    switch (count) {
        case 1:
            sw.Format(kPowerSwitch1, YesNo(first));
            any = first;
            break;
        case 2:
            sw.Format(kPowerSwitch2, YesNo(first), YesNo(second));
            any = first || second;
            break;
        case 3:
            sw.Format(kPowerSwitch3, YesNo(first), YesNo(second), YesNo(third));
            any = first || second || third;
            break;
        default:
            return true;
    }
    CStringA reply;
    if (!SendReceive(port, sw, reply, "CVeskCommonFunc::SetPowerState", true, true)) return false;
    CStringA slots;
    slots.Format(kPowerSlots, any ? "on" : "off");
    return SendReceive(port, slots, reply, "CVeskCommonFunc::SetPowerState", true, true);
}

bool CVeskCommonFunc::TurnNtripGsmOff(HANDLE port, const char* modemPort) {
    CStringA ntrip(kNtripOff), modem, reply;
    modem.Format(kModemOff, modemPort ? modemPort : "");
    bool ok1 = SendReceive(port, ntrip, reply, "CVeskCommonFunc::TurnNtripGsmOff", false, false, nullptr, 200);
    bool ok2 = SendReceive(port, modem, reply, "CVeskCommonFunc::TurnNtripGsmOff", false, false, nullptr, 200);
    return ok1 && ok2;
}

void CVeskCommonFunc::ConvertPorts(int code, CStringA& name) {
    if (code < qiv_df::PortA || code > qiv_df::PortD) {
        qiv_err_log(__FILE__, __LINE__, "CVeskCommonFunc::ConvertPorts: port code out of range");
        LOGMESSAGE(1, "CVeskCommonFunc::ConvertPorts: Unknown VESK port.");
        code = qiv_df::PortC;
    }
    name = CStringA(static_cast<char>(96 + code), 1);
}

bool CVeskCommonFunc::GetPortRate(HANDLE port, const char* portName, unsigned long& rate) {
    CStringA command, reply;
    command.Format(kPrintRate, portName ? portName : "");
    if (!SendReceive(port, command, reply, "CVeskDaisyMode::GetPortRate", true, true)) return false;
    int re = reply.Find("RE");
    if (re < 0) {
        LOGMESSAGE(1, "CVeskCommonFunc::GetPortRate: no RE in responce:[%s]", static_cast<const char*>(reply));
        ShowWarning(19623);
        return false;
    }
    // "REnnn%%" comes before the value; a reply that does not even hold that is unreadable.
    CStringA value = reply.GetLength() - re >= 7 ? reply.Mid(re + 7) : CStringA();
    value.Trim();
    unsigned long parsed = 0;
    if (reply.GetLength() - re < 7 || !periphery::ParseReplyDecimal(value, parsed) || parsed == 0) {
        LOGMESSAGE(1, "CVeskCommonFunc::GetPortRate:::atol(%s)==0", static_cast<const char*>(value));
        ShowWarning(19623);
        return false;
    }
    rate = parsed;
    return true;
}

bool CVeskCommonFunc::SetPortRate(HANDLE port, const char* portName, unsigned long rate) {
    CStringA command, reply;
    command.Format(kSetRate, portName ? portName : "", static_cast<int>(rate));
    return SendReceive(port, command, reply, "CVeskDaisyMode::SetPortRate", true, true);
}

bool CVeskCommonFunc::GetPortInputMode(HANDLE port, const char* portName, int& mode) {
    CStringA command, reply;
    command.Format(kPrintInputMode, portName ? portName : "");
    if (!SendReceive(port, command, reply, "CVeskDaisyMode::GetPortInputMode", true, true)) return false;
    int pct = reply.ReverseFind('%');
    if (pct >= 0) reply = reply.Mid(pct + 1);
    reply.Trim();
    mode = reply.Compare("cmd") == 0 ? 0 : -1;
    return true;
}

bool CVeskCommonFunc::SetPortInputMode(HANDLE port, const char* portName, int mode) {
    if (mode != 0) return false;
    for (int i = 0; i < kInputModeAttempts; ++i) {
        CStringA command, reply;
        command.Format(kSetInputMode, portName ? portName : "", "cmd");
        if (SendReceive(port, command, reply, "CVeskDaisyMode::SetPortInputMode", true, false, kSetInputModeReply)) return true;
    }
    ShowWarning(19627);
    return false;
}
