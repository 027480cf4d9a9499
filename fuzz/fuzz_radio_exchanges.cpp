// Runs the radio setups on the controller port against a peer that sends arbitrary bytes at
// arbitrary times, through the serial link on the bench: whatever a garbled, late or fragmenting
// radio sends, every job ends in bounded virtual time with its port closed. The first byte picks the
// job; the rest is a sequence of pieces, each sent at its own time:
//   [delay in ms, 2 bytes little-endian][length][length bytes] [delay][length][...] ...
// the delays counting from the end of the piece before (the first from the start).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzBench.h"
#include "periphery/radio/SetupRPC.h"
#include "periphery/radio/SetupSatel.h"
#include "periphery/radio/SetupSpreadSpectrum.h"
#include "periphery/radio/SetupTotalStationSS.h"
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

CommSettings Com1() {
    CommSettings s;
    s.ComPort = fuzzbench::World::kPort;
    return s;
}

void Run(std::uint8_t selector) {
    const CommSettings master = Com1();
    CommSettings slave;
    slave.ComPort = qiv_df::PortC;
    slave.BaudRate = 9600;
    switch (selector % 6) {
        case 0: {
            CSetupSatel satel(eLanguageVesk, master, slave, 0, selector % 17, 0.0, selector & 0x10,
                              INVALID_HANDLE_VALUE, nullptr);
            satel.SetSatel(0);
            break;
        }
        case 1: {
            CSetupSatel satel(eLanguageVesk, master, slave, 1, 0, 469.5, selector & 0x10, INVALID_HANDLE_VALUE,
                              nullptr);
            satel.SetSatel(0);
            break;
        }
        case 2: {
            CSetupSatel satel(eLanguageVesk, master, slave, 0, 0, 0.0, false, INVALID_HANDLE_VALUE, nullptr);
            qiv_templ::CQivArray<CStringW> list;
            satel.GetSatelFreq(list, 0);
            break;
        }
        case 3: {
            CSetupRPC rpc(eLanguageVesk, master, selector, selector >> 4, slave, INVALID_HANDLE_VALUE, nullptr);
            if (selector & 0x40) {
                rpc.SetRPCCode(0);
            } else if (rpc.PrepareModemConnection(0) && rpc.SetCommandMode()) {
                std::uint8_t value = 0;
                rpc.GetRPCParam(0x10, value);
                rpc.SetRPCParam(0x10, selector);
                rpc.GetRPCParam(0x00, value);
            }
            break;
        }
        case 4: {
            CSetupSpreadSpectrum spread(eLanguageVesk, master, slave, false);
            if (spread.PrepareModemConnection(0) && spread.SendEscapeSequence()) {
                spread.GetSpreadMainParams("ATS101?\r\n");
                spread.SetSpreadMainParams("ATS104=", selector - 128);
                spread.GetSpreadInfo();
                spread.ModemToOperationMode();
            }
            break;
        }
        default: {
            CSetupTotalStationSS ts(eLanguageVesk, master, selector % 21, INVALID_HANDLE_VALUE, nullptr);
            if (selector & 0x80) {
                std::uint8_t channel = 0;
                if (ts.Connect()) ts.GetChannel(channel);
            } else {
                ts.SetTotalStationSS();
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    sim::ScriptedPeer peer(world.Core(), "radio");
    peer.SetRecordBytes(false);  // nothing looks at them
    SchedulePieces(peer, world.Bench().Clock().NowUs(), data + 1, size - 1);
    world.Connect(peer);
    Run(data[0]);
    world.EndInput();
    return 0;
}
