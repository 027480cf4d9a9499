// The link preparation the radios with protocols of their own (Satel, RPC) share: the host's port
// adopted or a port opened, a chain an earlier run left open ended, and, through the receiver, the
// receiver tested, its master port read, its power outputs switched on and the pass-through to the
// radio's port opened.
#pragma once
#include <functional>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/link/CommonFunc.h"
#include "qivutils/QivString.h"

namespace periphery::radio {

/// What a radio setup keeps of its link: the preparation fills the port, the chain object and the
/// receiver's master port name.
struct RadioChain {
    HANDLE& port;
    CDaisyMode*& daisy;
    qiv_text::CQivStringT<char>& masterPort;
};

/// How the chain is prepared: the setup's names for its log lines and what differs between radios.
struct RadioChainRequest {
    /// The step name every failure is logged under, e.g. "CSetupSatel::PrepareModemConnection".
    const char* caller;
    /// The whole lines logged when no chain object is made, and when the chain does not open.
    const char* createFailure;
    const char* openFailure;
    bool useDaisy;
    /// Switches off the receiver's NTRIP/GSM modem of the radio's port after the receiver test.
    bool modemOff;
    const CommSettings& master;
    /// The radio's port: its code (checked against the receiver's language), name and rate.
    int slaveCode;
    const qiv_text::CQivStringT<char>& slavePort;
    unsigned slaveBaud;
    int handshaking;
    /// Posts "Opening Daisy Chain" (translated) to the host.
    std::function<void()> announceOpening;
};

enum class RadioChainResult {
    Ready,       ///< the port is open and, through the receiver, the chain is open
    Failed,      ///< a step failed before the chain was opened; logged
    OpenFailed,  ///< the chain did not open; logged, the caller ends it (its CloseDaisy)
};

/// Prepares the link as the top of this file says, with the reply terminator CR for the chain's
/// open; on success the port's own read time-outs are put back.
RadioChainResult PrepareRadioChain(CCommonFunc& link, const RadioChainRequest& request, RadioChain chain);

}  // namespace periphery::radio
