// Feeds arbitrary device scripts and arbitrary device replies to the script engine on the bench.
// Input: one flag byte, a 16-bit little-endian script length, the script file's bytes, then the bytes
// the device answers with. The flags pick the device (the bench's AT modem, or a peer that answers
// every line with the reply bytes), whether the reply bytes also arrive unasked at the start, the
// receiver language, the base and repeater flags, the reply terminator and what reset and power do.
// Everything runs on the bench's virtual clock with a statement limit, so every input ends in
// bounded time whatever the script waits for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzBench.h"
#include "periphery/script/CommandsEx.h"
#include "periphery/script/DeviceControl.h"
#include "platform/Window.h"
#include "sim/AtModem.h"
#include "sim/ScriptedPeer.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

constexpr std::size_t kMaxInput = 16384;
constexpr std::uint64_t kStatementLimit = 2000;

struct Control final : CDeviceControl {
    bool ok;
    explicit Control(bool ok) : ok(ok) {}
    int SyncronousReset() override { return ok; }
    int PowerOn() override { return ok; }
    int PowerOff() override { return ok; }
};

const std::string& ScriptPath() {
    static const std::string path = "/tmp/fuzz_script_" + std::to_string(::getpid()) + ".spt";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > kMaxInput) return 0;
    const std::uint8_t flags = data[0];
    std::size_t scriptLength = static_cast<std::size_t>(data[1] | (data[2] << 8));
    if (scriptLength > size - 3) scriptLength = size - 3;
    const std::string script(reinterpret_cast<const char*>(data + 3), scriptLength);
    const std::string replies(reinterpret_cast<const char*>(data + 3 + scriptLength), size - 3 - scriptLength);
    {
        FILE* f = std::fopen(ScriptPath().c_str(), "wb");
        if (!f) return 0;
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }

    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    std::unique_ptr<sim::AtModem> modem;
    std::unique_ptr<sim::ScriptedPeer> peer;
    if (flags & 1) {
        modem = std::make_unique<sim::AtModem>(world.Core());
        if (!replies.empty()) modem->On(replies.substr(0, replies.find('\r')), replies);
        world.Connect(modem->Port());
    } else {
        peer = std::make_unique<sim::ScriptedPeer>(world.Core(), "device");
        sim::ScriptedPeer::Rule rule;
        rule.match = sim::ScriptedPeer::Match::Substring;
        rule.pattern = "";  // every line
        rule.reply = replies;
        rule.delayMs = 2;
        rule.fragmentBytes = (flags & 0x80) ? 5 : 0;
        rule.fragmentGapMs = 60;
        peer->AddRule(rule);
        if (flags & 2) peer->Emit(replies, 0);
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
        engine.LoadMapFile(ScriptPath().c_str());
        if (engine.StatementsExecuted() > kStatementLimit) std::abort();
        if (engine.GetReadLength() < CCommandsEx::kMinReadLength || engine.GetReadLength() > CCommandsEx::kMaxReadLength)
            std::abort();
        if (!engine.Variables().empty() || !engine.Labels().empty() || engine.LoopDepth() != -1) std::abort();
    }
    link->ClosePort(port);
    world.EndInput();
    return 0;
}
