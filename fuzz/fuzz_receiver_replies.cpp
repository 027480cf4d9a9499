// Feeds arbitrary receiver replies to the receiver operations of both command languages, through
// the serial link on the bench. The first byte picks the language, the operation and the terminator
// mode; the rest is a sequence of reply units (fuzzbench::AddReplyUnits), one per command line the
// library sends, each with its own timing: a delay of 1, 250, 550 or 1100 ms, pieces of 7 bytes
// with 90 or 850 ms between them. Lines beyond the last unit get no reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzBench.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "sim/ScriptedPeer.h"

namespace {

using CStringA = qiv_text::CQivStringT<char>;

// Late replies (250 ms, 550 ms and over a second) and stalls inside a reply are what real
// receivers behind Bluetooth or busy USB adapters do.
constexpr fuzzbench::UnitTiming kTiming{{1, 250, 550, 1100}, 7, 90, 850};
constexpr std::size_t kMaxInput = 2048;

void Run(CCommonFunc& cmd, HANDLE h, std::uint8_t selector, bool novatel) {
    CStringA name;
    unsigned long rate = 0;
    int mode = 0;
    const char* port = novatel ? "COM2" : "c";
    switch ((selector >> 1) & 7) {
        case 0: cmd.GetMasterPort(h, name); break;
        case 1: cmd.GetPortRate(h, port, rate); break;
        case 2: cmd.GetPortInputMode(h, port, mode); break;
        case 3: cmd.SetPortInputMode(h, port, 0); break;
        case 4: cmd.TestReceiver(h); break;
        case 5: cmd.SetPowerState(h, 2, true, false, false); break;
        case 6: cmd.StopMessaging(h); break;
        default: {
            CStringA command("%%print,/cur/term\n"), reply;
            cmd.SendReceive(h, command, reply, "fuzz", true, false, "RE");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    sim::ScriptedPeer peer(world.Core(), "receiver");
    peer.SetRecordBytes(false);  // nothing looks at them
    fuzzbench::AddReplyUnits(peer, data + 1, size - 1, kTiming);
    world.Connect(peer);

    const std::uint8_t selector = data[0];
    const bool novatel = selector & 1;
    std::unique_ptr<CCommonFunc> cmd;
    if (novatel) {
        cmd = std::make_unique<CNovatelCommonFunc>();
    } else {
        cmd = std::make_unique<CVeskCommonFunc>();
    }
    if (selector & 0x20) cmd->SetReplyTerminator(13);
    CommSettings settings;
    HANDLE h = cmd->InitPort(&settings, fuzzbench::World::kPort);
    if (h != INVALID_HANDLE_VALUE) {
        Run(*cmd, h, selector, novatel);
        cmd->ClosePort(h);
    }
    world.EndInput();
    return 0;
}
