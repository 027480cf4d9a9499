// Bench lines: byte pacing, bursts handed over lazily but on time, garbling on mismatched settings,
// purge, the controller end's input bound, timed reads that wait through a run of bytes at once,
// break and settings, cables between devices, and the port map through the serial API.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Serial.h"
#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using qiv_platform::DWORD;
using qiv_platform::LineConfig;
using qiv_platform::Parity;
using qiv_platform::StopBits;
using simtest::Controller;

LineConfig Cfg(std::uint32_t baud, std::uint8_t dataBits = 8, qiv_platform::Parity parity = qiv_platform::Parity::None,
              qiv_platform::StopBits stopBits = qiv_platform::StopBits::One) {
    LineConfig c;
    c.baudRate = baud;
    c.dataBits = dataBits;
    c.parity = parity;
    c.stopBits = stopBits;
    return c;
}

// --- pacing -----------------------------------------------------------------------------------

struct PacingCase {
    const char* name;
    LineConfig config;
    std::vector<std::uint64_t> offsets;  // arrival of bytes 1..3 after the write, worked out by hand
};

class LinePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(LinePacing, BytesArriveOneCharacterTimeApartInBothDirections) {
    const PacingCase& c = GetParam();
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", c.config);
    Controller ctl(bench, peer, c.config.baudRate);
    qiv_platform::DWORD error = 0;
    ASSERT_TRUE(ctl.pipe->Configure(c.config, error));

    bench.Advance(500);
    ctl.Write("ABC");
    bench.Advance(100000);
    const auto bytes = peer.Bytes();
    ASSERT_EQ(bytes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bytes[i].atUs, 500 + c.offsets[i]) << "byte " << i;
        EXPECT_FALSE(bytes[i].garbled);
    }
    EXPECT_EQ(peer.ReceivedText(), "ABC");

    // The other way: nothing is readable before the first byte's stop bit.
    const std::uint64_t sent = bench.Clock().NowUs();
    peer.Emit("xyz");
    EXPECT_EQ(ctl.FirstByteTime(1000000), sent + c.offsets[0]);
    EXPECT_EQ(ctl.Take(), "x");
    bench.Advance(sent + c.offsets[2] - bench.Clock().NowUs() - 1);
    EXPECT_EQ(ctl.Take(), "y");
    bench.Advance(1);
    EXPECT_EQ(ctl.Take(), "z");
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LinePacing,
    ::testing::Values(PacingCase{"b9600_8N1", Cfg(9600), {1042, 2084, 3125}},
                      PacingCase{"b115200_8N1", Cfg(115200), {87, 174, 261}},
                      PacingCase{"b9600_7E2", Cfg(9600, 7, Parity::Even, StopBits::Two), {1146, 2292, 3438}},
                      PacingCase{"b1200_8N1", Cfg(1200), {8334, 16667, 25000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinePacing, EveryByteOfALongBurstArrivesAtItsOwnCharacterTime) {
    // Rates whose character time is no whole number of microseconds: the rounding of each byte's
    // arrival must not drift over a long burst.
    for (const LineConfig& config : {Cfg(7777, 7, Parity::Odd, StopBits::Two), Cfg(921600), Cfg(300, 5)}) {
        sim::Bench bench;
        auto& peer = bench.AddScriptedPeer("peer", config);
        Controller ctl(bench, peer, config.baudRate);
        DWORD error = 0;
        ASSERT_TRUE(ctl.pipe->Configure(config, error));
        bench.Advance(123);
        std::string data(1000, 'a');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
        ctl.Write(data);
        bench.Advance(sim::BurstTimeUs(config, data.size()));
        const auto bytes = peer.Bytes();
        ASSERT_EQ(bytes.size(), data.size()) << config.baudRate;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i].atUs, 123 + sim::BurstTimeUs(config, i + 1)) << config.baudRate << " byte " << i;
            ASSERT_EQ(bytes[i].byte, static_cast<std::uint8_t>(data[i]));
        }
    }
}

TEST(LinePacing, ALaterWriteQueuesBehindBytesStillOnTheWire) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    Controller ctl(bench, peer, 9600);
    ctl.Write("AB");  // A at 1042, B at 2084
    bench.Advance(1500);
    ctl.Write("C");  // waits for B: 2084 + 1042
    bench.Advance(10000);
    const auto bytes = peer.Bytes();
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[1].atUs, 2084u);
    EXPECT_EQ(bytes[2].atUs, 2084u + 1042u);
    // An idle line starts a new burst from the current time.
    bench.Advance(100000);
    const std::uint64_t t = bench.Clock().NowUs();
    ctl.Write("D");
    bench.Advance(5000);
    EXPECT_EQ(peer.Bytes().back().atUs, t + 1042);
}

