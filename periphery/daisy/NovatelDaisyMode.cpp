#include "periphery/daisy/NovatelDaisyMode.h"

#include "periphery/link/NovatelCommonFunc.h"

namespace {

const char kEscape[] = "@STOP@\r\n";
const char kThisPortCommands[] = "INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n";
const char kPortCommands[] = "INTERFACEMODE %s NOVATEL NOVATEL ON\r\n";
// The six bytes in hexadecimal spell the escape sequence above.
const char kEnableEscape[] = "TUNNELESCAPE ENABLE 6 4053544F5040\r\n";
const char kUnlogAll[] = "UNLOGALL %s\r\n";
const char kTunnel[] = "INTERFACEMODE %s T%s NONE ON\r\n";

const char kCallerQuitMaster[] = "CNovatelDaisyMode::QuitToCmdMode";
const char kCallerQuitSlave[] = "CNovatelDaisyMode::CloseDaisyMode";
const char kCallerBreaking[] = "CNovatelDaisyMode::SetBreakingSequenceUp";
const char kCallerStop[] = "CNovatelDaisyMode::StopMessagingToPort";
const char kCallerChain[] = "CNovatelDaisyMode::DaisyChain";

using CStringA = qiv_text::CQivStringT<char>;

const char* Name(const char* port) { return port ? port : ""; }

int Exchange(CCommonFunc* cmd, HANDLE port, CStringA command, const char* caller, bool reportNoReply) {
    CStringA reply;
    return cmd->SendReceive(port, command, reply, caller, reportNoReply, true) ? 1 : 0;
}

}  // namespace

CNovatelDaisyMode::CNovatelDaisyMode(HANDLE port, int leaveOpen)
    : CDaisyMode(new CNovatelCommonFunc(nullptr), port, leaveOpen) {}

int CNovatelDaisyMode::QuitMasterToCmdMode() {
    return Exchange(m_pCommonFunc, m_hPort, kEscape, kCallerQuitMaster, false) &&
           Exchange(m_pCommonFunc, m_hPort, kThisPortCommands, kCallerQuitMaster, true);
}

int CNovatelDaisyMode::QuitSlaveToCmdMode() {
    CStringA command;
    command.Format(kPortCommands, static_cast<const char*>(m_strSlave));
    return Exchange(m_pCommonFunc, m_hPort, command, kCallerQuitSlave, true);
}

int CNovatelDaisyMode::SetBreakingSequenceUp() {
    return Exchange(m_pCommonFunc, m_hPort, kEnableEscape, kCallerBreaking, true);
}

int CNovatelDaisyMode::StopMessagingToPort(const char* port) {
    CStringA command;
    command.Format(kUnlogAll, Name(port));
    return Exchange(m_pCommonFunc, m_hPort, command, kCallerStop, true);
}

int CNovatelDaisyMode::DaisyChain() {
    CStringA slaveToMaster, masterToSlave;
    slaveToMaster.Format(kTunnel, static_cast<const char*>(m_strSlave), static_cast<const char*>(m_strMaster));
    masterToSlave.Format(kTunnel, static_cast<const char*>(m_strMaster), static_cast<const char*>(m_strSlave));
    return Exchange(m_pCommonFunc, m_hPort, slaveToMaster, kCallerChain, true) &&
           Exchange(m_pCommonFunc, m_hPort, masterToSlave, kCallerChain, true);
}
