// Feeds arbitrary replies to the command-reply exchange every receiver command goes through
// (SendReceive). The first byte picks the language object, the command and what the caller expects
// in the reply, whether a missing reply is reported, the terminator mode and the caller's delay; the
// rest is the receiver's answer, 1 ms after the command. An accepted reply holds the expected text,
// and no reply is ever longer than what the receiver sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzBench.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"

namespace {

struct Case {
    const char* command;
    const char* expected;
};

// Commands of both languages with the reply texts their callers wait for.
const Case kCases[] = {
    {"%%print,/cur/term\n", "RE"},
    {"%TEST%\r\n", "TEST"},
    {"%setcmd%set,/par/dev/ser/c/imode,cmd\r\n", "RE008%setcmd%"},
    {"%%set,/par/ntrip/mode,off\n", nullptr},
    {"LOG COMCONFIGA ONCE\r\n", nullptr},
    {"SEND THISPORT TEST\r\n", "TEST"},
    {"INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n", "OK"},
    {"UNLOGALL THISPORT\r\n", nullptr},
};

template <class Link>
void Exchange(std::uint8_t selector, const std::uint8_t* reply, std::size_t size) {
    fuzzbench::AnsweringPeer<Link> peer(reply, size);
    CCommonFunc& cmd = peer.Cmd();
    if (selector & 0x40) cmd.SetReplyTerminator((selector & 0x10) ? '\n' : '\r');
    const Case& c = kCases[selector & 7];
    const bool reportNoReply = selector & 8;
    const int delayMs = (selector & 0x20) ? 200 : 0;
    CCommonFunc::CStringA command(c.command), got;
    const bool ok = cmd.SendReceive(peer.Port(), command, got, "fuzz", reportNoReply, true, c.expected, delayMs);
    if (static_cast<std::size_t>(got.GetLength()) > size) std::abort();
    if (ok && c.expected != nullptr && got.Find(c.expected) < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024) return 0;
    if (data[0] & 0x80) {
        Exchange<CNovatelCommonFunc>(data[0], data + 1, size - 1);
    } else {
        Exchange<CVeskCommonFunc>(data[0], data + 1, size - 1);
    }
    return 0;
}