// --- bursts: one clock event each, every byte on its own time ------------------------------------

TEST(LineBursts, ABurstCostsOneClockEventAndEveryByteKeepsItsTime) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    const std::string body(999, 'x');
    peer.On(body, std::string(200, 'y'));
    Controller ctl(bench, peer, 9600);
    const std::size_t idle = bench.Clock().PendingEvents();
    ctl.Write(body + "\r");
    EXPECT_EQ(bench.Clock().PendingEvents(), idle + 1) << "one wake-up, for the line end";
    const std::uint64_t lineEnd = 1041667;  // 1000 characters of 1041.67 us
    bench.Advance(lineEnd);
    EXPECT_EQ(bench.Clock().PendingEvents(), idle + 1) << "one wake-up, for the reply's first byte";
    const auto bytes = peer.Bytes();
    ASSERT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(bytes[0].atUs, 1042u);
    EXPECT_EQ(bytes[499].atUs, 520834u);
    EXPECT_EQ(bytes[999].atUs, lineEnd);
    EXPECT_EQ(ctl.FirstByteTime(1000000), lineEnd + 1042);
    EXPECT_EQ(ctl.ReadFor(200 * 1042), std::string(200, 'y'));
}

TEST(LineBursts, ALineEndInsideABurstIsAnsweredWhileTheRestIsStillOnTheWire) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    peer.On("AT", "OK\r\n");
    Controller ctl(bench, peer, 9600);
    ctl.Write("AT\r" + std::string(20, 'z'));
    EXPECT_EQ(ctl.FirstByteTime(1000000), 3125u + 1042u) << "the reply starts at the carriage return";
    EXPECT_EQ(ctl.line->OutputInFlight(), 19u);
}

TEST(LineBursts, APeerReRatedInsideABurstGarblesOnlyWhatArrivesAfterwards) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    Controller ctl(bench, peer, 9600);
    ctl.Write("abcdef");
    bench.Advance(3200);  // three characters are in
    peer.SetConfig(Cfg(19200));
    bench.Advance(10000);
    const auto bytes = peer.Bytes();
    ASSERT_EQ(bytes.size(), 6u);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].garbled, i >= 3) << "byte " << i;
    EXPECT_EQ(peer.ReceivedText().substr(0, 3), "abc");
}

// --- garbling ---------------------------------------------------------------------------------

struct FramingCase {
    const char* name;
    LineConfig controller;
    LineConfig peer;
    bool garbled;
};

class LineFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(LineFraming, MismatchedSettingsGarbleAndDropBytesBothWays) {
    const FramingCase& c = GetParam();
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", c.peer);
    Controller ctl(bench, peer, c.controller.baudRate);
    DWORD error = 0;
    ASSERT_TRUE(ctl.pipe->Configure(c.controller, error));

    const std::string text = "0123456789";
    ctl.Write(text);
    peer.Emit(text);
    bench.Advance(200000);
    const std::string atPeer = peer.ReceivedText();
    const std::string atController = ctl.Take();
    if (!c.garbled) {
        EXPECT_EQ(atPeer, text);
        EXPECT_EQ(atController, text);
        return;
    }
    // Every fifth mangled byte is lost; every one that arrives is mangled beyond plain text.
    for (const std::string& got : {atPeer, atController}) {
        EXPECT_EQ(got.size(), 8u);
        for (char ch : got) EXPECT_NE(static_cast<unsigned char>(ch) & 0x80, 0) << "byte arrived unmangled";
    }
    for (const auto& b : peer.Bytes()) EXPECT_TRUE(b.garbled);
    // Deterministic: the same bytes garble the same way on every run and in either direction.
    EXPECT_EQ(atPeer, atController);
}

