// The receiver-networking jobs on the bench, in both receiver languages: each iteration runs one job
// as the host runs it (a fresh setup object that opens the controller port, tests the receiver and
// sends its commands). The bench runs on simulated time, so the wall and CPU figures are the
// library's and the bench's own processing; the counters give the job's time on the line
// (sim_s_per_job: the receiver's replies, the link's read windows, the daisy chain and the fixed
// waits) beside the fixed waits the job's design prescribes (fixed_wait_s).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "periphery/network/SetupGSM.h"
#include "periphery/network/SetupInternalModem.h"
#include "periphery/network/SetupNtripClient.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/RadioGsmUnit.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() {
        qiv_logging::SetLogToStderr(false);
        qiv_platform::Registry::Instance().Reset();  // in memory only
    }
};

enum class Peer { None, RadioUnit, PlainModem };

/// Runs job on a bench with a receiver of the language on COM1 (port c at 38400, peer on it).
void Run(benchmark::State& state, bool novatel, Peer peer, double fixedWaitS,
         const std::function<int(EReceiverLanguage, RadioParameters*)>& job, int expected = 1) {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    sim::Receiver* rx = nullptr;
    if (novatel) {
        rx = &bench.AddNovatelReceiver();
        bench.ConnectController(1, rx->Port("COM1"));
    } else {
        rx = &bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
        bench.ConnectController(1, rx->Port("a"));
        if (peer == Peer::RadioUnit) bench.ConnectPeers(rx->Port("c"), bench.AddDevice<sim::RadioGsmUnit>().Port());
        if (peer == Peer::PlainModem)
            bench.ConnectPeers(rx->Port("c"), bench.AddDevice<sim::AtModem>(sim::PlainGsmModemOptions()).Port());
    }
    RadioParameters radio;
    radio.PhoneNumber = CStringW("5551234");
    radio.Pin = CStringW("1234");
    radio.ModeFlag = 1;
    const EReceiverLanguage lang = novatel ? eLanguageNovatel : eLanguageVesk;
    const std::uint64_t t0 = bench.Clock().NowUs();
    for (auto _ : state) {
        if (job(lang, &radio) != expected) state.SkipWithError("the job did not end as it should");
        rx->ClearTranscript();
    }
    const double simS = static_cast<double>(bench.Clock().NowUs() - t0) / 1e6 / static_cast<double>(state.iterations());
    state.counters["sim_s_per_job"] = simS;
    state.counters["fixed_wait_s"] = fixedWaitS;
}

int Ntrip(EReceiverLanguage lang, RadioParameters* radio) {
    CSetupNtripClient c(lang, CommSettings(), radio, false, INVALID_HANDLE_VALUE, nullptr);
    c.SetNtripParam(CStringW("192.0.2.10"), CStringW("user"), CStringW("pw"), CStringW("MOUNT"), 2101, true, 3,
                    static_cast<CSetupNtripClient::ERoverDiffCors>(3), nullptr);
    return c.SetNtripClientCode();
}

int Tcpip(EReceiverLanguage lang, RadioParameters* radio, ERECEIVERTYPE mode) {
    CSetupNtripClient c(lang, CommSettings(), radio, false, INVALID_HANDLE_VALUE, nullptr);
    c.SetTCPIPParam(CStringW("203.0.113.5"), 8002, 3, static_cast<CSetupNtripClient::ERoverDiffCors>(3), mode,
                    CStringW("pw"), nullptr);
    return c.SetTCPIPCode();
}

int Network(EReceiverLanguage lang, RadioParameters* radio, ENETWORKTYPE type) {
    CSetupNtripClient c(lang, CommSettings(), radio, false, INVALID_HANDLE_VALUE, nullptr);
    c.SetNetworkParam(CStringW("*99***1#"), CStringW("web"), CStringW("pw"), CStringW("1234"), CStringW("internet.example"),
                      0, true, type);
    return c.MakeNetworkConnection(false);
}

int Gsm(EReceiverLanguage lang, RadioParameters* radio, ERCV_TYPE type) {
    CSetupGSM g(lang, CommSettings(), radio, INVALID_HANDLE_VALUE, nullptr);
    g.SetReceiverType(type);
    return g.SetGSMCode();
}

int GsmState(EReceiverLanguage lang, RadioParameters* radio) {
    CSetupGSM g(lang, CommSettings(), radio, INVALID_HANDLE_VALUE, nullptr);
    CStringW state;
    return g.GetConditionModem(state, 'c');
}

int SwitchGsm(EReceiverLanguage lang, RadioParameters* radio) {
    CSetupNtripClient c(lang, CommSettings(), radio, false, INVALID_HANDLE_VALUE, nullptr);
    return c.OpenReceiver("bench") && c.SwitchToGSM();
}

