// Runs the source-table reader on the controller's port against a line that sends arbitrary bytes,
// whole or in pieces with pauses, as the caster's answer through a modem or as the receiver's
// output. Whatever arrives, the read ends in bounded virtual time with its port closed, the table
// file exists under its name only when the reader says the table is complete (and then ends at the
// end marker, with at most its line end after it), and no temporary file is left in the folder.
//   input: [mode] [pieces] [pause] bytes...   mode bit 0: the receiver's output; pieces: the bytes'
//   pieces in units of 4 bytes (0: whole); pause: the silence after each piece in units of 20 ms,
//   up to 620 ms
// Reads split at every byte, and the receiver's answer to the table's print split from the table
// before the reader starts, are fuzzed on their own in fuzz_source_table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzBench.h"
#include "NtripFuzz.h"
#include "periphery/link/VeskCommonFunc.h"
#include "periphery/network/SetupNtripClient.h"
#include "sim/ScriptedPeer.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;
constexpr std::size_t kMaxInput = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > kMaxInput) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    const std::string& file = ntripfuzz::FreshTablePath();
    const auto source =
        (data[0] & 1) ? periphery_network::TableSource::Receiver : periphery_network::TableSource::Caster;

    sim::ScriptedPeer peer(world.Core(), "line");
    world.Connect(peer);
    CommSettings master;
    master.ComPort = fuzzbench::World::kPort;
    RadioParameters radio;
    CVeskCommonFunc link;
    HANDLE port = link.InitPort(&master, fuzzbench::World::kPort);
    int result = 0;
    if (port != INVALID_HANDLE_VALUE) {
        sim::ScriptedPeer::Rule bytes;
        bytes.reply = fuzzbench::Text(data + 3, size - 3);
        bytes.fragmentBytes = 4u * data[1];
        bytes.fragmentGapMs = 20u * (data[2] % 32u);
        {
            sim::BenchLock lock(world.Core().mutex);
            sim::SendReply(peer, bytes, world.Bench().Clock().NowUs());
        }
        CSetupNtripClient client(eLanguageVesk, master, &radio, false, port, nullptr);
        result = client.ReadSourceTableData(CStringW::FromUtf8(file).GetString(), source);
    }
    link.ClosePort(port);
    world.EndInput();

    if (result != 0 && result != 1) std::abort();
    ntripfuzz::CheckTableFile(true, result);
    return 0;
}
