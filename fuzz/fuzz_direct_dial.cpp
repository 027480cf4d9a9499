// Runs the NTRIP operations through a modem on the controller line against a line that answers the
// receiver's test as a receiver would and everything else with arbitrary bytes at arbitrary times:
// whatever the modem or the caster sends, every operation ends in bounded virtual time with its
// port closed, a table file exists under its name only when the operation says the table is
// complete (and then ends at the end marker, with at most its line end after it), and no temporary
// file is left in the folder.
//   input: [selector] [delay in ms, 2 bytes little-endian][length][length bytes] [delay]...
// selector: bits 0-1 the operation (stream, table, disconnect; 3 is the stream too), bits 2-4 the
// dial's wait in seconds less one, bit 5 no user, bit 6 the chain left open (no hand-over).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzBench.h"
#include "NtripFuzz.h"
#include "periphery/network/SetupNtripClient.h"
#include "sim/ScriptedPeer.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;
constexpr std::size_t kMaxInput = 4096;

void SchedulePieces(sim::ScriptedPeer& peer, std::uint64_t startUs, const std::uint8_t* data, std::size_t size) {
    std::uint64_t at = startUs;
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const std::uint32_t delayMs = data[pos] | (data[pos + 1] << 8);
        const std::size_t length = std::min<std::size_t>(data[pos + 2], size - pos - 3);
        at += std::uint64_t(delayMs) * 1000;
        peer.Emit(fuzzbench::Text(data + pos + 3, length), at);
        pos += 3 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    const std::uint8_t selector = data[0];
    const int operation = selector & 3;
    const std::string& file = ntripfuzz::FreshTablePath();
    std::remove(file.c_str());

    sim::ScriptedPeer peer(world.Core(), "line");
    // The receiver on the line passes its test; the modem, the caster and the table are the input's.
    peer.On("%TEST%", "RE006%TEST%\r\n");
    peer.On("%%print,/cur/term", "RE00C%%/dev/ser/a\r\n");
    SchedulePieces(peer, world.Bench().Clock().NowUs(), data + 1, size - 1);
    world.Connect(peer);

    CommSettings master;
    master.ComPort = fuzzbench::World::kPort;
    RadioParameters radio;
    int result = 0;
    {
        CSetupNtripClient client(eLanguageVesk, master, &radio, operation == 2, INVALID_HANDLE_VALUE, nullptr);
        client.SetNtripParam(CStringW::FromUtf8("127.0.0.1"), CStringW::FromUtf8((selector & 0x20) ? "" : "user"),
                             CStringW::FromUtf8("pass"), CStringW::FromUtf8("MOUNT"), 2101, true, 3,
                             static_cast<CSetupNtripClient::ERoverDiffCors>(3), nullptr);
        client.SetDialWaitSeconds(1 + ((selector >> 2) & 7));
        client.SetLeaveDaisyOpen((selector & 0x40) != 0);
        const CStringW name = CStringW::FromUtf8(file);
        result = client.DirectDialFunc(operation == 1, operation == 1 ? name.GetString() : nullptr);
    }
    qiv_logging::ForgetSecretValues();
    world.EndInput();

    if (result != 0 && result != 1) std::abort();
    ntripfuzz::CheckTableFile(operation == 1, result);
    return 0;
}
