// The daisy chain on the bench: one open, one AT exchange with the modem behind the receiver and
// one close, in each receiver language. The bench runs on simulated time, so the wall figure is the
// library's and the bench's own processing; the counter sim_s_per_cycle is the time the cycle takes
// on the line (the receiver's replies and the library's read windows and settling pause).
#include <benchmark/benchmark.h>

#include <memory>

#include "periphery/daisy/NovatelDaisyMode.h"
#include "periphery/daisy/VeskDaisyMode.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace {

using CStringA = qiv_text::CQivStringT<char>;

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() {
        qiv_logging::SetLogToStderr(false);
        qiv_platform::Registry::Instance().Reset();  // in memory only
    }
};

void Cycle(benchmark::State& state, bool novatel) {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    sim::Receiver* rx = novatel ? static_cast<sim::Receiver*>(&bench.AddNovatelReceiver())
                                : static_cast<sim::Receiver*>(&bench.AddVeskReceiver());
    const char* master = novatel ? "COM1" : "a";
    const char* slave = novatel ? "COM2" : "c";
    sim::AtModemOptions options;
    options.config.baudRate = 38400;
    auto& modem = bench.AddDevice<sim::AtModem>(options);
    bench.ConnectPeers(rx->Port(slave), modem.Port());
    bench.ConnectController(1, rx->Port(master));
    std::unique_ptr<CCommonFunc> cmd(novatel ? static_cast<CCommonFunc*>(new CNovatelCommonFunc)
                                             : static_cast<CCommonFunc*>(new CVeskCommonFunc));
    CommSettings s;
    HANDLE h = cmd->InitPort(&s, 1);
    std::unique_ptr<CDaisyMode> daisy(CDaisyMode::CreateNew(novatel ? eLanguageNovatel : eLanguageVesk, h, 0));
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        if (!daisy->OpenDaisyMode(master, 0, slave, 38400, 0)) state.SkipWithError("open failed");
        CStringA at("AT\r"), reply;
        cmd->SendReceive(h, at, reply, "bench", true, false, "OK");
        if (!daisy->CloseDaisyMode(1, 0)) state.SkipWithError("close failed");
        rx->ClearTranscript();
        modem.ClearRecord();
    }
    state.counters["sim_s_per_cycle"] =
        static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
    daisy.reset();
    cmd->ClosePort(h);
}

void BM_DaisyCycleVesk(benchmark::State& state) { Cycle(state, false); }
void BM_DaisyCycleNovatel(benchmark::State& state) { Cycle(state, true); }
BENCHMARK(BM_DaisyCycleVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaisyCycleNovatel)->Unit(benchmark::kMillisecond);

}  // namespace
