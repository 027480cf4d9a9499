// Feeds arbitrary receiver replies to every reply parser of both command languages: the first byte
// picks the language and the operation, the rest is what the receiver answers to every command
// (optionally in fragments). Runs on the bench's virtual clock, so every input ends in bounded time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace {
using CStringA = qiv_text::CQivStringT<char>;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static bool once = [] {
        qiv_logging::SetLogToStderr(false);
        return true;
    }();
    (void)once;
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope(dialogs);
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("receiver");
    bench.ConnectController(1, peer);

    const std::uint8_t selector = data[0];
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    sim::ScriptedPeer::Rule rule;
    rule.match = sim::ScriptedPeer::Match::Substring;
    rule.pattern = "";  // every line
    rule.reply = reply;
    rule.delayMs = 1;
    rule.fragmentBytes = (selector & 0x80) ? 7 : 0;
    rule.fragmentGapMs = (selector & 0x40) ? 90 : 0;
    peer.AddRule(rule);

    const bool novatel = selector & 1;
    CCommonFunc* cmd = novatel ? static_cast<CCommonFunc*>(new CNovatelCommonFunc) : new CVeskCommonFunc;
    if (selector & 0x20) cmd->SetReplyTerminator(13);
    CommSettings s;
    HANDLE h = cmd->InitPort(&s, 1);
    if (h != INVALID_HANDLE_VALUE) {
        CStringA name;
        unsigned long rate = 0;
        int mode = 0;
        const char* port = novatel ? "COM2" : "c";
        switch ((selector >> 1) & 7) {
            case 0: cmd->GetMasterPort(h, name); break;
            case 1: cmd->GetPortRate(h, port, rate); break;
            case 2: cmd->GetPortInputMode(h, port, mode); break;
            case 3: cmd->SetPortInputMode(h, port, 0); break;
            case 4: cmd->TestReceiver(h); break;
            case 5: cmd->SetPowerState(h, 2, true, false, false); break;
            default: {
                CStringA c("%%print,/cur/term\n"), r;
                cmd->SendReceive(h, c, r, "fuzz", true, false, "RE");
                break;
            }
        }
        cmd->ClosePort(h);
    }
    delete cmd;
    return 0;
}
