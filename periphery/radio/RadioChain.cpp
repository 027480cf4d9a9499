#include "periphery/radio/RadioChain.h"

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/radio/RadioLink.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;

namespace periphery::radio {
namespace {

/// The receiver found no receiver on the line.
constexpr int kWarnNoReceiver = 19627;

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

RadioChainResult PrepareRadioChain(CCommonFunc& link, const RadioChainRequest& request, RadioChain chain) {
    const char* caller = request.caller;
    // A port code that is no port of the receiver's language would put a wrong name into the
    // receiver commands: refused before anything is sent.
    if (request.useDaisy && !IsReceiverPortCode(link.GetReceiverLanguage(), request.slaveCode)) {
        LOGMESSAGE(1, "%s: no receiver port for code %d", caller, request.slaveCode);
        return RadioChainResult::Failed;
    }
    if (Valid(chain.port)) {
        if (!link.InitOpenPort(chain.port, &request.master)) {
            LOGMESSAGE(1, "%s: InitOpenPort failed", caller);
            return RadioChainResult::Failed;
        }
    } else {
        chain.port = link.InitPort(&request.master, 0);
        if (chain.port == INVALID_HANDLE_VALUE) {
            LOGMESSAGE(1, "%s: InitPort failed", caller);
            return RadioChainResult::Failed;
        }
    }
    // A chain an earlier run could not close still passes everything to the radio: it is ended
    // before the receiver is spoken to, and its object goes.
    if (chain.daisy) {
        if (chain.daisy->IsDaisyChainOpen()) {
            chain.daisy->SetPortHandle(chain.port);
            chain.daisy->CloseDaisyMode(1, 0);
        }
        delete chain.daisy;
        chain.daisy = nullptr;
    }
    if (!request.useDaisy) return RadioChainResult::Ready;

    if (!link.TestReceiver(chain.port)) {
        LOGMESSAGE(1, "%s: TestReceiver failed", caller);
        link.ShowWarning(kWarnNoReceiver);
        return RadioChainResult::Failed;
    }
    if (request.modemOff) link.TurnNtripGsmOff(chain.port, request.slavePort);
    if (!link.GetMasterPort(chain.port, chain.masterPort)) {
        LOGMESSAGE(1, "%s: GetMasterPort failed", caller);
        return RadioChainResult::Failed;
    }
    if (!link.SetPowerState(chain.port, 1, true, true, true)) {
        LOGMESSAGE(1, "%s: SetPowerOnSlots failed", caller);
        return RadioChainResult::Failed;
    }
    if (request.announceOpening) request.announceOpening();
    chain.daisy = CDaisyMode::CreateNew(link.GetReceiverLanguage(), chain.port, 1);
    if (!chain.daisy) {
        LOGMESSAGE(1, "%s", request.createFailure);
        return RadioChainResult::Failed;
    }
    link.SetReplyTerminator(13);
    if (chain.daisy->OpenDaisyMode(chain.masterPort, 1, request.slavePort, request.slaveBaud, request.handshaking)) {
        // The chain's timed reads left their own short windows on the port.
        link.RestorePortTimeouts(chain.port);
        return RadioChainResult::Ready;
    }
    LOGMESSAGE(1, "%s", request.openFailure);
    return RadioChainResult::OpenFailed;
}

}  // namespace periphery::radio