LineConfig WithRtsCts(LineConfig c) {
    c.rtsCtsFlow = true;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineFraming,
    ::testing::Values(FramingCase{"same", Cfg(38400), Cfg(38400), false},
                      FramingCase{"flow_control_only", Cfg(38400), WithRtsCts(Cfg(38400)), false},
                      FramingCase{"rate", Cfg(9600), Cfg(115200), true},
                      FramingCase{"parity", Cfg(9600), Cfg(9600, 8, Parity::Even), true},
                      FramingCase{"data_bits", Cfg(9600), Cfg(9600, 7), true},
                      FramingCase{"stop_bits", Cfg(9600), Cfg(9600, 8, Parity::None, StopBits::Two), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineFraming, GarbledByteNeverEqualsTheOriginalNorALineEnd) {
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t g = sim::GarbleByte(static_cast<std::uint8_t>(b));
        EXPECT_NE(g, b);
        EXPECT_NE(g, '\n');
        EXPECT_NE(g, '\r');
    }
}

TEST(LineFraming, APeerReRatedMidStreamGarblesWhatFollows) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    Controller ctl(bench, peer, 9600);
    ctl.Write("ok");
    bench.Advance(10000);
    peer.SetConfig(Cfg(19200));
    ctl.Write("no");
    bench.Advance(10000);
    const auto bytes = peer.Bytes();
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_FALSE(bytes[1].garbled);
    EXPECT_TRUE(bytes[2].garbled);
    EXPECT_TRUE(bytes[3].garbled);
}

// --- purge, input bound, break, settings ------------------------------------------------------

TEST(LinePurge, OutputPurgeStopsBytesNotYetSentAndInputPurgeDropsOnlyArrivedBytes) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(9600));
    Controller ctl(bench, peer, 9600);

    ctl.Write(std::string(100, 'a'));
    bench.Advance(10 * 1042);  // ten characters are through
    ctl.pipe->Purge(false, true);
    EXPECT_EQ(ctl.line->OutputInFlight(), 0u);
    bench.Advance(200000);
    EXPECT_EQ(peer.ReceivedText(), std::string(10, 'a'));
    // The line is free again at once.
    const std::uint64_t t = bench.Clock().NowUs();
    ctl.Write("b");
    bench.Advance(2000);
    EXPECT_EQ(peer.Bytes().back().atUs, t + 1042);

    peer.Emit("0123456789");
    bench.Advance(5 * 1042 + 1);
    EXPECT_EQ(ctl.line->InputPending(), 5u);
    ctl.pipe->Purge(true, false);
    EXPECT_EQ(ctl.line->InputPending(), 0u);
    bench.Advance(20000);
    EXPECT_EQ(ctl.Take(), "56789");  // what was still on the wire arrives after the purge
}

TEST(LineInput, ControllerInputIsBoundedAndOverflowCounted) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(921600));
    Controller ctl(bench, peer, 921600);
    const std::size_t sent = sim::BenchLine::kInputCapacity + 4464;
    std::string data(sent, 'q');
    data.back() = 'Z';
    peer.Emit(data);
    bench.Advance(2000000);
    EXPECT_EQ(ctl.line->InputPending(), sim::BenchLine::kInputCapacity);
    EXPECT_EQ(ctl.line->OverflowBytes(), 4464u);
    const std::string got = ctl.Take();
    EXPECT_EQ(got.size(), sim::BenchLine::kInputCapacity);
    EXPECT_EQ(got.find('Z'), std::string::npos) << "the newest bytes are the ones dropped";
}

TEST(LineWait, WaitReadableReturnsAtTheFirstArrivalOrAtTheDeadline) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(115200));
    Controller ctl(bench, peer);
    DWORD error = 0;
    EXPECT_TRUE(ctl.pipe->WaitReadable(50000, error));
    EXPECT_EQ(bench.Clock().NowUs(), 50000u);
    EXPECT_EQ(ctl.line->InputPending(), 0u);

    peer.Emit("hello", 80000);
    EXPECT_TRUE(ctl.pipe->WaitReadable(1000000, error));
    EXPECT_EQ(bench.Clock().NowUs(), 80000u + 87u);
    EXPECT_EQ(ctl.line->InputPending(), 1u);
}