int PowerSlots(EReceiverLanguage lang, RadioParameters*) {
    CSetupNtripClient c(lang, CommSettings(), nullptr, false, INVALID_HANDLE_VALUE, nullptr);
    if (!c.OpenReceiver("bench")) return 0;
    return c.SetPowerOnSlots(c.GetPortHandle());
}

int InternalModem(EReceiverLanguage lang, RadioParameters*) {
    CSetupInternalModem m(lang, CommSettings(), 4, 1, 1, 0, INVALID_HANDLE_VALUE);
    return m.SetInternalCode();
}

// Fixed waits of the designs: the NTRIP client, the TCP/IP modes, GPRS, the power slots and the
// internal modem have none; a GSM dial with a model waits 1 s after stopping the NTRIP client (and
// the eRcvArwest unit 2 x 1.2 s around its escape); CDMA 1 s before the mode; the switch-over 2 s
// before its commands, 0.1 s before each read of the probe and the switch passes, 0.5 s after the
// escape and the signal query, 3.5 s after DATAMODE; every daisy chain settles 1 s after it opens.
void BM_NtripClientVesk(benchmark::State& s) { Run(s, false, Peer::None, 0, Ntrip); }
void BM_NtripClientNovatel(benchmark::State& s) { Run(s, true, Peer::None, 0, Ntrip, 0); }
void BM_GsmDialVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 0, [](auto l, auto r) { return Gsm(l, r, eRcvDefault); });
}
void BM_GsmDialSatelVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 1.0, [](auto l, auto r) { return Gsm(l, r, eRcvSatel); });
}
void BM_GsmDialArwestVesk(benchmark::State& s) {
    Run(s, false, Peer::RadioUnit, 1.0 + 2.4 + 1.0, [](auto l, auto r) { return Gsm(l, r, eRcvArwest); });
}
void BM_GsmDialNovatel(benchmark::State& s) {
    Run(s, true, Peer::None, 0, [](auto l, auto r) { return Gsm(l, r, eRcvDefault); }, 0);
}
void BM_GsmStateVesk(benchmark::State& s) { Run(s, false, Peer::None, 0, GsmState); }
void BM_GsmStateNovatel(benchmark::State& s) { Run(s, true, Peer::None, 10 * 0.5, GsmState); }
void BM_TcpipClientVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 0, [](auto l, auto r) { return Tcpip(l, r, eTcpipClient); });
}
void BM_TcpipBaseVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 0, [](auto l, auto r) { return Tcpip(l, r, eDirectIPBase); });
}
void BM_TcpipRoverVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 0, [](auto l, auto r) { return Tcpip(l, r, eDirectIPRover); });
}
void BM_TcpipRoverNovatel(benchmark::State& s) {
    Run(s, true, Peer::None, 0, [](auto l, auto r) { return Tcpip(l, r, eDirectIPRover); }, 0);
}
void BM_NetworkGprsVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 0, [](auto l, auto r) { return Network(l, r, eNetInternalGPRS); });
}
void BM_NetworkGprsNovatel(benchmark::State& s) {
    Run(s, true, Peer::None, 0, [](auto l, auto r) { return Network(l, r, eNetInternalGPRS); });
}
void BM_NetworkCdmaVesk(benchmark::State& s) {
    Run(s, false, Peer::None, 1.0, [](auto l, auto r) { return Network(l, r, eNetExternalCDMA); });
}
void BM_SwitchGsmRadioUnitVesk(benchmark::State& s) {
    Run(s, false, Peer::RadioUnit, 2.0 + 6 * 0.1 + 0.5 + 2 * 0.1 + 3.5 + 0.5 + 1.0, SwitchGsm);
}
void BM_SwitchGsmPlainModemVesk(benchmark::State& s) {
    Run(s, false, Peer::PlainModem, 2.0 + 0.1 + 0.5 + 1.0, SwitchGsm);
}
void BM_PowerSlotsVesk(benchmark::State& s) { Run(s, false, Peer::None, 0, PowerSlots); }
void BM_PowerSlotsNovatel(benchmark::State& s) { Run(s, true, Peer::None, 0, PowerSlots); }
void BM_InternalModemVesk(benchmark::State& s) { Run(s, false, Peer::None, 0, InternalModem); }
void BM_InternalModemNovatel(benchmark::State& s) { Run(s, true, Peer::None, 0, InternalModem, 0); }

BENCHMARK(BM_NtripClientVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtripClientNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDialVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDialSatelVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDialArwestVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDialNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmStateVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmStateNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpipClientVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpipBaseVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpipRoverVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpipRoverNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkGprsVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkGprsNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkCdmaVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchGsmRadioUnitVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchGsmPlainModemVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerSlotsVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerSlotsNovatel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternalModemVesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternalModemNovatel)->Unit(benchmark::kMillisecond);

}  // namespace
