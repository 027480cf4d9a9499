// The script-driven setups as jobs on the bench, in each receiver language: the attached GSM modem
// set up through the daisy chain with the shipped gsm_modem.spt, the close-all with CloseAll.spt, a
// CSD connection started, dialled with csd_dial.spt and stopped on a controller port, and the
// modem-information query with QueryModemInfo.spt through the chain. The bench runs on simulated
// time, so the CPU figure is the library's and the bench's own processing per job; sim_s is the
// time the job takes on the line, and fixed_s the part of it that is fixed waits of the setup and
// the chain and pauses of the script (the rest is the devices' answers and the read windows).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "periphery/radio/SetupModemInfo.h"
#include "periphery/script/SetupAttachedDevice.h"
#include "periphery/script/SetupCSDCrlConnect.h"
#include "periphery/script/SetupCloseAll.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

std::string Shipped(const char* name) { return std::string(PERIPHERY_SOURCE_DIR "/devices/") + name; }

// Fixed waits, in seconds: the chain settles 1 s after it opens; a Vesk receiver's firmware is told
// to stop with two commands each followed by 200 ms; CloseAll.spt pauses 1.1 s before and after the
// escape; a dial with a bearer extension waits 300 ms after the bearer command.
constexpr double kChainSettle = 1.0;
constexpr double kVeskFirmwareOff = 0.4;
constexpr double kCloseAllPauses = 2.2;
constexpr double kBearerSettle = 0.3;

/// A receiver of the language on COM1 with a modem on its device port, and a modem on COM2.
struct World {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope{dialogs};
    sim::Bench bench;
    qiv_platform::ScopedClock clock{bench.Clock()};
    bool vesk;
    sim::Receiver* rx;
    sim::AtModem& modem;
    sim::AtModem& direct;

    static sim::AtModemOptions At(std::uint32_t baud) {
        sim::AtModemOptions o;
        o.config.baudRate = baud;
        return o;
    }
    explicit World(bool novatel)
        : vesk(!novatel),
          rx(novatel ? static_cast<sim::Receiver*>(&bench.AddNovatelReceiver())
                     : static_cast<sim::Receiver*>(&bench.AddVeskReceiver())),
          modem(bench.AddDevice<sim::AtModem>(At(38400))),
          direct(bench.AddDevice<sim::AtModem>(At(115200))) {
        qiv_logging::SetLogToStderr(false);
        qiv_platform::Registry::Instance().Reset();
        bench.ConnectController(1, rx->Port(vesk ? "a" : "COM1"));
        bench.ConnectPeers(rx->Port(vesk ? "c" : "COM2"), modem.Port());
        bench.ConnectController(2, direct.Port());
    }
    ~World() { CSetupDevice::DeletePeripheryObjs(Language()); }
    EReceiverLanguage Language() const { return vesk ? eLanguageVesk : eLanguageNovatel; }
    int SlaveCode() const { return vesk ? qiv_df::PortC : qiv_df::NovatelCOM2; }
    static CommSettings Com(int n, std::uint32_t baud = 115200) {
        CommSettings s;
        s.ComPort = n;
        s.BaudRate = baud;
        return s;
    }
    /// Forgets the records, so that a long run does not grow them.
    void Tidy() {
        rx->ClearTranscript();
        modem.ClearRecord();
        direct.ClearRecord();
    }
};

/// Runs job once per iteration and reports the simulated time per job and its fixed part.
template <class Job>
void Measure(benchmark::State& state, World& w, double fixedSeconds, Job job) {
    std::uint64_t simUs = 0;
    for (auto _ : state) {
        const std::uint64_t t0 = w.bench.Clock().NowUs();
        if (!job()) {
            state.SkipWithError("the job failed");
            break;
        }
        simUs += w.bench.Clock().NowUs() - t0;
        w.Tidy();
    }
    const double n = static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
    state.counters["sim_s"] = static_cast<double>(simUs) / 1e6 / n;
    state.counters["fixed_s"] = fixedSeconds;
}

void BM_AttachedGsmThroughTheChain(benchmark::State& state) {
    World w(state.range(0) != 0);
    RadioParameters radio;
    radio.Port = w.SlaveCode();
    radio.BaudRate = 38400;
    Measure(state, w, kChainSettle, [&] {
        CSetupAttachedDevice setup(w.Language(), 0, World::Com(1), &radio, CStringW(Shipped("gsm_modem.spt").c_str()), 1,
                                   0, INVALID_HANDLE_VALUE, nullptr, 0);
        setup.SetRedioType(10);
        int csq = -1;
        return setup.SetAttachedDeviceCode() && setup.GetCSQ(csq);
    });
}
BENCHMARK(BM_AttachedGsmThroughTheChain)->Arg(0)->Arg(1)->ArgName("novatel")->Unit(benchmark::kMillisecond);

void BM_CloseAll(benchmark::State& state) {
    World w(state.range(0) != 0);
    RadioParameters radio;
    radio.Port = w.SlaveCode();
    radio.BaudRate = 38400;
    Measure(state, w, kChainSettle + kCloseAllPauses + (w.vesk ? kVeskFirmwareOff : 0.0), [&] {
        CSetupCloseAll close(w.Language(), World::Com(1), &radio, INVALID_HANDLE_VALUE);
        return close.SetCloseAllCommand() == 1;
    });
}
BENCHMARK(BM_CloseAll)->Arg(0)->Arg(1)->ArgName("novatel")->Unit(benchmark::kMillisecond);

void BM_CsdStartDialStop(benchmark::State& state) {
    World w(state.range(0) != 0);
    Measure(state, w, kBearerSettle, [&] {
        CSetupCSDCrlConnect csd(w.Language(), World::Com(2), World::Com(w.SlaveCode(), 38400), false, 0,
                                INVALID_HANDLE_VALUE, nullptr);
        csd.SetConnectParam(CStringW(Shipped("csd_dial.spt").c_str()), CStringW("5551234%P=D"), CStringW());
        const bool ok = csd.StartCSDCommunication() && csd.SendCSDCommand() && csd.StopCSDCommunication();
        w.direct.RemoteHangUp();  // ready for the next call
        return ok;
    });
}
BENCHMARK(BM_CsdStartDialStop)->Arg(0)->Arg(1)->ArgName("novatel")->Unit(benchmark::kMillisecond);

void BM_ModemInfoThroughTheChain(benchmark::State& state) {
    World w(state.range(0) != 0);
    Measure(state, w, kChainSettle, [&] {
        CSetupModemInfo query(w.Language(), World::Com(1), World::Com(w.SlaveCode(), 38400), true, INVALID_HANDLE_VALUE,
                              nullptr);
        ModemInfo info;
        const bool ok = query.QueryModemInfo() == 1;
        query.GetModemInfo(info);
        return ok && info.sigQuality == 20;
    });
}
BENCHMARK(BM_ModemInfoThroughTheChain)->Arg(0)->Arg(1)->ArgName("novatel")->Unit(benchmark::kMillisecond);

}  // namespace
