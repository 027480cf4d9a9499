// Session programming on the bench: one pass of the 28 commands of a full plan against a receiver
// that answers at once, one that answers every command 1 s late, and a silent one. The bench runs on
// simulated time, so the wall figure is the library's and the bench's own processing; the counter
// sim_s_per_pass is the time the pass takes on the line, and design_s what the read windows alone
// come to: a timed read returns at the end of its 200 ms wait, a reply that does not come costs two
// windows of 1.2 s, and the stop before the commands waits one 200 ms read.
#include <benchmark/benchmark.h>

#include <climits>
#include <memory>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/sessions/SetupSessions.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace {

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() { qiv_logging::SetLogToStderr(false); }
};

enum class Receiver { Prompt, Late1s, Silent };

CSessions FullPlan() {
    CSessions plan;
    for (auto& job : plan.jobs) job = {INT_MIN, INT_MIN, 255, 255, 255, 1};
    for (auto& command : plan.commands) {
        for (int i = 0; i < CSessions::kCommandTextUnits; ++i) command.text[i] = 'a' + i % 26;
        command.enabled = 1;
    }
    for (auto& flag : plan.active) flag = 1;
    return plan;
}

void Pass(benchmark::State& state, Receiver kind) {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& rx = bench.AddVeskReceiver();
    auto knobs = rx.GetKnobs();
    knobs.silent = kind == Receiver::Silent;
    if (kind == Receiver::Late1s) knobs.replyDelayUs = 1000000;
    rx.SetKnobs(knobs);
    bench.ConnectController(1, rx.Port("a"));
    CVeskCommonFunc host;
    CommSettings line;
    HANDLE port = host.InitPort(&line, 1);
    CSessions plan = FullPlan();
    const int expected = kind == Receiver::Silent ? 0 : 1;
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        CSetupSessions setup(eLanguageVesk, port, nullptr);
        if (setup.SetSessionCode(&plan) != expected) state.SkipWithError("unexpected result");
        rx.ClearTranscript();
    }
    state.counters["sim_s_per_pass"] =
        static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
    const double perLine = kind == Receiver::Silent ? 2 * 1.2 : kind == Receiver::Late1s ? 1.0 + 0.2 : 0.2;
    state.counters["design_s"] = 0.2 + CSetupSessions::kCommandLines * perLine;
    host.ClosePort(port);
}

void BM_SessionPassPrompt(benchmark::State& state) { Pass(state, Receiver::Prompt); }
void BM_SessionPassLate1s(benchmark::State& state) { Pass(state, Receiver::Late1s); }
void BM_SessionPassSilent(benchmark::State& state) { Pass(state, Receiver::Silent); }
BENCHMARK(BM_SessionPassPrompt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionPassLate1s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionPassSilent)->Unit(benchmark::kMillisecond);

}  // namespace
