// The Vesk daisy chain's command sequences. Each is a table of commands with what their replies
// must be, sent by one loop; the command texts live with the rest of the language in VeskCommands.h.
#include "periphery/daisy/VeskDaisyMode.h"

#include "periphery/link/VeskCommands.h"
#include "periphery/link/VeskCommonFunc.h"

namespace {

namespace vesk = periphery::vesk;

const char kCallerQuitMaster[] = "CVeskDaisyMode::QuitToCmdMode";
const char kCallerQuitSlave[] = "CVeskDaisyMode::CloseDaisyMode";
const char kCallerBreaking[] = "CVeskDaisyMode::SetBreakingSequenceUp";
const char kCallerStop[] = "CVeskDaisyMode::StopMessagingToPort";
const char kCallerChain[] = "CVeskDaisyMode::DaisyChain";
const char kCallerHandshaking[] = "CVeskDaisyMode::SetPortInputMode";

using CStringA = qiv_text::CQivStringT<char>;

// Every exchange of the chain warns when it fails; some also need a reply at all.
constexpr CCommonFunc::Expect kReplyRequired{.reportNoReply = true, .warn = true};
constexpr CCommonFunc::Expect kReplyOptional{.warn = true};

const char* Name(const char* port) { return port ? port : ""; }

}  // namespace

CVeskDaisyMode::CVeskDaisyMode(HANDLE port, int leaveOpen) : CDaisyMode(new CVeskCommonFunc(nullptr), port, leaveOpen) {}

int CVeskDaisyMode::QuitMasterToCmdMode() {
    const Step steps[] = {
        {vesk::kEndPassThrough, kReplyOptional},  // nothing answers while the pass-through runs
        {vesk::kCurTermEchoNullFull, kReplyOptional},
        {vesk::kCurTermCommandMode, kReplyOptional},
    };
    return RunSequence(steps, kCallerQuitMaster, OnFailure::Stop);
}

int CVeskDaisyMode::QuitSlaveToCmdMode() {
    const char* slave = Name(m_strSlave);
    const Step steps[] = {
        {vesk::kPortEchoNullFormat, kReplyOptional, slave},
        {vesk::kPortCommandModeFormat, kReplyRequired, slave},
    };
    return RunSequence(steps, kCallerQuitSlave, OnFailure::Continue);
}

int CVeskDaisyMode::SetBreakingSequenceUp() {
    const Step steps[] = {{vesk::kSetEoff, kReplyRequired}};
    return RunSequence(steps, kCallerBreaking, OnFailure::Stop);
}

int CVeskDaisyMode::StopMessagingToPort(const char* port) {
    // Every command goes out whatever the others give.
    const Step steps[] = {
        {vesk::kCurTermEchoNull, kReplyRequired},
        {vesk::kCurTermCommandMode, kReplyRequired},
        {vesk::kStopMessagesOnPortFormat, kReplyRequired, Name(port)},
    };
    return RunSequence(steps, kCallerStop, OnFailure::Continue);
}

int CVeskDaisyMode::DaisyChain() {
    const char* slave = Name(m_strSlave);
    const Step steps[] = {
        {vesk::kChain1Format, kReplyRequired, slave},
        {vesk::kChain2Format, kReplyOptional, slave},
        {vesk::kChain3Format, kReplyRequired, slave},
        {vesk::kChain4Format, kReplyOptional, slave},
        // From here the controller's port passes data through itself: the last two replies may
        // never come back.
        {vesk::kChain5, kReplyOptional},
        {vesk::kChain6Format, kReplyOptional, slave},
    };
    return RunSequence(steps, kCallerChain, OnFailure::Stop);
}

int CVeskDaisyMode::SetHandshaking(const char* port, int on) {
    CStringA command;
    command.Format(vesk::kHandshakingFormat, Name(port), on ? vesk::kOn : vesk::kOff);
    const Step steps[] = {{command, {.reportNoReply = true, .warn = true, .reply = vesk::kHandshakingReply}}};
    return RunSequence(steps, kCallerHandshaking, OnFailure::Stop);
}