// A controller end that counts the waits of the reads through it. With runs false it keeps the
// interface's one-byte wait, so that a timed read waits for every byte on its own: the reference
// for the bench's wait through a run of bytes.
class CountingPipe final : public qiv_platform::BytePipe {
public:
    CountingPipe(std::unique_ptr<qiv_platform::BytePipe> inner, bool runs) : m_inner(std::move(inner)), m_runs(runs) {}
    bool Configure(const LineConfig& config, DWORD& error) override { return m_inner->Configure(config, error); }
    LineConfig Config() const override { return m_inner->Config(); }
    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) override {
        return m_inner->Write(data, n, deadlineUs, error);
    }
    long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) override {
        return m_inner->ReadAvailable(data, n, error);
    }
    bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) override {
        ++waits;
        return m_inner->WaitReadable(deadlineUs, error);
    }
    bool WaitForRead(std::uint64_t deadlineUs, const ReadGoal& goal, DWORD& error) override {
        if (!m_runs) return BytePipe::WaitForRead(deadlineUs, goal, error);
        ++waits;
        return m_inner->WaitForRead(deadlineUs, goal, error);
    }
    std::uint64_t NextArrivalUs(std::string_view values) override { return m_inner->NextArrivalUs(values); }
    void Purge(bool input, bool output) override { m_inner->Purge(input, output); }
    bool SetBreak(bool on, DWORD& error) override { return m_inner->SetBreak(on, error); }
    std::string Describe() const override { return m_inner->Describe(); }
    int waits = 0;

private:
    std::unique_ptr<qiv_platform::BytePipe> m_inner;
    bool m_runs;
};

struct RunCase {
    const char* name;
    std::uint32_t peerBaud;
    std::uint32_t controllerBaud;
    std::vector<std::pair<std::string, std::uint64_t>> bursts;  // text and the time it is sent at
    // The peer's answer to a line the controller sends first, in pieces with a pause after each,
    // all on the wire at once (none: nothing is sent).
    sim::ReplyRule answer;
    qiv_platform::CommTimeouts timeouts;
    qiv_platform::DWORD readSize;
    int reads;
};

