// The NTRIP slice against casters outside the bench, over real loopback sockets: str2str (Debian
// package rtklib) and the bench caster serving a real port. Through the bench's modem and through
// the receiver's own client the table file equals the caster's answer; after a connection, bytes
// fed to the caster reach the bench receiver's modem port; wrong credentials are "Authorization
// Failed!". The host's jobs run the same against str2str. Real time: each case takes a few seconds
// of it and stops its caster in bounded time; without str2str its cases are skipped with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/cli/CliRunner.h"
#include "tests/ntrip/NtripFixture.h"
#include "tests/ntrip/Str2Str.h"

using namespace ntriptest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/// A caster on this machine's loopback, whoever it is.
class OutsideCaster {
public:
    virtual ~OutsideCaster() = default;
    virtual bool Start(std::string& why) = 0;
    virtual std::uint16_t Port() const = 0;
    virtual void Feed(const std::string& bytes) = 0;
    /// Its table as a plain client gets it.
    std::string Table() const { return AskCaster(Port(), Str2Str::kTableRequest); }
};

class Str2StrCaster final : public OutsideCaster {
public:
    bool Start(std::string& why) override { return m_caster.Start(why); }
    std::uint16_t Port() const override { return m_caster.Port(); }
    void Feed(const std::string& bytes) override { m_caster.Feed(bytes); }

private:
    Str2Str m_caster;
};

/// The bench caster on a real port of its own.
class BenchLoopbackCaster final : public OutsideCaster {
public:
    explicit BenchLoopbackCaster(sim::Bench& bench) : m_caster(bench.AddDevice<sim::NtripCaster>()) {}
    bool Start(std::string& why) override {
        m_port = m_caster.ServeOnLoopback();
        why = "the bench caster cannot listen on loopback";
        return m_port != 0;
    }
    std::uint16_t Port() const override { return m_port; }
    void Feed(const std::string& bytes) override { m_caster.Feed("MOUNT", bytes); }
    sim::NtripCaster& Caster() { return m_caster; }

private:
    sim::NtripCaster& m_caster;
    std::uint16_t m_port = 0;
};

enum class Kind { Str2Str, Bench };

class Outside : public VeskDial, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Str2Str)
            m_outside = std::make_unique<Str2StrCaster>();
        else
            m_outside = std::make_unique<BenchLoopbackCaster>(bench);
        std::string why;
        if (!m_outside->Start(why)) GTEST_SKIP() << why;
    }
    Dial At() const {
        Dial d;
        d.port = m_outside->Port();
        return d;
    }
    /// Runs the bench until the receiver's modem port has taken bytes (at most 10 s of real time).
    std::uint64_t RunUntilData(std::uint64_t bytes) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rx.DataBytes("c") < bytes && std::chrono::steady_clock::now() < end) {
            bench.Advance(100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return rx.DataBytes("c");
    }
    std::unique_ptr<OutsideCaster> m_outside;
};

TEST_P(Outside, TheTableFileIsTheCastersAnswerOnBothPaths) {
    const std::string expected = WithoutDate(m_outside->Table());
    ASSERT_THAT(expected, HasSubstr("ENDSOURCETABLE\r\n"));
    const std::string file = folder.Path("table.txt");
    {
        auto client = Make(At());
        ASSERT_EQ(client->DirectDialFunc(true, Wide(file).GetString()), 1) << ::testing::PrintToString(Failures());
        EXPECT_EQ(WithoutDate(ReadFile(file)), expected) << "through the modem";
    }
    std::filesystem::remove(file);
    {
        auto client = Make(At());
        ASSERT_EQ(client->GetSourceTable(Wide(file).GetString()), 1) << ::testing::PrintToString(Failures());
        EXPECT_EQ(WithoutDate(ReadFile(file)), expected) << "through the receiver's client";
    }
}

TEST_P(Outside, AfterTheConnectionFedBytesReachTheReceiversModemPort) {
    auto client = Make(At());
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1) << ::testing::PrintToString(Failures());
    EXPECT_EQ(Texts().back(), "Connected!");
    m_outside->Feed(std::string(250, '\xD3'));
    EXPECT_EQ(RunUntilData(250), 250u);
    if (auto* bench = dynamic_cast<BenchLoopbackCaster*>(m_outside.get())) {
        EXPECT_THAT(bench->Caster().Sessions()[0].after, HasSubstr(sim::VeskFirmware::kGga)) << "the receiver's GGA";
    }
}

TEST_P(Outside, WrongCredentialsAreAuthorizationFailed) {
    Dial d = At();
    d.password = "wrong";
    auto client = Make(d);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    EXPECT_EQ(Texts().back(), "Authorization Failed!");
}

INSTANTIATE_TEST_SUITE_P(Casters, Outside, ::testing::Values(Kind::Str2Str, Kind::Bench),
                         [](const auto& info) { return info.param == Kind::Str2Str ? "str2str" : "bench_caster"; });

// ---- the host's jobs against str2str ----------------------------------------------------------

class Str2StrHost : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!m_caster.Start(why)) GTEST_SKIP() << why;
    }
    std::string Port() const { return std::to_string(m_caster.Port()); }
    Str2Str m_caster;
    TempFolder m_folder;
};

TEST_F(Str2StrHost, WritesItsTableThroughTheModemAndTheReceiversClient) {
    const std::string expected = WithoutDate(m_caster.Table());
    for (const char* via : {"modem", "firmware"}) {
        const std::string file = m_folder.Path(std::string("table-") + via + ".txt");
        CliResult r = RunCli({"--simulate", "source-table", file, "--caster", "127.0.0.1", "--port", Port(), "--via", via});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(WithoutDate(ReadFile(file)), expected) << via;
    }
}

TEST_F(Str2StrHost, ConnectsAndTheCorrectionsReachTheReceiver) {
    // str2str relays what it is fed to its clients: a frame every 100 ms while the job runs.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            m_caster.Feed(sim::NtripCaster::CorrectionFrame());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ::setenv("PERIPHERY_TEST_STR2STR_PW", Str2Str::kPassword, 1);
    CliResult r = RunCli({"--simulate", "direct-dial", "connect", "--caster", "127.0.0.1", "--port", Port(), "--mount",
                          Str2Str::kMount, "--user", Str2Str::kUser, "--password", "env:PERIPHERY_TEST_STR2STR_PW", "--nmea",
                          "--format", "3"});
    CliResult wrong = RunCli({"--simulate", "direct-dial", "connect", "--caster", "127.0.0.1", "--port", Port(),
                              "--mount", Str2Str::kMount, "--user", Str2Str::kUser, "--password", "wrong"});
    stop = true;
    feeder.join();
    ::unsetenv("PERIPHERY_TEST_STR2STR_PW");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Connected!\n"));
    EXPECT_THAT(r.out, HasSubstr("bench: after 6 s the receiver's port c took "));
    EXPECT_THAT(r.out, Not(HasSubstr("took 0 bytes"))) << "the corrections came through";
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.out, HasSubstr("Authorization Failed!\n"));
}

}  // namespace
