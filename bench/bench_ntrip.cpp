// NTRIP through a modem and the caster's source table.
//
// BM_TableStream: the CPU of the table reader's stream on tables of 64 KiB to 1 MiB in reads of
// the reader's 8048-byte chunks, as the caster's answer (through a modem) and as the receiver's
// output (a reply group every 4 KiB taken out). The complexity fit shows whether the cost grows
// with the size alone (reply groups are taken out in one pass, markers looked for in a window of
// the previous read's last bytes).
//
// BM_TableReader: the whole reader on the bench, a 1 MiB table coming down the controller line
// at 921600 baud into a file (temporary file, every write checked, renamed at the end). The bench
// runs on simulated time, so the figure is the reader's and the bench's own processing.
//
// BM_Str2StrConnectToFirstCorrection: a direct dial through the bench's modem to str2str (Debian
// package rtklib) on loopback; the time is real time from the modem's "CONNECT" to the first
// correction byte the bench receiver takes on the modem's port: the request, its 1 s wait for the
// caster's answer, the chain closed, the receiver told to take the corrections, then str2str
// relaying what it is fed (a 25-byte frame every feed_ms). While the chain is closed the stream
// already flows through it, and each of the receiver's answers comes among the stream's bytes.
// sim_s is the same span on the bench's clock, the time the library waited: virtual time runs with
// real time while a bridged socket is busy and jumps over waits once it is quiet, so with a feed
// every second the real time is shorter than the library's. Skipped when str2str is not installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/network/SetupNtripClient.h"
#include "periphery/network/SourceTableStream.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "sim/NtripCaster.h"
#include "sim/ScriptedPeer.h"
#include "tests/ntrip/Str2Str.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;
using periphery_network::CSourceTableStream;
using periphery_network::TableSource;

constexpr std::size_t kChunk = 8048;
constexpr std::size_t kGroupData = 4092;  // "RE" and three hex digits hold at most 0xFFF

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() {
        qiv_logging::SetLogToStderr(false);
        qiv_platform::Registry::Instance().Reset();
    }
};

/// A caster's answer of about size bytes: header, STR records, the end marker.
std::string CasterTable(std::size_t size) {
    std::string t = "SOURCETABLE 200 OK\r\nServer: bench\r\nContent-Type: text/plain\r\n\r\n";
    for (int i = 0; t.size() < size; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "STR;MP%06d;REGION %06d;RTCM 3.2;1004(1),1005(10);2;GPS+GLO;NET;DEU;50.%02d;8.%02d;1;0;sw;none;B;N;"
                      "9600;none\r\n",
                      i, i, i % 100, (i * 7) % 100);
        t += line;
    }
    return t + "ENDSOURCETABLE\r\n";
}

/// The receiver's output for a caster's answer: reply groups of kGroupData bytes.
std::string ReceiverOutput(const std::string& answer) {
    std::string out;
    for (std::size_t pos = 0; pos < answer.size(); pos += kGroupData) {
        const std::string piece = answer.substr(pos, kGroupData);
        char opening[16];
        std::snprintf(opening, sizeof opening, "RE%03X%%%%\n", static_cast<unsigned>(piece.size() + 3));
        out += opening + piece;
    }
    return out;
}