struct ReadOutcome {
    std::string bytes;
    std::uint64_t endUs;
    bool ok;
    bool operator==(const ReadOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ReadOutcome& r) {
    return os << "{" << r.bytes.size() << " bytes, ends " << r.endUs << (r.ok ? "" : ", failed") << "}";
}

/// The reads of c through the serial layer on a fresh bench, waiting through runs of bytes or, for
/// the reference, byte by byte. waits receives the number of waits.
std::vector<ReadOutcome> TimedReads(const RunCase& c, bool reference, int* waits = nullptr) {
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("peer", Cfg(c.peerBaud));
    DWORD error = 0;
    std::unique_ptr<qiv_platform::BytePipe> pipe = bench.OpenLine(peer, error, nullptr, Cfg(c.controllerBaud));
    auto wrapped = std::make_unique<CountingPipe>(std::move(pipe), !reference);
    CountingPipe* counted = wrapped.get();
    pipe = std::move(wrapped);
    qiv_platform::HANDLE h = qiv_platform::OpenCommOnPipe(std::move(pipe), "COM9:");
    EXPECT_TRUE(qiv_platform::SetCommTimeouts(h, &c.timeouts));
    for (const auto& [text, atUs] : c.bursts) peer.Emit(text, atUs);
    if (!c.answer.reply.empty()) {
        peer.AddRule(c.answer);
        DWORD written = 0;
        EXPECT_TRUE(qiv_platform::WriteFile(h, "go\r", 3, &written));
    }
    std::vector<ReadOutcome> outcomes;
    for (int i = 0; i < c.reads; ++i) {
        std::string buffer(c.readSize, '\0');
        DWORD got = 0;
        const bool ok = qiv_platform::ReadFile(h, buffer.data(), c.readSize, &got);
        buffer.resize(got);
        outcomes.push_back({buffer, bench.Clock().NowUs(), ok});
    }
    if (waits != nullptr) *waits = counted->waits;
    qiv_platform::CloseHandle(h);
    return outcomes;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

/// An answer to every line: text in pieces of pieceBytes, gapMs after each.
sim::ReplyRule Pieces(std::string text, std::size_t pieceBytes, std::uint32_t gapMs) {
    sim::ReplyRule rule;
    rule.match = sim::ReplyMatch::Substring;  // an empty pattern: every line
    rule.reply = std::move(text);
    rule.fragmentBytes = pieceBytes;
    rule.fragmentGapMs = gapMs;
    return rule;
}

class LineRunWait : public ::testing::TestWithParam<RunCase> {};

TEST_P(LineRunWait, ATimedReadEndsWithTheBytesAndAtTheTimeOfAByteByByteRead) {
    const RunCase& c = GetParam();
    const std::vector<ReadOutcome> reference = TimedReads(c, true);
    const std::vector<ReadOutcome> outcomes = TimedReads(c, false);
    EXPECT_EQ(outcomes, reference);
}

const std::string kLong(300, 'x');
const std::string kText = "RE012%ID%hello world\r\n";

INSTANTIATE_TEST_SUITE_P(
    Reads, LineRunWait,
    ::testing::Values(
        // Pieces 1 ms apart are read through under a 2 ms interval, pieces 3 ms apart are not.
        RunCase{"pieces_within_interval", 115200, 115200, {}, Pieces(kText + kText, 5, 1), {2, 0, 300, 0, 0}, 259, 2},
        RunCase{"pieces_beyond_interval", 115200, 115200, {}, Pieces(kText + kText, 5, 3), {2, 0, 300, 0, 0}, 259, 4},
        // Pieces with pauses and only a total time-out that runs out in the middle of them.
        RunCase{"pieces_past_total", 9600, 9600, {}, Pieces(kLong, 40, 20), {0, 0, 150, 0, 0}, 259, 3},
        // Only a total time-out: every byte that arrives by it, from two bursts.
        RunCase{"total_only", 115200, 115200, {{kText, 1000}, {kText, 9000}}, {}, {0, 0, 200, 0, 0}, 259, 2},
        // The buffer fills in the middle of a burst; the next reads take the rest.
        RunCase{"size_ends_it", 115200, 115200, {{kLong, 500}}, {}, {0, 0, 100, 0, 0}, 7, 4},
        // Interval 1 ms: a 0.5 ms pause is read through, a 3 ms one ends the read.
        RunCase{"interval_gaps", 115200, 115200, {{"abcdef", 0}, {"ghij", 1100}, {"klm", 5000}}, {},
                {1, 0, 200, 0, 0}, 259, 3},
        // Interval shorter than a character (300 bit/s, 33 ms each): every byte is a read of its own.
        RunCase{"interval_below_char_time", 300, 300, {{"abcd", 0}}, {}, {10, 0, 400, 0, 0}, 259, 5},
        // Interval only, no total: the first byte is waited for as long as it takes.
        RunCase{"interval_without_total", 115200, 115200, {{"first", 250000}, {"second", 400000}}, {}, {5, 0, 0, 0, 0},
                259, 2},
        // Mismatched rates: bytes come garbled and every fifth is lost, which leaves a gap longer
        // than the 1.5 ms interval at 9600 bit/s.
        RunCase{"garbled_and_lost", 9600, 19200, {{"0123456789abcdefghij", 0}}, {}, {2, 0, 500, 0, 0}, 259, 6},
        // The read's size reached exactly at the end of a burst; the total runs out on the next.
        RunCase{"multiplier_total", 57600, 57600, {{std::string(64, 'q'), 0}, {std::string(64, 'r'), 3000}}, {},
                {0, 1, 2, 0, 0}, 64, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineRunWait, ARunOfBytesCostsOneWaitAndEndsAtItsLastByte) {
    // Five bytes at 115200 bit/s, 87 us apart, already on the wire when a read that takes five
    // starts: it ends at the fifth byte's arrival, which the byte-by-byte read reaches in five waits.
    const RunCase c{"five", 115200, 115200, {{"hello", 0}}, {}, {0, 0, 100, 0, 0}, 5, 1};
    int referenceWaits = 0;
    int waits = 0;
    const std::vector<ReadOutcome> reference = TimedReads(c, true, &referenceWaits);
    const std::vector<ReadOutcome> outcomes = TimedReads(c, false, &waits);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], (ReadOutcome{"hello", 435, true}));
    EXPECT_EQ(reference, outcomes);
    EXPECT_EQ(referenceWaits, 5);
    EXPECT_EQ(waits, 1);
}

TEST(LineWait, TheNextArrivalIsTheNextByteOrTheNextOfTheValuesAsked) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", Cfg(115200));
    Controller ctl(bench, peer);
    EXPECT_EQ(ctl.pipe->NextArrivalUs({}), UINT64_MAX) << "nothing on the way";
    peer.Emit("ab\r\ncd\r");  // 86.8 us a character
    EXPECT_EQ(ctl.pipe->NextArrivalUs({}), 87u);
    EXPECT_EQ(ctl.pipe->NextArrivalUs("\r\n"), 261u) << "the third character";
    bench.Advance(400);  // "ab\r\n" is in, unread
    EXPECT_EQ(ctl.pipe->NextArrivalUs("\r\n"), 400u) << "a line end can be read now";
    EXPECT_EQ(ctl.Take(), "ab\r\n");
    EXPECT_EQ(ctl.pipe->NextArrivalUs("\r\n"), 608u) << "the seventh character";
    EXPECT_EQ(ctl.pipe->NextArrivalUs("z"), UINT64_MAX);
    // At another rate every byte arrives mangled, with bit 7 set: never a line end.
    bench.Advance(1000);
    ctl.Take();
    peer.SetConfig(Cfg(9600));
    peer.Emit("\r\n");
    EXPECT_EQ(ctl.pipe->NextArrivalUs("\r\n"), UINT64_MAX);
    EXPECT_EQ(ctl.pipe->NextArrivalUs({}), 1400u + 1042u);
}

class BreakWatcher final : public sim::Device, public sim::PeerPort {
public:
    BreakWatcher(sim::BenchCore& core) : PeerPort(core, "watcher") {}
    std::string Name() const override { return "watcher"; }
    std::vector<std::pair<bool, std::uint64_t>> changes;

protected:
    void OnReceive(const sim::Arrival&) override {}
    void OnBreak(bool on, std::uint64_t atUs) override { changes.emplace_back(on, atUs); }
};

TEST(LineControl, BreakReachesThePeerAndSettingsAreRecordedOrRefused) {
    sim::Bench bench;
    std::vector<std::string> trace;
    bench.SetTrace([&trace](const std::string& line) { trace.push_back(line); });
    auto& watcher = bench.AddDevice<BreakWatcher>();
    Controller ctl(bench, watcher);
    DWORD error = 0;

    bench.Advance(1000);
    ASSERT_TRUE(ctl.pipe->SetBreak(true, error));
    EXPECT_TRUE(ctl.line->ControllerBreak());
    EXPECT_TRUE(watcher.InBreak());
    bench.Advance(1000);
    ASSERT_TRUE(ctl.pipe->SetBreak(false, error));
    EXPECT_FALSE(watcher.InBreak());
    ASSERT_EQ(watcher.changes.size(), 2u);
    EXPECT_EQ(watcher.changes[0], std::make_pair(true, std::uint64_t{1000}));
    EXPECT_EQ(watcher.changes[1], std::make_pair(false, std::uint64_t{2000}));

    ASSERT_TRUE(ctl.pipe->Configure(Cfg(4800, 7, Parity::Odd, StopBits::Two), error));
    EXPECT_EQ(ctl.pipe->Config(), Cfg(4800, 7, Parity::Odd, StopBits::Two));
    ASSERT_FALSE(ctl.line->ConfigHistory().empty());
    EXPECT_EQ(ctl.line->ConfigHistory().back().config, Cfg(4800, 7, Parity::Odd, StopBits::Two));
    EXPECT_EQ(ctl.line->ConfigHistory().back().atUs, 2000u);

    for (const LineConfig& bad : {Cfg(0), Cfg(9600, 9), Cfg(9600, 8, static_cast<Parity>(5)),
                                   Cfg(9600, 8, Parity::None, static_cast<StopBits>(3))}) {
        error = 0;
        EXPECT_FALSE(ctl.pipe->Configure(bad, error));
        EXPECT_EQ(error, qiv_platform::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(ctl.pipe->Config(), Cfg(4800, 7, Parity::Odd, StopBits::Two));

    bool sawConfig = false, sawBreak = false;
    for (const std::string& l : trace) {
        sawConfig = sawConfig || l.find("config 4800,7,O,2") != std::string::npos;
        sawBreak = sawBreak || l.find("break on") != std::string::npos;
    }
    EXPECT_TRUE(sawConfig);
    EXPECT_TRUE(sawBreak);
}

TEST(LineControl, ClosingTheControllerEndUnplugsThePeerAndDropsItsTraffic) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer");
    {
        Controller ctl(bench, peer);
        EXPECT_TRUE(peer.IsConnected());
        ctl.Write("lost");
        DWORD error = 0;
        EXPECT_FALSE(bench.OpenLine(peer, error)) << "a port takes one line at a time";
        EXPECT_EQ(error, qiv_platform::ERROR_SHARING_VIOLATION);
    }
    EXPECT_FALSE(peer.IsConnected());
    bench.Advance(100000);
    EXPECT_EQ(peer.ReceivedText(), "");
    peer.Emit("into the void");
    bench.Advance(100000);
}

// --- cables -----------------------------------------------------------------------------------

TEST(PeerCable, JoinsTwoDevicePortsAndGarblesOnMismatch) {
    sim::Bench bench;
    auto& left = bench.AddScriptedPeer("left", Cfg(38400));
    auto& right = bench.AddScriptedPeer("right", Cfg(38400));
    bench.ConnectPeers(left, right);
    EXPECT_THROW(bench.ConnectPeers(left, right), std::invalid_argument);
    right.On("AT", "OK\r\n");
    left.Emit("AT\r");
    bench.Advance(100000);
    EXPECT_EQ(right.LineTexts(), std::vector<std::string>{"AT"});
    EXPECT_EQ(left.ReceivedText(), "OK\r\n");
    EXPECT_EQ(right.Bytes()[0].atUs, 261u);  // 10 bits at 38400 = 260.4 us

    right.SetConfig(Cfg(9600));
    left.Emit("AT\r");
    bench.Advance(100000);
    EXPECT_TRUE(right.Bytes().back().garbled);
    EXPECT_EQ(right.LineTexts().size(), 1u);
}

// --- the port map through the serial API ----------------------------------------------------

TEST(BenchPortMap, OpenCommReachesThePeerAndReopensWithTheLastSettings) {
    auto bench = std::make_unique<sim::Bench>();
    auto& peer = bench->AddScriptedPeer("peer", Cfg(9600));
    peer.On("PING", "PONG\r\n", 5);
    bench->ConnectController(1, peer);
    std::optional<qiv_platform::ScopedClock> clock(std::in_place, bench->Clock());

    qiv_platform::HANDLE h = qiv_platform::OpenComm("COM1:");
    ASSERT_NE(h, qiv_platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(qiv_platform::DescribeComm(h).find("bench:peer") != std::string::npos, true) << qiv_platform::DescribeComm(h);
    qiv_platform::CommState state;
    ASSERT_TRUE(qiv_platform::GetCommState(h, &state));
    state.BaudRate = 9600;
    ASSERT_TRUE(qiv_platform::SetCommState(h, &state));
    qiv_platform::CommTimeouts timeouts{50, 1, 300, 1, 100};
    ASSERT_TRUE(qiv_platform::SetCommTimeouts(h, &timeouts));

    EXPECT_EQ(qiv_platform::OpenComm("COM1:"), qiv_platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(qiv_platform::GetLastError(), qiv_platform::ERROR_SHARING_VIOLATION);

    const std::string command = "PING\r\n";
    DWORD written = 0;
    ASSERT_TRUE(qiv_platform::WriteFile(h, command.data(), static_cast<DWORD>(command.size()), &written));
    EXPECT_EQ(written, command.size());
    const std::uint64_t start = bench->Clock().NowUs();
    char buffer[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(qiv_platform::ReadFile(h, buffer, sizeof buffer, &got));
    EXPECT_EQ(std::string(buffer, got), "PONG\r\n");
    // The line ends at its CR (five characters out), 5 ms, six characters back, then the read's
    // 50 ms interval after the last byte.
    const std::uint64_t lastByte = start + 5209 + 5000 + 6250;
    EXPECT_EQ(bench->Clock().NowUs(), lastByte + 50000);
    ASSERT_TRUE(qiv_platform::CloseHandle(h));
    EXPECT_FALSE(peer.IsConnected());

    h = qiv_platform::OpenComm("COM1:");
    ASSERT_NE(h, qiv_platform::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(qiv_platform::GetCommState(h, &state));
    EXPECT_EQ(state.BaudRate, 9600u) << "the port keeps its settings from the last open";
    EXPECT_TRUE(peer.IsConnected());

    // A handle left open when the bench goes away fails instead of touching freed state.
    clock.reset();
    bench.reset();
    EXPECT_FALSE(qiv_platform::WriteFile(h, command.data(), static_cast<DWORD>(command.size()), &written));
    EXPECT_FALSE(qiv_platform::ReadFile(h, buffer, sizeof buffer, &got));
    EXPECT_TRUE(qiv_platform::CloseHandle(h));
    EXPECT_EQ(qiv_platform::OpenComm("COM1:"), qiv_platform::INVALID_HANDLE_VALUE) << "the bench unmapped its port";
}

}  // namespace
