// The Vantor sensor's continuous loop and the laser jobs:
//   - BM_StreamOverPty/115200 and /460800: the bench sensor streams a fixed number of frames back to
//     back behind a pty whose output is paced at the line rate (the bench's pty bridge releases each
//     byte when it is due at that rate), in real time; the library opens the pty as its controller
//     port and runs ContData_GetContData on a thread of its own until the sensor has sent them all.
//     Counters: frames_sent; frames_valid (those whose bytes hold no CR LF before their own line
//     end: a frame that does is lost by design); frames_posted; frames_lost (valid - posted, the
//     target being 0); loop_cpu_us_per_frame (the loop thread's own CPU time,
//     CLOCK_THREAD_CPUTIME_ID, per frame posted); frames_per_s (posted per second of the stream as
//     the line carried it).
//   - BM_DecodeAndPost: the decode and the post of one frame alone (no serial I/O).
//   - BM_SetSensorOnBench, BM_TransmitterGetDataOnBench: the one-shot jobs on the virtual clock
//     (through a Vesk receiver's daisy chain for the sensor): wall time is the library's and the
//     bench's own processing; sim_s is the time the job takes on the line.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "periphery/laser/SetupVantorSensor.h"
#include "periphery/laser/SetupVantorTransmitter.h"
#include "periphery/laser/VantorFrame.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"
#include "sim/VantorSensor.h"
#include "sim/VantorTransmitter.h"

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringW;

constexpr unsigned kMeasurement = 0x8400;
constexpr double kStreamSeconds = 5.0;

struct Quiet {
    plat::RecordingDialogService dialogs;
    plat::ScopedDialogService scope{dialogs};
    Quiet() {
        qiv_logging::SetLogToStderr(false);
        plat::Registry::Instance().Reset();  // in memory only
    }
    ~Quiet() { qiv_logging::SetLogToStderr(true); }
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// Frames whose angles and channels change from one to the next.
std::vector<sim::VantorSensor::Frame> Frames(std::size_t n) {
    std::vector<sim::VantorSensor::Frame> frames(n);
    for (std::size_t i = 0; i < n; ++i) {
        frames[i].angle = static_cast<std::int32_t>(i * 997 % 6480001) - 3240000;
        frames[i].channel = static_cast<std::uint8_t>(i % 4 + 1);
        frames[i].status = static_cast<std::uint8_t>(i & 0xFF);
    }
    return frames;
}

void BM_StreamOverPty(benchmark::State& state) {
    Quiet quiet;
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    // Ten bits a character, 26 characters a frame.
    const auto count = static_cast<std::size_t>(kStreamSeconds * rate / 10.0 / 26.0);
    for (auto _ : state) {
        sim::Bench bench;
        plat::LineConfig config;
        config.baudRate = rate;
        auto& sensor = bench.AddDevice<sim::VantorSensor>(sim::VantorSensorOptions{"vantor-sensor", config});
        const auto frames = Frames(count);
        std::size_t valid = 0;
        for (const auto& f : frames) valid += sim::vantor::FrameBytes(f).substr(0, 24).find("\r\n") == std::string::npos;
        sensor.SetFrames(frames);
        auto bridge = std::make_unique<sim::PtyBridge>(bench, sensor.Port());
        plat::MapPortToDevice(1, bridge->SlavePath());

        std::atomic<std::size_t> posted{0};
        plat::HostWindow window([&](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
            if (msg == kMeasurement) ++posted;
            return std::intptr_t{0};
        });
        CommSettings master;
        master.ComPort = 1;
        master.BaudRate = rate;
        CSetupVantorSensor setup(eLanguageVesk, master, CommSettings{}, INVALID_HANDLE_VALUE, &window);
        // A direct connection (the stop also opens the port), then the data.
        if (!setup.StopSensor(0) || !setup.ContData_StartData()) {
            state.SkipWithError("the sensor did not answer over the pty");
            break;
        }
        double cpu = 0;
        const auto t0 = std::chrono::steady_clock::now();
        std::thread loop([&] {
            const double c0 = ThreadCpuSeconds();
            setup.ContData_GetContData(kMeasurement);
            cpu = ThreadCpuSeconds() - c0;
        });
        // Until the sensor has sent every frame, then a second for the last bytes on the line.
        const auto deadline = t0 + std::chrono::duration<double>(kStreamSeconds * 3 + 10);
        while (sensor.FramesSent() < count && std::chrono::steady_clock::now() < deadline) window.PumpWait(20);
        for (int i = 0; i < 50; ++i) window.PumpWait(20);
        CSetupVantorSensor::ContData_StopContData();
        loop.join();
        window.Pump();
        const auto sentFrames = sensor.SentFrames();
        const double seconds =
            sentFrames.empty() ? 0 : static_cast<double>(sentFrames.back().endUs - sentFrames.front().startUs) / 1e6;
        setup.ContData_StopData();
        bridge.reset();
        plat::UnmapPort(1);

        const double sent = static_cast<double>(sensor.FramesSent());
        const double got = static_cast<double>(posted.load());
        state.counters["frames_sent"] = sent;
        state.counters["frames_valid"] = static_cast<double>(valid);
        state.counters["frames_posted"] = got;
        state.counters["frames_lost"] = static_cast<double>(valid) - got;
        state.counters["loop_cpu_us_per_frame"] = got > 0 ? cpu * 1e6 / got : 0;
        state.counters["frames_per_s"] = seconds > 0 ? got / seconds : 0;
    }
}
BENCHMARK(BM_StreamOverPty)->Arg(115200)->Arg(460800)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_DecodeAndPost(benchmark::State& state) {
    std::vector<std::string> lines;
    for (const auto& f : Frames(64)) lines.push_back(sim::vantor::FrameBytes(f));
    std::size_t handled = 0;
    plat::HostWindow window([&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++handled;
        return std::intptr_t{0};
    });
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ & 63];
        periphery_laser::Measurement m;
        if (periphery_laser::DecodeFrame(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()),
                                         m) != periphery_laser::FrameResult::Measurement) {
            state.SkipWithError("a good frame was refused");
            break;
        }
        plat::PostMessage(&window, kMeasurement, periphery_laser::MeasurementWParam(m), periphery_laser::MeasurementLParam(m));
        if ((i & 1023) == 0) window.Pump();  // the host's window keeps up
    }
    window.Pump();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeAndPost);

