// Feeds arbitrary device scripts and arbitrary device replies to the script engine on the bench.
// Input: one flag byte, a 16-bit little-endian script length, the script file's bytes (served to the
// engine from memory), then the device's side. The flags pick the device: the bench's AT modem
// (bit 0; bit 7 with echo on), which answers as a modem does and takes the device bytes as a canned
// reply to the line they start with; or a peer that answers the lines one by one with reply units
// (fuzzbench::AddReplyUnits: a delay of 2, 250, 550 or 1100 ms, pieces of 5 bytes 60 or 850 ms
// apart), the first unit also arriving unasked at the start with bit 1. The other bits pick the
// receiver language (2), the base and repeater flags (3, 4), the reply terminator (5) and what reset
// and power do (6). Everything runs on the bench's virtual clock with a statement limit, so every
// input ends in bounded time whatever the script waits for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzBench.h"
#include "periphery/script/CommandsEx.h"
#include "periphery/script/DeviceControl.h"
#include "platform/FileMap.h"
#include "platform/Window.h"
#include "sim/AtModem.h"
#include "sim/ScriptedPeer.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

constexpr std::size_t kMaxInput = 4096;
constexpr fuzzbench::UnitTiming kTiming{{2, 250, 550, 1100}, 5, 60, 850};
constexpr std::uint64_t kStatementLimit = 200;  // ends endless loops early: later rounds add no coverage

struct Control final : CDeviceControl {
    bool ok;
    explicit Control(bool ok) : ok(ok) {}
    int SyncronousReset() override { return ok; }
    int PowerOn() override { return ok; }
    int PowerOff() override { return ok; }
};

// The script is served from memory: the engine maps it like a file on the disk.
constexpr char kScriptPath[] = "/memory/fuzz_script/input.spt";

qiv_platform::MemoryFile& Script() {
    static qiv_platform::MemoryFile* file = new qiv_platform::MemoryFile(kScriptPath, "");
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > kMaxInput) return 0;
    const std::uint8_t flags = data[0];
    std::size_t scriptLength = static_cast<std::size_t>(data[1] | (data[2] << 8));
    if (scriptLength > size - 3) scriptLength = size - 3;
    const std::string script(reinterpret_cast<const char*>(data + 3), scriptLength);
    const std::string replies(reinterpret_cast<const char*>(data + 3 + scriptLength), size - 3 - scriptLength);
    Script().SetContents(script);

    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    std::unique_ptr<sim::AtModem> modem;
    std::unique_ptr<sim::ScriptedPeer> peer;
    if (flags & 1) {
        sim::AtModemOptions options;
        options.echo = flags & 0x80;
        modem = std::make_unique<sim::AtModem>(world.Core(), options);
        if (!replies.empty()) modem->On(replies.substr(0, replies.find('\r')), replies);
        world.Connect(modem->Port());
    } else {
        peer = std::make_unique<sim::ScriptedPeer>(world.Core(), "device");
        peer->SetRecordBytes(false);  // nothing looks at them
        const std::string first = fuzzbench::AddReplyUnits(*peer, data + 3 + scriptLength, size - 3 - scriptLength, kTiming);
        if (flags & 2) peer->Emit(first, 0);
        world.Connect(*peer);
    }

    qiv_platform::HostWindow window([](std::uint32_t msg, std::uintptr_t, std::intptr_t lParam) -> std::intptr_t {
        if (msg == UM_STATUS_TEXT) delete reinterpret_cast<CStringW*>(lParam);
        return 0;
    });
    std::unique_ptr<CCommonFunc> link(CreateCommonFunc((flags & 4) ? eLanguageNovatel : eLanguageVesk, nullptr));
    CommSettings settings;
    HANDLE port = link->InitPort(&settings, fuzzbench::World::kPort);
    if (port == INVALID_HANDLE_VALUE) return 0;
    {
        Control control((flags & 0x40) != 0);
        CCommandsEx engine((flags & 4) ? eLanguageNovatel : eLanguageVesk, port, &window);
        engine.SetStatementLimit(kStatementLimit);
        engine.SetBaseAndRepeater(flags & 8, flags & 0x10);
        if (flags & 0x20) engine.ClearReplyTerminator();
        engine.SetDeviceControl(&control);
        engine.SetDevicePortName("c");
        engine.SetDialNumber("5551234%P=D");
        engine.SetIpAddress("10.0.0.1");
        engine.AddIpListEntry("10.0.0.2");
        engine.SetRegPhone("+CSQ: 17,99\r\n");
        engine.LoadMapFile(kScriptPath);
        if (engine.StatementsExecuted() > kStatementLimit) std::abort();
        if (engine.GetReadLength() < CCommandsEx::kMinReadLength || engine.GetReadLength() > CCommandsEx::kMaxReadLength)
            std::abort();
        if (!engine.Variables().empty() || !engine.Labels().empty() || engine.LoopDepth() != -1) std::abort();
    }
    link->ClosePort(port);
    world.EndInput();
    return 0;
}