void TableStream(benchmark::State& state, TableSource source) {
    const std::string answer = CasterTable(static_cast<std::size_t>(state.range(0)));
    const std::string input = source == TableSource::Receiver ? ReceiverOutput(answer) : answer;
    std::string table;
    for (auto _ : state) {
        CSourceTableStream stream(source);
        table.clear();
        for (std::size_t pos = 0; pos < input.size(); pos += kChunk)
            stream.Feed(std::string_view(input).substr(pos, kChunk), table);
        if (!stream.Ended() || table != answer) state.SkipWithError("the table came out wrong");
        benchmark::DoNotOptimize(table.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
    state.SetComplexityN(static_cast<std::int64_t>(input.size()));
}
void BM_TableStreamCaster(benchmark::State& state) { TableStream(state, TableSource::Caster); }
void BM_TableStreamReceiver(benchmark::State& state) { TableStream(state, TableSource::Receiver); }

void BM_TableReader(benchmark::State& state) {
    Quiet quiet;
    const TableSource source = state.range(0) ? TableSource::Receiver : TableSource::Caster;
    const std::string answer = CasterTable(1 << 20);
    const std::string input = source == TableSource::Receiver ? ReceiverOutput(answer) : answer;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("periphery-bench-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const CStringW file = CStringW::FromUtf8((folder / "table.txt").string());
    qiv_platform::LineConfig fast;
    fast.baudRate = 921600;
    for (auto _ : state) {
        state.PauseTiming();
        sim::Bench bench;
        qiv_platform::ScopedClock clock(bench.Clock());
        sim::ScriptedPeer& peer = bench.AddScriptedPeer("line", fast);
        bench.ConnectController(1, peer);
        CommSettings master;
        master.BaudRate = fast.baudRate;
        CVeskCommonFunc link;
        HANDLE port = link.InitPort(&master, 1);
        {
            sim::BenchLock lock(bench.Core().mutex);
            peer.Emit(input, bench.Clock().NowUs());
        }
        state.ResumeTiming();
        int result = 0;
        {
            RadioParameters radio;
            CSetupNtripClient client(eLanguageVesk, master, &radio, false, port, nullptr);
            result = client.ReadSourceTableData(file.GetString(), source);
        }
        state.PauseTiming();
        link.ClosePort(port);
        if (result != 1 || std::filesystem::file_size(folder / "table.txt") != answer.size())
            state.SkipWithError("the table was not written whole");
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_Str2StrConnectToFirstCorrection(benchmark::State& state) {
    Quiet quiet;
    ntriptest::Str2Str caster;
    std::string why;
    if (!caster.Start(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            caster.Feed(sim::NtripCaster::CorrectionFrame());
            std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        }
    });
    double simTotalS = 0, handOverS = 0;
    for (auto _ : state) {
        sim::Bench bench;
        qiv_platform::ScopedClock clock(bench.Clock());
        sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
        sim::AtModemOptions modemOptions;
        modemOptions.name = "modem";
        modemOptions.config.baudRate = 38400;
        sim::AtModem& modem = bench.AddDevice<sim::AtModem>(modemOptions);
        bench.ConnectController(1, rx.Port("a"));
        bench.ConnectPeers(rx.Port("c"), modem.Port());

        // A watcher notes when the call comes up and when the first correction byte is taken.
        using Clock = std::chrono::steady_clock;
        std::atomic<bool> done{false}, seen{false};
        Clock::time_point connected{}, first{};  // written by the watcher, read after it is joined
        std::uint64_t connectedSimUs = 0, firstSimUs = 0;
        std::thread watcher([&] {
            bool up = false;
            while (!done) {
                if (!up && modem.InCall()) {
                    up = true;
                    connected = Clock::now();
                    connectedSimUs = bench.Clock().NowUs();
                }
                if (up && rx.DataBytes("c") > 0) {
                    first = Clock::now();
                    firstSimUs = bench.Clock().NowUs();
                    seen = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        RadioParameters radio;
        CSetupNtripClient client(eLanguageVesk, CommSettings(), &radio, false, INVALID_HANDLE_VALUE, nullptr);
        client.SetNtripParam(CStringW("127.0.0.1"), CStringW(ntriptest::Str2Str::kUser),
                             CStringW(ntriptest::Str2Str::kPassword), CStringW(ntriptest::Str2Str::kMount),
                             caster.Port(), true, 3, static_cast<CSetupNtripClient::ERoverDiffCors>(3), nullptr);
        client.SetDaisyNeeded(true);
        const int result = client.DirectDialFunc(false, nullptr);
        const Clock::time_point returned = Clock::now();
        // The stream goes on after the dial returns: the bench runs until the first byte is in.
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (result == 1 && !seen && Clock::now() < limit) {
            bench.Advance(10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
        watcher.join();
        if (result != 1 || !seen) {
            state.SkipWithError("no correction reached the receiver");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first - connected).count());
        simTotalS += static_cast<double>(firstSimUs - connectedSimUs) / 1e6;
        handOverS += std::chrono::duration<double>(returned - connected).count();
    }
    stop = true;
    feeder.join();
    if (state.iterations() > 0) {
        state.counters["sim_s"] = simTotalS / static_cast<double>(state.iterations());
        // Real time from "CONNECT" to the dial's return: the request and the caster's answer, the
        // chain closed, the receiver told to take the corrections.
        state.counters["to_return_s"] = handOverS / static_cast<double>(state.iterations());
    }
}

}  // namespace

BENCHMARK(BM_TableStreamCaster)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK(BM_TableStreamReceiver)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK(BM_TableReader)->Arg(0)->Arg(1)->ArgName("receiver")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Str2StrConnectToFirstCorrection)
    ->ArgName("feed_ms")
    ->Arg(10)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
