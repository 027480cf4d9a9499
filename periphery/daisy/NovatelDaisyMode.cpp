// The Novatel daisy chain's command sequences. Each is a table of commands with what their replies
// must be, sent by one loop; the command texts live with the rest of the language in
// NovatelCommands.h.
#include "periphery/daisy/NovatelDaisyMode.h"

#include "periphery/link/NovatelCommands.h"
#include "periphery/link/NovatelCommonFunc.h"

namespace {

namespace novatel = periphery::novatel;

const char kCallerQuitMaster[] = "CNovatelDaisyMode::QuitToCmdMode";
const char kCallerQuitSlave[] = "CNovatelDaisyMode::CloseDaisyMode";
const char kCallerBreaking[] = "CNovatelDaisyMode::SetBreakingSequenceUp";
const char kCallerStop[] = "CNovatelDaisyMode::StopMessagingToPort";
const char kCallerChain[] = "CNovatelDaisyMode::DaisyChain";

using CStringA = qiv_text::CQivStringT<char>;

// Every exchange of the chain warns when it fails; all but the escape need a reply.
constexpr CCommonFunc::Expect kReplyRequired{.reportNoReply = true, .warn = true};
constexpr CCommonFunc::Expect kReplyOptional{.warn = true};

const char* Name(const char* port) { return port ? port : ""; }

}  // namespace

CNovatelDaisyMode::CNovatelDaisyMode(HANDLE port, int leaveOpen)
    : CDaisyMode(new CNovatelCommonFunc(nullptr), port, leaveOpen) {}

int CNovatelDaisyMode::QuitMasterToCmdMode() {
    const Step steps[] = {
        {novatel::kEscape, kReplyOptional},  // nothing answers while the tunnel runs
        {novatel::kThisPortCommandMode, kReplyRequired},
    };
    return RunSequence(steps, kCallerQuitMaster, OnFailure::Stop);
}

int CNovatelDaisyMode::QuitSlaveToCmdMode() {
    const Step steps[] = {{novatel::kPortCommandModeFormat, kReplyRequired, Name(m_strSlave)}};
    return RunSequence(steps, kCallerQuitSlave, OnFailure::Stop);
}

int CNovatelDaisyMode::SetBreakingSequenceUp() {
    const Step steps[] = {{novatel::kEnableEscape, kReplyRequired}};
    return RunSequence(steps, kCallerBreaking, OnFailure::Stop);
}

int CNovatelDaisyMode::StopMessagingToPort(const char* port) {
    const Step steps[] = {{novatel::kUnlogAllFormat, kReplyRequired, Name(port)}};
    return RunSequence(steps, kCallerStop, OnFailure::Stop);
}

int CNovatelDaisyMode::DaisyChain() {
    // One direction each: the slave port's input out of the master port, then the other way.
    CStringA slaveToMaster, masterToSlave;
    slaveToMaster.Format(novatel::kTunnelFormat, Name(m_strSlave), Name(m_strMaster));
    masterToSlave.Format(novatel::kTunnelFormat, Name(m_strMaster), Name(m_strSlave));
    const Step steps[] = {
        {slaveToMaster, kReplyRequired},
        {masterToSlave, kReplyRequired},
    };
    return RunSequence(steps, kCallerChain, OnFailure::Stop);
}
