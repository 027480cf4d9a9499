// Throughput of the file-transfer checksum (CCRC16::ComputeCRC16) over packet-sized and file-sized
// buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qivutils/CRC16.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The fixed seed gives the same bytes on every run, so figures from different runs compare
    // like with like.
    std::mt19937 rng(1234);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

void BM_ComputeCRC16(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> data = RandomBytes(size);
    CCRC16* crc = CreateCRC16();
    crc->CRC16Init();
    unsigned short seed = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so every pass depends on the one before and cannot be
        // folded into one.
        seed = crc->ComputeCRC16(seed, data.data(), static_cast<int>(size));
        benchmark::DoNotOptimize(seed);
    }
    // Total bytes over all passes: 1000 iterations of 1024 bytes count as 1,024,000, from which
    // the library reports bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    DeleteCRC16(crc);
}

// A transfer packet-sized buffer, 64 KiB and 1 MiB.
BENCHMARK(BM_ComputeCRC16)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

}  // namespace
