// The controller's dial-up on the bench: a dial and hang-up through a modem on a controller port
// that answers at once and one that answers every command 1 s late, the KVD1 path (provisioning and
// the Connection Manager's dial), and building the provisioning document. The bench runs on
// simulated time, so the wall figure is the library's, the dialler thread's turns and the bench's
// own processing; sim_s_per_dial is the simulated time of one dial and hang-up, and design_s what
// the fixed waits alone come to: 400 ms before the dial, polls a second apart (a modem that
// connects 2 s after "ATD" is seen at the third poll after the first), and the escape's two guard
// seconds of the hang-up.
#include <benchmark/benchmark.h>

#include <memory>

#include "periphery/dialing/SetupDialup.h"
#include "periphery/dialup/ConnProvisionManager.h"
#include "periphery/dialup/DialupConnection.h"
#include "platform/Clock.h"
#include "platform/ConfigService.h"
#include "platform/ConnectionManager.h"
#include "platform/Dialler.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "platform/RemoteAccess.h"
#include "platform/Settings.h"
#include "platform/Tapi.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

struct Quiet {
    plat::RecordingDialogService dialogs;
    plat::ScopedDialogService scope{dialogs};
    Quiet() {
        qiv_logging::SetLogToStderr(false);
        plat::Registry::Instance().Reset();  // in memory only
        plat::SetSetting(plat::kRasDevicesSetting, "modem:Bench modem on COM3:");
    }
    ~Quiet() {
        plat::ResetRemoteAccess();
        plat::ResetConnectionManager();
        plat::AbortAllDialSessions();
        CDialupConnection::Instance().Reset();
        plat::ResetTapi();
        plat::ResetConfigService();
        plat::ClearSettings();
        qiv_settings::SetControllerModel(qiv_settings::EControllerModel::Generic);
    }
};

void DialAndHangUp(benchmark::State& state, std::uint32_t replyDelayMs, bool kvd1) {
    Quiet quiet;
    sim::Bench bench;
    plat::ScopedClock clock(bench.Clock());
    sim::AtModemOptions o;
    o.name = "modem";
    o.replyDelayMs = replyDelayMs;
    auto& modem = bench.AddDevice<sim::AtModem>(o);
    bench.ConnectController(3, modem.Port());
    if (kvd1) qiv_settings::SetControllerModel(qiv_settings::EControllerModel::KVD1);
    RadioParameters radio;
    radio.Port = 3;
    radio.BaudRate = 115200;
    CSetupDialup setup(eLanguageVesk);
    setup.SetRadioPara(&radio);
    setup.SetNetworkParam(CStringW(u"*99#"), CStringW(u"user"), CStringW(u"password"), CStringW(u""),
                          CStringW(kvd1 ? u"internet.apn" : u""));
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        if (setup.DialProc() != 1) state.SkipWithError("not connected");
        setup.Hangup(false);
        plat::WaitForDialSessions(10000);
        modem.ClearRecord();
    }
    state.counters["sim_s_per_dial"] =
        static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
    state.counters["design_s"] = (kvd1 ? 0.0 : 0.4) + 3.0 + 2.0;
}

void BM_DialupPromptModem(benchmark::State& state) { DialAndHangUp(state, 5, false); }
void BM_DialupLate1sModem(benchmark::State& state) { DialAndHangUp(state, 1000, false); }
void BM_DialupKvd1ConnectionManager(benchmark::State& state) { DialAndHangUp(state, 5, true); }
BENCHMARK(BM_DialupPromptModem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialupLate1sModem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialupKvd1ConnectionManager)->Unit(benchmark::kMillisecond);

void BM_ProvisioningDocument(benchmark::State& state) {
    ConnProvisionParams p;
    p.entryName = CStringW(u"QivConn");
    p.modemName = CStringW(u"Cinterion_HC25");
    p.userName = CStringW(u"field&user");
    p.password = CStringW(u"p\"a<s>s'w&rd");
    p.phone = CStringW(u"*99#");
    const std::vector<std::uint8_t> config(152, 0x5A);
    std::size_t bytes = 0;
    for (auto _ : state) bytes += static_cast<std::size_t>(CConnProvisionManager::BuildDocument(p, config).GetLength());
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ProvisioningDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
