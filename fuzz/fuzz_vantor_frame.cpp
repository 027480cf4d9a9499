// Feeds arbitrary bytes to the Vantor sensor's frame decoder, and as a sensor's stream to the whole
// continuous loop on the bench's virtual clock (a scripted peer sends them, the loop runs until it
// has read them all). Checks that a measurement only comes from a 26-byte "NB" line with the length,
// check, mode and angle right, and that the loop posts at most one measurement per "NB" it was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzBench.h"
#include "periphery/laser/SetupVantorSensor.h"
#include "periphery/laser/VantorFrame.h"
#include "platform/Serial.h"
#include "platform/Window.h"
#include "sim/ScriptedPeer.h"

namespace {

constexpr unsigned kMeasurement = 0x8400;

void CheckDecoder(const std::uint8_t* data, std::size_t size) {
    periphery_laser::Measurement m;
    const auto r = periphery_laser::DecodeFrame(data, static_cast<int>(size), m);
    if (r != periphery_laser::FrameResult::Measurement) return;
    if (size != 26 || data[0] != 'N' || data[1] != 'B' || data[5] != 'R') std::abort();
    unsigned v = 0;
    for (int i = 0; i < 24; ++i) v = (((v << 2) | (v >> 6)) & 0xFF) ^ data[i];
    if (v != 0) std::abort();
    if (m.angle < -3240000 || m.angle > 3240000 || m.channel != data[10] || m.status != data[22]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return 0;
    CheckDecoder(data, size);

    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    sim::ScriptedPeer peer(world.Core(), "sensor");
    world.Connect(peer);
    const std::string stream = fuzzbench::Text(data, size);
    std::size_t frames = 0;
    for (std::size_t at = stream.find("NB"); at != std::string::npos; at = stream.find("NB", at + 1)) ++frames;

    std::size_t posted = 0;
    {
        qiv_platform::HostWindow window([&](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
            if (msg == kMeasurement) ++posted;
            return std::intptr_t{0};
        });
        HANDLE port = qiv_platform::OpenComm("COM1:");
        if (port == INVALID_HANDLE_VALUE) std::abort();
        {
            CSetupVantorSensor sensor(eLanguageVesk, CommSettings{}, CommSettings{}, port, &window);
            peer.Emit(stream);
            // Stop once the last byte has arrived (10 bits a byte at 115200); the pass under way then
            // runs out.
            const auto stop = world.Bench().Clock().ScheduleIn(stream.size() * 87 + 1000,
                                                               [] { CSetupVantorSensor::ContData_StopContData(); });
            sensor.ContData_GetContData(kMeasurement);
            world.Bench().Clock().Cancel(stop);
        }
        qiv_platform::CloseHandle(port);
        window.Pump();
    }
    // Pieces left after the stop are not read: at most one measurement per "NB" sent.
    if (posted > frames) std::abort();
    world.EndInput();
    return 0;
}
