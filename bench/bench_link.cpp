// CPU cost of the serial link on the bench: one command-reply exchange with the simulated receiver,
// and the receiver job's whole sequence. The bench runs on simulated time, so the figures are the
// library's and the bench's own processing, not line or reply waits.
#include <benchmark/benchmark.h>

#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace {

using CStringA = qiv_text::CQivStringT<char>;

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() { qiv_logging::SetLogToStderr(false); }
};

void BM_SendReceiveVesk(benchmark::State& state) {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& rx = bench.AddVeskReceiver();
    bench.ConnectController(1, rx.Port("a"));
    CVeskCommonFunc cmd;
    CommSettings s;
    HANDLE h = cmd.InitPort(&s, 1);
    std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        CStringA command("%%print,/par/dev/ser/c/rate\n"), reply;
        bool ok = cmd.SendReceive(h, command, reply, "bench", true, false);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("exchange failed");
        rx.ClearTranscript();
    }
    state.counters["sim_ms_per_exchange"] =
        static_cast<double>(bench.Clock().NowUs() - t0) / 1000.0 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    cmd.ClosePort(h);
}
BENCHMARK(BM_SendReceiveVesk);

void BM_PortTableNovatel(benchmark::State& state) {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& rx = bench.AddNovatelReceiver();
    bench.ConnectController(1, rx.Port("COM1"));
    CNovatelCommonFunc cmd;
    CommSettings s;
    HANDLE h = cmd.InitPort(&s, 1);
    const char* ports[] = {"COM1", "COM2", "COM3", "AUX"};
    for (auto _ : state) {
        for (const char* p : ports) {
            unsigned long rate = 0;
            int mode = 0;
            bool ok = cmd.GetPortRate(h, p, rate) && cmd.GetPortInputMode(h, p, mode);
            if (!ok) state.SkipWithError("lookup failed");
        }
        rx.ClearTranscript();
    }
    state.SetItemsProcessed(state.iterations() * 8);
    cmd.ClosePort(h);
}
BENCHMARK(BM_PortTableNovatel);

}  // namespace
