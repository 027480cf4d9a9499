// The radio jobs on the bench, each against its simulated radio (behind a Vesk receiver where the
// job uses the daisy chain). The bench runs on simulated time, so the wall and CPU figures are the
// library's and the bench's own processing. Counters per job: sim_s, the time the job takes on the
// line; sleep_s, the part of it spent in the library's sleeps; fixed_s, the radio's own fixed waits
// as the job is designed (channel 400 + 400 ms, the menu's 3 x 100 ms, 2 s after each escape, 5 s
// for a store, 400 + 400 ms per total-station exchange, D = 1.2 s and 300 ms per entry of the
// frequency list). sim_s - sleep_s is what the reads wait for replies and time-outs.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "periphery/radio/SetupRPC.h"
#include "periphery/radio/SetupSatel.h"
#include "periphery/radio/SetupSpreadSpectrum.h"
#include "periphery/radio/SetupTotalStationSS.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/RpcRadio.h"
#include "sim/SatelRadio.h"
#include "sim/SpreadSpectrumModem.h"
#include "sim/TotalStationRadio.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

/// The bench clock with the library's sleeps added up.
class SleepSum final : public qiv_platform::Clock {
public:
    explicit SleepSum(qiv_platform::Clock& inner) : m_inner(inner) {}
    std::uint64_t NowUs() override { return m_inner.NowUs(); }
    void SleepUs(std::uint64_t us) override {
        sleptUs += us;
        m_inner.SleepUs(us);
    }
    bool IsVirtual() const override { return true; }
    std::uint64_t sleptUs = 0;

private:
    qiv_platform::Clock& m_inner;
};

struct World {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope{dialogs};
    sim::Bench bench;
    qiv_platform::ScopedClock benchClock{bench.Clock()};
    SleepSum sleeps{bench.Clock()};
    qiv_platform::ScopedClock sleepClock{sleeps};
    sim::Receiver* rx = nullptr;
    World() {
        qiv_logging::SetLogToStderr(false);
        qiv_platform::Registry::Instance().Reset();
    }
    void Receiver() {
        rx = &bench.AddVeskReceiver();
        bench.ConnectController(1, rx->Port("a"));
    }
    template <class R>
    R& Cable(std::uint32_t rate) {
        typename R::Options o;
        o.config.baudRate = rate;
        R& radio = bench.AddDevice<R>(o);
        bench.ConnectPeers(rx->Port("c"), radio.Port());
        return radio;
    }
    template <class R>
    R& Direct() {
        R& radio = bench.AddDevice<R>(typename R::Options{});
        bench.ConnectController(1, radio.Port());
        return radio;
    }
};

CommSettings Master() {
    CommSettings s;
    s.ComPort = 1;
    return s;
}

CommSettings Slave(std::uint32_t rate) {
    CommSettings s;
    s.ComPort = qiv_df::PortC;
    s.BaudRate = rate;
    return s;
}

/// Runs job once per iteration and sets the counters.
void Measure(benchmark::State& state, World& world, double fixedS, const std::function<bool()>& job) {
    const std::uint64_t t0 = world.bench.Clock().NowUs();
    const std::uint64_t s0 = world.sleeps.sleptUs;
    for (auto _ : state) {
        if (!job()) state.SkipWithError("the job failed");
        world.dialogs.Clear();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sim_s"] = static_cast<double>(world.bench.Clock().NowUs() - t0) / 1e6 / n;
    state.counters["sleep_s"] = static_cast<double>(world.sleeps.sleptUs - s0) / 1e6 / n;
    state.counters["fixed_s"] = fixedS;
}

void BM_SatelSetChain(benchmark::State& state) {
    World w;
    w.Receiver();
    auto& radio = w.Cable<sim::SatelRadio>(9600);
    bool fcs = true;
    // Each run toggles both switches: channel 0.8 s, menu way out 0.3 s.
    Measure(state, w, 1.1, [&] {
        CSetupSatel satel(eLanguageVesk, Master(), Slave(9600), 0, 5, 0.0, fcs, INVALID_HANDLE_VALUE, nullptr);
        fcs = !fcs;
        const bool ok = satel.SetSatel(1) == 1;
        radio.ClearRecord();
        w.rx->ClearTranscript();
        return ok;
    });
}

void BM_SatelChannelsDirect(benchmark::State& state) {
    World w;
    w.Direct<sim::SatelRadio>();
    // D before and after the wake-up, D before the count, 300 ms for each of the 16 entries.
    Measure(state, w, 3 * 1.2 + 16 * 0.3, [&] {
        CSetupSatel satel(eLanguageVesk, Master(), Slave(9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE, nullptr);
        qiv_templ::CQivArray<CStringW> list;
        return satel.GetSatelFreq(list, 0) == 1 && list.GetSize() == 16;
    });
}

void BM_RpcSetDirect(benchmark::State& state) {
    World w;
    w.Direct<sim::RpcRadio>();
    Measure(state, w, 2.0 + 5.0, [&] {
        CSetupRPC rpc(eLanguageVesk, Master(), 12, 2, Slave(19200), INVALID_HANDLE_VALUE, nullptr);
        const bool ok = rpc.SetRPCCode(0) == 1;
        w.bench.Advance(20000);  // the radio takes its last frame
        return ok;
    });
}

void BM_RpcSetChain(benchmark::State& state) {
    World w;
    w.Receiver();
    auto& radio = w.Cable<sim::RpcRadio>(19200);
    Measure(state, w, 2.0 + 5.0, [&] {
        CSetupRPC rpc(eLanguageVesk, Master(), 12, 2, Slave(19200), INVALID_HANDLE_VALUE, nullptr);
        const bool ok = rpc.SetRPCCode(1) == 1;
        radio.ClearRecord();
        w.rx->ClearTranscript();
        return ok;
    });
}

void BM_SpreadSessionChain(benchmark::State& state) {
    World w;
    w.Receiver();
    auto& modem = w.Cable<sim::SpreadSpectrumModem>(38400);
    Measure(state, w, 2 * 2.0, [&] {
        CSetupSpreadSpectrum spread(eLanguageVesk, Master(), Slave(38400), false);
        bool ok = spread.SetModemConnection();
        ok = ok && spread.GetSpreadMainParams("ATS101?\r\n") >= 0 && spread.SetSpreadMainParams("ATS104=", 9) &&
             spread.GetSpreadInfo().GetLength() > 0 && spread.ModemToOperationMode();
        modem.ClearRecord();
        w.rx->ClearTranscript();
        return ok;
    });
}

void BM_TotalStationSet(benchmark::State& state) {
    World w;
    w.Direct<sim::TotalStationRadio>();
    Measure(state, w, 3 * 0.8, [&] {
        CSetupTotalStationSS ts(eLanguageVesk, Master(), 15, INVALID_HANDLE_VALUE, nullptr);
        return ts.SetTotalStationSS() == 1;
    });
}

BENCHMARK(BM_SatelSetChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SatelChannelsDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcSetDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcSetChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadSessionChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalStationSet)->Unit(benchmark::kMillisecond);

}  // namespace
