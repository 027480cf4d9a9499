#include "periphery/daisy/VeskDaisyMode.h"

#include "periphery/link/VeskCommonFunc.h"

namespace {

// Command texts. Formats carry each percent sign of the line doubled; texts are sent as they stand.
const char kEndPassThrough[] = "%%#OFF#\n#EOFF#\n";
const char kCurTermEchoNullLong[] = "%%set,/par/cur/term/echo,/dev/null\n";
const char kCurTermEchoNull[] = "%%set,cur/term/echo,/dev/null\n";
const char kCurTermCmdMode[] = "%%set,cur/term/imode,cmd\n";
const char kSlaveEchoNull[] = "%%%%set,/par/dev/ser/%s/echo,/dev/null\n";
const char kSlaveCmdMode[] = "%%%%set,/par/dev/ser/%s/imode,cmd\n";
const char kSetEoff[] = "%%set,cur/term/eoff,\"#OFF#\"\n";
const char kStopMessages[] = "%%%%dm,/dev/ser/%s\n";
const char kChain1[] = "%%1%%set,/par/dev/ser/%s/ewrap,off\n";
const char kChain2[] = "%%2%%set,/par/dev/ser/%s/echo,/dev/null\n";
const char kChain3[] = "%%3%%set,/par/dev/ser/%s/imode,echo\n";
const char kChain4[] = "%%4%%set,/par/dev/ser/%s/echo,/cur/term\n";
const char kChain5[] = "%5%set,/par/cur/term/imode,echo\n";
const char kChain6[] = "%%6%%set,/par/cur/term/echo,/dev/ser/%s\n";
const char kHandshaking[] = "%%setrtscts%%set,/par/dev/ser/%s/rtscts,%s\r\n";
const char kHandshakingReply[] = "RE00B%setrtscts%";

const char kCallerQuitMaster[] = "CVeskDaisyMode::QuitToCmdMode";
const char kCallerQuitSlave[] = "CVeskDaisyMode::CloseDaisyMode";
const char kCallerBreaking[] = "CVeskDaisyMode::SetBreakingSequenceUp";
const char kCallerStop[] = "CVeskDaisyMode::StopMessagingToPort";
const char kCallerChain[] = "CVeskDaisyMode::DaisyChain";
const char kCallerHandshaking[] = "CVeskDaisyMode::SetPortInputMode";

using CStringA = qiv_text::CQivStringT<char>;

const char* Name(const char* port) { return port ? port : ""; }

}  // namespace

CVeskDaisyMode::CVeskDaisyMode(HANDLE port, int leaveOpen) : CDaisyMode(new CVeskCommonFunc(nullptr), port, leaveOpen) {}

namespace {

/// One exchange on the chain's command object; a text is sent as given.
int Text(CCommonFunc* cmd, HANDLE port, const char* text, const char* caller, bool reportNoReply, bool warn,
         const char* expected = nullptr) {
    CStringA command(text), reply;
    return cmd->SendReceive(port, command, reply, caller, reportNoReply, warn, expected) ? 1 : 0;
}

/// One exchange of a format filled with the port name.
int Formatted(CCommonFunc* cmd, HANDLE port, const char* format, const char* name, const char* caller,
              bool reportNoReply, bool warn) {
    CStringA command, reply;
    command.Format(format, Name(name));
    return cmd->SendReceive(port, command, reply, caller, reportNoReply, warn) ? 1 : 0;
}

}  // namespace

int CVeskDaisyMode::QuitMasterToCmdMode() {
    return Text(m_pCommonFunc, m_hPort, kEndPassThrough, kCallerQuitMaster, false, true) &&
           Text(m_pCommonFunc, m_hPort, kCurTermEchoNullLong, kCallerQuitMaster, false, true) &&
           Text(m_pCommonFunc, m_hPort, kCurTermCmdMode, kCallerQuitMaster, false, true);
}

int CVeskDaisyMode::QuitSlaveToCmdMode() {
    int echo = Formatted(m_pCommonFunc, m_hPort, kSlaveEchoNull, m_strSlave, kCallerQuitSlave, false, true);
    int mode = Formatted(m_pCommonFunc, m_hPort, kSlaveCmdMode, m_strSlave, kCallerQuitSlave, true, true);
    return echo && mode;
}

int CVeskDaisyMode::SetBreakingSequenceUp() {
    return Text(m_pCommonFunc, m_hPort, kSetEoff, kCallerBreaking, true, true);
}

int CVeskDaisyMode::StopMessagingToPort(const char* port) {
    return Text(m_pCommonFunc, m_hPort, kCurTermEchoNull, kCallerStop, true, true) &&
           Text(m_pCommonFunc, m_hPort, kCurTermCmdMode, kCallerStop, true, true) &&
           Formatted(m_pCommonFunc, m_hPort, kStopMessages, port, kCallerStop, true, true);
}

int CVeskDaisyMode::DaisyChain() {
    // After the fifth command the controller's port passes data through itself, so the replies to
    // the last two are not required.
    return Formatted(m_pCommonFunc, m_hPort, kChain1, m_strSlave, kCallerChain, true, true) &&
           Formatted(m_pCommonFunc, m_hPort, kChain2, m_strSlave, kCallerChain, false, true) &&
           Formatted(m_pCommonFunc, m_hPort, kChain3, m_strSlave, kCallerChain, true, true) &&
           Formatted(m_pCommonFunc, m_hPort, kChain4, m_strSlave, kCallerChain, false, true) &&
           Text(m_pCommonFunc, m_hPort, kChain5, kCallerChain, false, true) &&
           Formatted(m_pCommonFunc, m_hPort, kChain6, m_strSlave, kCallerChain, false, true);
}

int CVeskDaisyMode::SetHandshaking(const char* port, int on) {
    CStringA command, reply;
    command.Format(kHandshaking, Name(port), on ? "on" : "off");
    return m_pCommonFunc->SendReceive(m_hPort, command, reply, kCallerHandshaking, true, true, kHandshakingReply) ? 1 : 0;
}
