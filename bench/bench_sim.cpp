// CPU cost of the bench itself: bytes through a bench line in each direction, read the way the
// serial layer reads (byte by byte on their arrival times, under the library's time-outs), the clock
// events a burst costs, and a log record no sink takes. These are the costs every test, demo step
// and fuzz input pays on top of the code it runs.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/Clock.h"
#include "platform/Serial.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace {

qiv_platform::LineConfig Rate(std::uint32_t baud) {
    qiv_platform::LineConfig config;
    config.baudRate = baud;
    return config;
}

// The peer sends N bytes; the controller reads them with ReadFile under a 50 ms interval time-out.
void BM_BenchLineToController(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("peer", Rate(115200));
    bench.ConnectController(1, peer);
    qiv_platform::HANDLE h = qiv_platform::OpenComm("COM1:");
    qiv_platform::CommTimeouts timeouts{50, 0, 5000, 0, 0};
    qiv_platform::SetCommTimeouts(h, &timeouts);
    const std::string payload(n, 'r');
    std::string buffer(n, '\0');
    std::size_t events = 0;
    for (auto _ : state) {
        const std::size_t before = bench.Clock().PendingEvents();
        peer.Emit(payload);
        events += bench.Clock().PendingEvents() - before;
        qiv_platform::DWORD got = 0;
        qiv_platform::ReadFile(h, buffer.data(), static_cast<qiv_platform::DWORD>(n), &got);
        if (got != n) state.SkipWithError("short read");
    }
    qiv_platform::CloseHandle(h);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["clock_events_per_burst"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BenchLineToController)->Arg(16)->Arg(512)->Arg(8192);

// The controller writes an N-byte line; the clock runs until the peer has it.
void BM_BenchLineToPeer(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("peer", Rate(115200));
    bench.ConnectController(1, peer);
    qiv_platform::HANDLE h = qiv_platform::OpenComm("COM1:");
    const std::string line = std::string(n - 1, 'w') + "\r";
    std::size_t events = 0;
    for (auto _ : state) {
        const std::size_t before = bench.Clock().PendingEvents();
        qiv_platform::DWORD written = 0;
        qiv_platform::WriteFile(h, line.data(), static_cast<qiv_platform::DWORD>(n), &written);
        events += bench.Clock().PendingEvents() - before;
        bench.Advance(n * 100);  // 87 us a character at 115200
        peer.ClearRecord();
    }
    qiv_platform::CloseHandle(h);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["clock_events_per_burst"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BenchLineToPeer)->Arg(16)->Arg(512)->Arg(8192);

// A transient record while no sink takes records (the fuzz targets' and the silent host's case).
void BM_LogRecordNoSink(benchmark::State& state) {
    qiv_logging::SetLogToStderr(false);
    const std::string reply(200, 'x');
    for (auto _ : state) qiv_logging::LOGMESSAGE(2, "recv: %s pin=%d", reply.c_str(), 1234);
    qiv_logging::SetLogToStderr(true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecordNoSink);

}  // namespace
