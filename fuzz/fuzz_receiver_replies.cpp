// Feeds arbitrary receiver replies to the receiver operations of both command languages, through
// the serial link on the bench. The first byte picks the language, the operation and the terminator
// mode; the rest is a sequence of replies, one per command line the library sends, each with its
// own timing:
//   [shape][length, 2 bytes little-endian][length bytes of reply] [shape][length][...] ...
// shape bits 0-1: reply delay 1, 250, 550 or 1100 ms; bit 2: the reply comes in pieces of 7 bytes;
// bit 3: with 850 ms between the pieces (else 90 ms). Lines beyond the last reply get none.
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

constexpr std::uint32_t kDelaysMs[] = {1, 250, 550, 1100};
constexpr std::size_t kMaxInput = 4096;

/// One rule per reply, used once each, in input order.
void AddReplies(sim::ScriptedPeer& peer, const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const std::uint8_t shape = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1] | (data[pos + 2] << 8), size - pos - 3);
        sim::ReplyRule rule;
        rule.match = sim::ReplyMatch::Substring;  // an empty pattern: every line
        rule.reply = fuzzbench::Text(data + pos + 3, length);
        rule.delayMs = kDelaysMs[shape & 3];
        rule.fragmentBytes = (shape & 4) ? 7 : 0;
        rule.fragmentGapMs = (shape & 8) ? 850 : 90;
        rule.repeat = 1;
        peer.AddRule(rule);
        pos += 3 + length;
    }
}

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
    AddReplies(peer, data + 1, size - 1);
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