void BM_SetSensorOnBench(benchmark::State& state) {
    Quiet quiet;
    sim::Bench bench;
    plat::ScopedClock clock(bench.Clock());
    auto& rx = bench.AddVeskReceiver();
    plat::LineConfig config;
    config.baudRate = 38400;
    auto& sensor = bench.AddDevice<sim::VantorSensor>(sim::VantorSensorOptions{"vantor-sensor", config});
    bench.ConnectPeers(rx.Port("c"), sensor.Port());
    bench.ConnectController(1, rx.Port("a"));
    CommSettings master, slave;
    slave.ComPort = 3;
    slave.BaudRate = 38400;
    VantorParams::CalibrationData table{};
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        CSetupVantorSensor setup(eLanguageVesk, master, slave);
        CStringW version;
        if (!setup.SetSensor(&table, version, 0, 5, 1)) state.SkipWithError("SetSensor failed");
        rx.ClearTranscript();
        sensor.ClearRecord();
    }
    state.counters["sim_s"] = static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetSensorOnBench)->Unit(benchmark::kMillisecond);

void BM_TransmitterGetDataOnBench(benchmark::State& state) {
    Quiet quiet;
    sim::Bench bench;
    plat::ScopedClock clock(bench.Clock());
    auto& tx = bench.AddDevice<sim::VantorTransmitter>();
    bench.ConnectController(1, tx.Port());
    CommSettings com;
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        CSetupVantorTransmitter setup(eLanguageVesk, com, INVALID_HANDLE_VALUE, nullptr);
        VantorParams::CalibrationData data{};
        int index = 0;
        CStringW version;
        if (!setup.GetData(&index, &data, version)) state.SkipWithError("GetData failed");
        tx.ClearRecord();
    }
    state.counters["sim_s"] = static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TransmitterGetDataOnBench)->Unit(benchmark::kMillisecond);

}  // namespace
