// Helpers for the bench tests: a controller end on a bench line, driven directly through its
// BytePipe on the bench's virtual clock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/BytePipe.h"
#include "sim/Bench.h"

namespace simtest {

/// Character time in microseconds for 8N1 at a baud rate, worked out by hand: ten bits per character.
inline double CharUs(std::uint32_t baud) { return 10.0 * 1e6 / baud; }

struct Controller {
    Controller(sim::Bench& b, sim::PeerPort& port, std::uint32_t baud = 115200) : bench(b) {
        qiv_platform::DWORD error = 0;
        qiv_platform::LineConfig config;
        config.baudRate = baud;
        pipe = bench.OpenLine(port, error, &line, config);
        EXPECT_TRUE(pipe) << "open failed: " << error;
    }

    void Write(std::string_view bytes) {
        qiv_platform::DWORD error = 0;
        ASSERT_EQ(pipe->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, error),
                  static_cast<long>(bytes.size()));
    }

    /// Takes whatever has arrived, without advancing the clock.
    std::string Take() {
        std::string out;
        std::uint8_t buf[4096];
        qiv_platform::DWORD error = 0;
        for (;;) {
            const long n = pipe->ReadAvailable(buf, sizeof buf, error);
            if (n <= 0) break;
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        return out;
    }

    /// Advances the clock by us and returns everything that arrived meanwhile.
    std::string ReadFor(std::uint64_t us) {
        bench.Advance(us);
        return Take();
    }

    /// Writes a command and collects what comes back within us.
    std::string Exchange(std::string_view command, std::uint64_t us = 200000) {
        Write(command);
        return ReadFor(us);
    }

    /// Advances until the first byte arrives (or us passes); returns the arrival time, or 0.
    std::uint64_t FirstByteTime(std::uint64_t us) {
        qiv_platform::DWORD error = 0;
        const std::uint64_t deadline = bench.Clock().NowUs() + us;
        pipe->WaitReadable(deadline, error);
        return line->InputPending() > 0 ? bench.Clock().NowUs() : 0;
    }

    void SetBaud(std::uint32_t baud) {
        qiv_platform::LineConfig config = pipe->Config();
        config.baudRate = baud;
        qiv_platform::DWORD error = 0;
        ASSERT_TRUE(pipe->Configure(config, error));
    }

    sim::Bench& bench;
    std::shared_ptr<sim::BenchLine> line;
    std::unique_ptr<qiv_platform::BytePipe> pipe;
};

}  // namespace simtest
