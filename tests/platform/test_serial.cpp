// The serial API over a test pipe on the virtual clock: read and write time-outs, purge, break,
// line state, handles, the port map and the serial trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/BytePipe.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Serial.h"
#include "platform/Trace.h"

namespace qiv_platform {
namespace {

constexpr std::uint64_t kT0 = 1'000'000;  // every test starts its reads one second into virtual time

// What the test sees of its pipe; the port handle owns the pipe itself.
struct PipeState {
    // Has to be set before a pipe on this state waits, because FakePipe's Write and WaitReadable
    // call it without a check. The fixture does so for m_state only.
    VirtualClock* clock = nullptr;
    std::deque<std::uint8_t> input;
    std::string written;
    // SIZE_MAX stands for no limit and is not counted down. Any other value shrinks with each
    // write until a test raises it again.
    std::size_t room = SIZE_MAX;  // bytes the pipe still accepts before writes stall
    bool broken = false;          // the device failed
    bool refuseConfig = false;
    bool refuseBreak = false;
    bool inBreak = false;
    LineConfig config;
    int purgedInput = 0, purgedOutput = 0;
    // Set by the pipe's destructor. The state is shared and outlives the pipe, so a test can still
    // read this after the port has deleted its pipe.
    bool destroyed = false;
};

class FakePipe final : public BytePipe {
public:
    explicit FakePipe(std::shared_ptr<PipeState> s) : m_s(std::move(s)) {}
    ~FakePipe() override { m_s->destroyed = true; }
    bool Configure(const LineConfig& config, DWORD& error) override {
        if (m_s->refuseConfig) {
            error = ERROR_NOT_SUPPORTED;
            return false;
        }
        m_s->config = config;
        return true;
    }
    LineConfig Config() const override { return m_s->config; }
    // Waits in virtual time until there is room, the device breaks or the deadline passes, then
    // takes what fits. With room 5 and 20 bytes offered it returns 5; a further call with no room
    // returns 0 at its deadline, which is a time-out and not an error.
    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, DWORD& error) override {
        m_s->clock->WaitUntil(deadlineUs, [&] { return m_s->room > 0 || m_s->broken; });
        // Checked after the wait, so a failure that a scheduled event causes during the wait is
        // reported by this same call.
        if (m_s->broken) {
            error = ERROR_IO_DEVICE;
            return -1;
        }
        std::size_t k = std::min(n, m_s->room);
        m_s->written.append(reinterpret_cast<const char*>(data), k);
        if (m_s->room != SIZE_MAX) m_s->room -= k;
        return static_cast<long>(k);
    }
    // Does not wait: an empty queue gives 0, and only a broken device gives -1. Bytes beyond n
    // stay queued for the next read.
    long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) override {
        if (m_s->broken) {
            error = ERROR_IO_DEVICE;
            return -1;
        }
        std::size_t k = 0;
        while (k < n && !m_s->input.empty()) {
            data[k++] = m_s->input.front();
            m_s->input.pop_front();
        }
        return static_cast<long>(k);
    }
    // True means only that the device has not failed. It is also returned when the deadline passes
    // with nothing queued, so the caller learns from ReadAvailable whether bytes came.
    bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) override {
        // Waiting on the virtual clock runs the events due on the way, and those events are what
        // put the bytes of Arrive into the queue.
        m_s->clock->WaitUntil(deadlineUs, [&] { return !m_s->input.empty() || m_s->broken; });
        if (m_s->broken) {
            error = ERROR_IO_DEVICE;
            return false;
        }
        return true;
    }
    // Written bytes leave at once and there is no output queue to clear, so a purge of the output
    // is only counted.
    void Purge(bool input, bool output) override {
        if (input) {
            m_s->input.clear();
            ++m_s->purgedInput;
        }
        if (output) ++m_s->purgedOutput;
    }
    bool SetBreak(bool on, DWORD& error) override {
        if (m_s->refuseBreak) {
            error = ERROR_NOT_SUPPORTED;
            return false;
        }
        m_s->inBreak = on;
        return true;
    }
    std::string Describe() const override { return "fake:line"; }

private:
    std::shared_ptr<PipeState> m_s;
};

// Puts the serial API and the fake pipe on one virtual clock: m_scoped installs m_clock as the
// current clock, and the pipe state points to the same object. Time-outs can then be compared to
// the exact millisecond without real waiting. m_clock is declared before m_scoped, so it is still
// alive when the previous clock is put back.
class SerialTest : public ::testing::Test {
protected:
    SerialTest() : m_scoped(m_clock) { m_state->clock = &m_clock; }
    // The port map, trace sink and trace filter outlive a single test, so they are reset here or
    // they would act on the next one.
    ~SerialTest() override {
        // A test that closes the port itself must set m_port to INVALID_HANDLE_VALUE, or the
        // handle would be closed a second time here.
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        ClearPortMap();
        SetSerialTraceSink({});
        SetTraceFilter({});
    }
    // Wraps a pipe directly and so needs no port map entry. Only the latest handle is remembered
    // for the destructor.
    HANDLE Open(const std::string& name = "COM4:") {
        m_port = OpenCommOnPipe(std::make_unique<FakePipe>(m_state), name);
        return m_port;
    }
    // Bytes that reach the port ms milliseconds after kT0 (negative: before the read starts).
    void Arrive(int ms, const std::string& bytes) {
        // The signed product is added to the unsigned kT0 modulo 2^64, so a negative ms still
        // lands right: -5 gives 995000 us. The closure shares ownership of the state, so the event
        // does not depend on the port still being open.
        m_clock.ScheduleAt(kT0 + static_cast<std::int64_t>(ms) * 1000, [s = m_state, bytes] {
            s->input.insert(s->input.end(), bytes.begin(), bytes.end());
        });
    }
    // The clock value becomes a double before the subtraction, so a time before kT0 comes out
    // negative instead of wrapping.
    double MsSinceT0() { return (static_cast<double>(m_clock.NowUs()) - kT0) / 1000.0; }

    VirtualClock m_clock;
    ScopedClock m_scoped;
    std::shared_ptr<PipeState> m_state = std::make_shared<PipeState>();
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

// ---- Read time-outs -------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    CommTimeouts timeouts;
    DWORD size;
    // Must be listed in order of time: the test joins the byte strings in table order and compares
    // what was read with the start of that string.
    std::vector<std::pair<int, std::string>> arrivals;  // ms after the read starts, bytes
    DWORD count;                                        // bytes the read returns
    double returnMs;                                    // when it returns, ms after it started
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The fields are the read interval, read multiplier, read constant, write multiplier and write
// constant, with times in ms. A 10-byte read may therefore take 10 * 1 + 300 = 310 ms in total,
// and a gap of 50 ms after a byte ends it sooner.
constexpr CommTimeouts kInitPort{50, 1, 300, 1, 100};
// The interval is as long as the total and starts only once a byte is there, so it cannot end a
// read before the total does.
constexpr CommTimeouts kFast200{200, 0, 200, 0, 1000};
// An interval of MAXDWORD with both read totals zero makes a read return at once with whatever is
// queued.
constexpr CommTimeouts kNoWait{MAXDWORD, 0, 0, 0, 0};
// MAXDWORD for interval and multiplier with a constant between them and zero: queued bytes return
// at once, otherwise the read waits up to 100 ms for the first ones.
constexpr CommTimeouts kFirstByte100{MAXDWORD, MAXDWORD, 100, 0, 0};
// All zero means no limit at all: a read returns only when its buffer is full, a write when
// everything has been taken.
constexpr CommTimeouts kNone{0, 0, 0, 0, 0};

// One byte every so many ms, until included, lettered from 'a' on. Trickle(20, 40, 380) gives ten
// bytes, of which the eight at 20 to 300 come before a total time-out at 310.
std::vector<std::pair<int, std::string>> Trickle(int from, int every, int until) {
    std::vector<std::pair<int, std::string>> v;
    for (int t = from; t <= until; t += every) v.push_back({t, std::string(1, static_cast<char>('a' + v.size()))});
    return v;
}

// Return times follow from the records above. With kInitPort, bytes at 20, 60 and 105 keep gaps
// under 50 ms; the interval then ends at 155, one ms before the byte at 156, so three bytes
// return. Bytes already queued at the start count their interval from the start of the read, hence
// 50 and not 45. In the huge multiplier case 4 * MAXDWORD + MAXDWORD does not fit 32 bits, and the
// read must still be waiting at 7000 ms.
const ReadCase kReadCases[] = {
    {"InitPortSilenceRunsSizePlusConstant", kInitPort, 10, {}, 0, 310},
    {"InitPortIntervalEndsAReply", kInitPort, 100, {{20, "RE002%%\r\n"}}, 9, 70},
    {"InitPortGapsShorterThanTheIntervalKeepReading", kInitPort, 100, {{20, "a"}, {60, "b"}, {105, "c"}, {156, "d"}}, 3, 155},
    {"InitPortTotalCapsASteadyTrickle", kInitPort, 10, Trickle(20, 40, 380), 8, 310},
    {"InitPortFullBufferReturnsOnArrival", kInitPort, 4, {{30, "abcdef"}}, 4, 30},
    {"InitPortPendingBytesStartTheInterval", kInitPort, 100, {{-5, "xy"}}, 2, 50},
    {"FastSilenceRunsTheRemainingTime", kFast200, 50, {}, 0, 200},
    {"FastLateByteStillEndsAtTheTotal", kFast200, 50, {{150, "a"}, {199, "b"}, {201, "c"}}, 2, 200},
    {"FastFullBufferReturnsOnArrival", kFast200, 3, {{50, "abcd"}}, 3, 50},
    {"NoWaitTakesOnlyWhatIsThere", kNoWait, 10, {{-1, "ok"}, {10, "late"}}, 2, 0},
    {"NoWaitWithNothingThere", kNoWait, 10, {{10, "late"}}, 0, 0},
    {"FirstByteWaitTimesOut", kFirstByte100, 10, {{101, "late"}}, 0, 100},
    {"FirstByteWaitReturnsOnTheFirstChunk", kFirstByte100, 10, {{40, "ab"}, {41, "c"}}, 2, 40},
    {"FirstByteWaitWithBytesPending", kFirstByte100, 10, {{-1, "z"}, {1, "y"}}, 1, 0},
    {"NoTimeoutsWaitForAFullBuffer", kNone, 3, {{100, "a"}, {5000, "bc"}, {6000, "d"}}, 3, 5000},
    {"IntervalOnlyWaitsForTheFirstByte", CommTimeouts{20, 0, 0, 0, 0}, 10, {{1000, "a"}, {1010, "b"}, {1031, "c"}}, 2, 1030},
    {"HugeMultiplierDoesNotWrapToAShortWait", CommTimeouts{0, MAXDWORD, MAXDWORD, 0, 0}, 4, {{7000, "abcd"}}, 4, 7000},
    {"ZeroSizeReadReturnsAtOnce", kNone, 0, {{5, "a"}}, 0, 0},
};

class ReadTimeouts : public SerialTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTimeouts, CountAndReturnTime) {
    const ReadCase& c = GetParam();
    HANDLE h = Open();
    ASSERT_TRUE(SetCommTimeouts(h, &c.timeouts));
    std::string sent;
    for (auto& [ms, bytes] : c.arrivals) {
        Arrive(ms, bytes);
        sent += bytes;
    }
    // Runs the arrivals with negative times, so their bytes are queued before the read starts.
    // Later ones stay scheduled and run while the read waits.
    m_clock.AdvanceTo(kT0);
    // The extra element keeps the vector from being empty, so the zero-size read also gets a real
    // buffer address.
    std::vector<char> buf(c.size + 1, '\0');
    // A value no case expects, so a read that leaves the count unset is noticed even where the
    // expected count is 0.
    DWORD got = 12345;
    ASSERT_TRUE(ReadFile(h, buf.data(), c.size, &got));
    EXPECT_EQ(got, c.count);
    EXPECT_DOUBLE_EQ(MsSinceT0(), c.returnMs);
    EXPECT_EQ(std::string(buf.data(), got), sent.substr(0, got));
}

INSTANTIATE_TEST_SUITE_P(Serial, ReadTimeouts, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, ReadOfABrokenDeviceFailsWithItsErrorAndKeepsWhatArrived) {
    HANDLE h = Open();
    ASSERT_TRUE(SetCommTimeouts(h, &kInitPort));
    Arrive(10, "ab");
    // The failure at 20 ms comes before the interval that "ab" started at 10 would end at 60. The
    // read must stop at the failure, return false and still report the two bytes it already has.
    m_clock.ScheduleAt(kT0 + 20'000, [s = m_state] { s->broken = true; });
    m_clock.AdvanceTo(kT0);
    char buf[16];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(got, 2u);
    EXPECT_DOUBLE_EQ(MsSinceT0(), 20);
}

// ---- Writes ---------------------------------------------------------------------------------

TEST_F(SerialTest, WriteTimeoutReturnsAShortCountAfterMultiplierTimesSizePlusConstant) {
    HANDLE h = Open();
    // For 20 bytes the write may take 20 * 1 + 100 = 120 ms. The pipe takes five bytes at once and
    // the other fifteen wait for room until that time; the call still succeeds, and only the count
    // shows that it fell short.
    CommTimeouts t{0, 0, 0, 1, 100};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    m_state->room = 5;
    m_clock.AdvanceTo(kT0);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789abcdefghij", 20, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(m_state->written, "01234");
    EXPECT_DOUBLE_EQ(MsSinceT0(), 120);
}

TEST_F(SerialTest, WriteWithoutTimeoutsWaitsForRoom) {
    HANDLE h = Open();
    ASSERT_TRUE(SetCommTimeouts(h, &kNone));
    // "he" goes out at once and "llo" only when the event makes room after ten seconds, so the
    // write has to carry on from where the pipe stopped.
    m_state->room = 2;
    m_clock.ScheduleAt(kT0 + 10'000'000, [s = m_state] { s->room = SIZE_MAX; });
    m_clock.AdvanceTo(kT0);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(m_state->written, "hello");
    EXPECT_DOUBLE_EQ(MsSinceT0(), 10'000);
}

TEST_F(SerialTest, WriteToABrokenDeviceFails) {
    HANDLE h = Open();
    m_state->broken = true;
    // Starts at a nonzero value to show that a failing write sets the count to 0.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(written, 0u);
}

// ---- Purge, break, line state, time-out records ------------------------------------------------

TEST_F(SerialTest, PurgeDiscardsPendingInputAndPassesTheDirections) {
    HANDLE h = Open();
    // Lets the last read return at once on the emptied queue; with the all-zero time-outs of a new
    // port it would wait for a full buffer.
    ASSERT_TRUE(SetCommTimeouts(h, &kNoWait));
    Arrive(-1, "stale reply");
    m_clock.AdvanceTo(kT0);
    EXPECT_TRUE(PurgeComm(h, PURGE_TXCLEAR));
    EXPECT_EQ(m_state->purgedInput, 0);
    EXPECT_EQ(m_state->purgedOutput, 1);
    // Two receive flags in one call must reach the pipe as a single purge of the input, and the
    // output count must stay as it was.
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT));
    EXPECT_EQ(m_state->purgedInput, 1);
    EXPECT_EQ(m_state->purgedOutput, 1);
    char buf[32];
    DWORD got = 1;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialTest, BreakStateFollowsEscapeCommFunction) {
    HANDLE h = Open();
    EXPECT_FALSE(IsCommInBreak(h));
    EXPECT_TRUE(EscapeCommFunction(h, SETBREAK));
    EXPECT_TRUE(IsCommInBreak(h));
    EXPECT_TRUE(m_state->inBreak);
    EXPECT_TRUE(EscapeCommFunction(h, CLRBREAK));
    EXPECT_FALSE(IsCommInBreak(h));
    EXPECT_FALSE(m_state->inBreak);

    // When the pipe refuses, its error is passed on and the port must not report a break that the
    // line never entered.
    m_state->refuseBreak = true;
    EXPECT_FALSE(EscapeCommFunction(h, SETBREAK));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(IsCommInBreak(h));
    // The pipe still refuses breaks with ERROR_NOT_SUPPORTED, so the different error shows that
    // the unknown code was turned down before any break was tried.
    EXPECT_FALSE(EscapeCommFunction(h, 77));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SerialTest, ModemLineFunctionsReachThePipe) {
    HANDLE h = Open();
    // Each line is cleared before it is set, so both changes are seen whatever the pipe's defaults
    // are. FakePipe's config changes only in Configure, so the lines must travel as part of the
    // whole line setting.
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_FALSE(m_state->config.dtrOn);
    EXPECT_TRUE(EscapeCommFunction(h, CLRRTS));
    EXPECT_FALSE(m_state->config.rtsOn);
    EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
    EXPECT_TRUE(m_state->config.dtrOn);
    EXPECT_TRUE(EscapeCommFunction(h, SETRTS));
    EXPECT_TRUE(m_state->config.rtsOn);
}

TEST_F(SerialTest, EveryParityAndStopBitsCodeReachesThePipeTypedAndComesBack) {
    HANDLE h = Open();
    struct Case {
        std::uint8_t parityCode, stopCode;
        Parity parity;
        StopBits stop;
    };
    // Five pairs cover the five parity codes and the three stop bit codes without testing every
    // combination. Both directions are checked: code to typed value at the pipe, and back to the
    // code in the record.
    for (const Case& c : {Case{NOPARITY, ONESTOPBIT, Parity::None, StopBits::One},
                          Case{ODDPARITY, ONE5STOPBITS, Parity::Odd, StopBits::OneAndHalf},
                          Case{EVENPARITY, TWOSTOPBITS, Parity::Even, StopBits::Two},
                          Case{MARKPARITY, ONESTOPBIT, Parity::Mark, StopBits::One},
                          Case{SPACEPARITY, TWOSTOPBITS, Parity::Space, StopBits::Two}}) {
        CommState s;
        ASSERT_TRUE(GetCommState(h, &s));
        s.Parity = c.parityCode;
        s.StopBits = c.stopCode;
        ASSERT_TRUE(SetCommState(h, &s));
        EXPECT_EQ(m_state->config.parity, c.parity) << int(c.parityCode);
        EXPECT_EQ(m_state->config.stopBits, c.stop) << int(c.stopCode);
        CommState back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.Parity, c.parityCode);
        EXPECT_EQ(back.StopBits, c.stopCode);
    }
}

TEST_F(SerialTest, SetCommStateAppliesTheLineAndGetCommStateReportsIt) {
    HANDLE h = Open();
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    EXPECT_EQ(s.BaudRate, m_state->config.baudRate);  // the pipe's settings at open
    s.BaudRate = 250000;
    s.ByteSize = 7;
    s.Parity = EVENPARITY;
    s.StopBits = TWOSTOPBITS;
    s.fDtrControl = DTR_CONTROL_DISABLE;
    // A wrong length in the record is accepted and not kept. The port reports the real size, which
    // is why the expected record is corrected before the comparison below.
    s.DCBlength = 3;
    ASSERT_TRUE(SetCommState(h, &s));
    // Fields not set here keep their LineConfig defaults, so the comparison also shows that
    // SetCommState left the remaining line settings alone.
    LineConfig want;
    want.baudRate = 250000;
    want.dataBits = 7;
    want.parity = Parity::Even;
    want.stopBits = StopBits::Two;
    want.dtrOn = false;
    EXPECT_EQ(m_state->config, want);
    CommState back;
    ASSERT_TRUE(GetCommState(h, &back));
    s.DCBlength = sizeof(CommState);
    EXPECT_EQ(back, s);
}

struct BadState {
    const char* name;
    // Damages one field of a record that was valid before, so the rejection can be due to that
    // field alone. The lambdas capture nothing and therefore convert to this plain function
    // pointer.
    void (*spoil)(CommState&);
};
class SetCommStateRejects : public SerialTest, public ::testing::WithParamInterface<BadState> {};

TEST_P(SetCommStateRejects, InvalidRecordsLeaveThePortAsItWas) {
    HANDLE h = Open();
    CommState before;
    ASSERT_TRUE(GetCommState(h, &before));
    // FakePipe would accept any of these settings, so the refusal has to come from SetCommState
    // itself. Comparing the pipe's line as well as the port's record shows that nothing was
    // applied halfway.
    const LineConfig line = m_state->config;
    CommState bad = before;
    GetParam().spoil(bad);
    EXPECT_FALSE(SetCommState(h, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CommState after;
    ASSERT_TRUE(GetCommState(h, &after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(m_state->config, line);
}

INSTANTIATE_TEST_SUITE_P(Serial, SetCommStateRejects,
                         ::testing::Values(BadState{"ZeroBaud", [](CommState& s) { s.BaudRate = 0; }},
                                           BadState{"FourDataBits", [](CommState& s) { s.ByteSize = 4; }},
                                           BadState{"NineDataBits", [](CommState& s) { s.ByteSize = 9; }},
                                           BadState{"ParityFive", [](CommState& s) { s.Parity = 5; }},
                                           BadState{"StopBitsThree", [](CommState& s) { s.StopBits = 3; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, SetCommStateRefusedByTheDeviceKeepsTheOldState) {
    HANDLE h = Open();
    CommState before;
    ASSERT_TRUE(GetCommState(h, &before));
    // The record is valid this time and the device turns it down: the pipe's own error must come
    // through and the port must go on reporting the old speed.
    m_state->refuseConfig = true;
    CommState s = before;
    s.BaudRate = 4800;
    EXPECT_FALSE(SetCommState(h, &s));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CommState after;
    ASSERT_TRUE(GetCommState(h, &after));
    EXPECT_EQ(after, before);
    // The pipe is still refusing, so ERROR_INVALID_PARAMETER shows that the null record is
    // rejected before the device is asked.
    EXPECT_FALSE(SetCommState(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SerialTest, TimeoutsRoundTrip) {
    HANDLE h = Open();
    CommTimeouts t;
    ASSERT_TRUE(GetCommTimeouts(h, &t));
    // A new port starts with all time-outs zero, which means reads and writes without a limit
    // until a test sets others.
    EXPECT_EQ(t, CommTimeouts{});
    for (const CommTimeouts& want : {kInitPort, kFast200, kNoWait, kFirstByte100, CommTimeouts{1, 2, 3, 4, 5}}) {
        ASSERT_TRUE(SetCommTimeouts(h, &want));
        ASSERT_TRUE(GetCommTimeouts(h, &t));
        EXPECT_EQ(t, want);
    }
    EXPECT_FALSE(SetCommTimeouts(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetCommTimeouts(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Counted in tenths so that one and a half stop bits stay a whole number: one start bit, five data
// bits and 1.5 stop bits make 7.5 bits, or 75. Any parity other than None adds one bit, so 8 data
// bits with Mark and one stop bit give 110.
TEST(LineConfig, BitsPerCharacterCountStartParityAndStopBits) {
    struct Case {
        std::uint8_t data;
        Parity parity;
        StopBits stop;
        std::uint32_t tenths;
    } cases[] = {{8, Parity::None, StopBits::One, 100},  {7, Parity::Even, StopBits::One, 100},
                 {8, Parity::Odd, StopBits::Two, 120},   {5, Parity::None, StopBits::OneAndHalf, 75},
                 {8, Parity::Mark, StopBits::One, 110}};
    for (const Case& c : cases) {
        LineConfig l;
        l.dataBits = c.data;
        l.parity = c.parity;
        l.stopBits = c.stop;
        EXPECT_EQ(l.TenthBitsPerChar(), c.tenths) << int(c.data) << int(c.parity) << int(c.stop);
    }
}

// ---- Handles --------------------------------------------------------------------------------

// Every call on something that is not an open port fails with ERROR_INVALID_HANDLE.
void ExpectDead(HANDLE h) {
    CommState s;
    CommTimeouts t;
    char buf[4];
    DWORD n = 9;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(IsCommHandle(h));
    // The call under test is evaluated as the argument, so its error is already set when the body
    // reads it. The reset afterwards keeps one call's error from passing for that of the next.
    auto check = [](bool ok) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
    };
    check(GetCommState(h, &s));
    check(SetCommState(h, &s));
    check(GetCommTimeouts(h, &t));
    check(SetCommTimeouts(h, &t));
    check(ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    // Set again because the read has just zeroed it; otherwise the check after the write would
    // prove nothing.
    n = 9;
    check(WriteFile(h, "x", 1, &n));
    EXPECT_EQ(n, 0u);
    check(PurgeComm(h, PURGE_RXCLEAR));
    check(EscapeCommFunction(h, SETBREAK));
    check(CloseHandle(h));
    EXPECT_FALSE(IsCommInBreak(h));
}

TEST_F(SerialTest, InvalidAndClosedHandlesFail) {
    ExpectDead(nullptr);
    ExpectDead(INVALID_HANDLE_VALUE);
    // A live object of the handle base type that is no port. It must be refused by every call,
    // CloseHandle included, so a check for null or INVALID_HANDLE_VALUE alone would not do.
    HandleObject notAPort;
    ExpectDead(&notAPort);
    HANDLE h = Open();
    EXPECT_TRUE(IsCommHandle(h));
    EXPECT_EQ(DescribeComm(h), "COM4: (fake:line)");
    EXPECT_TRUE(CloseHandle(h));
    m_port = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(m_state->destroyed);
    ExpectDead(h);
}

TEST_F(SerialTest, PortOpensExclusivelyAndReopensAfterClose) {
    int opens = 0;
    MapPortToFactory(7, [&](DWORD&) -> std::unique_ptr<BytePipe> {
        ++opens;
        return std::make_unique<FakePipe>(m_state);
    });
    HANDLE a = OpenComm("COM7:");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DescribeComm(a), "COM7: (fake:line)");
    // Different spellings of port 7. All are refused while it is open, so the lock must go by the
    // parsed number and not by the text.
    for (const char* other : {"COM7:", "com7", "COM07:"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenComm(other), INVALID_HANDLE_VALUE) << other;
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << other;
    }
    EXPECT_EQ(opens, 1);  // a refused open never reaches the device
    ASSERT_TRUE(CloseHandle(a));
    HANDLE b = OpenComm("com7:");
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(CloseHandle(b));
}

TEST_F(SerialTest, AWrappedPipeWithTheSameNameDoesNotReleaseAnOpenPort) {
    MapPortToFactory(6, [&](DWORD&) -> std::unique_ptr<BytePipe> { return std::make_unique<FakePipe>(m_state); });
    HANDLE a = OpenComm("COM6:");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    auto other = std::make_shared<PipeState>();
    // The fixture gives its clock only to m_state, so a second state needs the pointer set by
    // hand.
    other->clock = &m_clock;
    // Wrapping a pipe takes no claim on the name: it succeeds while COM6 is open, and closing this
    // handle must not free the claim that a holds.
    HANDLE b = OpenCommOnPipe(std::make_unique<FakePipe>(other), "COM6:");
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(b));
    EXPECT_EQ(OpenComm("COM6:"), INVALID_HANDLE_VALUE);  // a is still open
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CloseHandle(a));
}

// ---- Port map -------------------------------------------------------------------------------

class PortMapOrder : public SerialTest {
protected:
    // A PERIPHERY_COM8 set outside the test would otherwise decide the first lookup. TearDown
    // removes it again so that later tests do not inherit it.
    void SetUp() override { unsetenv("PERIPHERY_COM8"); }
    void TearDown() override { unsetenv("PERIPHERY_COM8"); }
    // Opens COM8 and returns the error (ERROR_SUCCESS when it opened; the port is closed again).
    DWORD TryOpen() {
        SetLastError(ERROR_SUCCESS);
        HANDLE h = OpenComm("COM8:");
        // A failed open that set no error is turned into ERROR_GEN_FAILURE, since returning
        // ERROR_SUCCESS would read as an opened port.
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SUCCESS ? ERROR_GEN_FAILURE : GetLastError();
        m_description = DescribeComm(h);
        CloseHandle(h);
        return ERROR_SUCCESS;
    }
    PipeFactory Factory() {
        // Makes a new pipe for each open, because every TryOpen closes the port and destroys its
        // pipe. All of them share the one state.
        return [s = m_state](DWORD&) -> std::unique_ptr<BytePipe> { return std::make_unique<FakePipe>(s); };
    }
    // Written only when an open succeeds, so after a failed TryOpen it still holds the text of an
    // earlier one.
    std::string m_description;
};

// /dev/null is no terminal (ERROR_NOT_SUPPORTED); a missing path is ERROR_FILE_NOT_FOUND: the
// error tells which of the two the port map chose.
TEST_F(PortMapOrder, FactoryThenDevicePathThenEnvironment) {
    EXPECT_EQ(TryOpen(), ERROR_FILE_NOT_FOUND);  // nothing mapped
    setenv("PERIPHERY_COM8", "/dev/null", 1);
    EXPECT_EQ(TryOpen(), ERROR_NOT_SUPPORTED);  // the environment is used
    // The variable now names a missing path, so ERROR_NOT_SUPPORTED from the next open can only
    // come from the mapped /dev/null.
    setenv("PERIPHERY_COM8", "/nonexistent/tty", 1);
    MapPortToDevice(8, "/dev/null");
    EXPECT_EQ(TryOpen(), ERROR_NOT_SUPPORTED);  // the mapped path wins over the environment
    MapPortToFactory(8, Factory());
    EXPECT_EQ(TryOpen(), ERROR_SUCCESS);  // the factory wins over both
    EXPECT_EQ(m_description, "COM8: (fake:line)");
    MapPortToDevice(8, "/nonexistent/tty2");
    EXPECT_EQ(TryOpen(), ERROR_SUCCESS);  // also when the path was mapped after the factory
    UnmapPort(8);
    EXPECT_EQ(TryOpen(), ERROR_FILE_NOT_FOUND);  // back to the environment
}

TEST_F(PortMapOrder, FactoryFailureAndNamesThatAreNoPorts) {
    // The error the factory stores must reach the caller of OpenComm unchanged.
    MapPortToFactory(8, [](DWORD& e) -> std::unique_ptr<BytePipe> {
        e = ERROR_ACCESS_DENIED;
        return nullptr;
    });
    EXPECT_EQ(TryOpen(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(TryOpen(), ERROR_ACCESS_DENIED);  // a failed open leaves the name free
    for (const char* name : {"", "foo", "COM", "COMX:", "tty0", "/nonexistent/x"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenComm(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
}

struct NameCase {
    const char* text;
    // -1 means the text is no port name; 0 is a valid number.
    int number;
};
class ControllerPortName : public ::testing::TestWithParam<NameCase> {};
// Accepted are "COM" in any case, one to four digits in the cases shown, and at most one colon at
// the end; leading zeros are dropped, so "COM09" is 9. 10000 is already out of range, and the
// twenty-digit number must give -1 instead of wrapping to some valid port.
TEST_P(ControllerPortName, Parses) { EXPECT_EQ(ParseControllerPortName(GetParam().text), GetParam().number); }
INSTANTIATE_TEST_SUITE_P(
    PortMap, ControllerPortName,
    ::testing::Values(NameCase{"COM1:", 1}, NameCase{"com12", 12}, NameCase{"Com3:", 3}, NameCase{"COM0:", 0},
                      NameCase{"COM09", 9}, NameCase{"COM9999:", 9999}, NameCase{"COM", -1}, NameCase{"COM:", -1},
                      NameCase{"COM1x", -1}, NameCase{"COM1::", -1}, NameCase{"COM 1", -1}, NameCase{"COM-1", -1},
                      NameCase{" COM1", -1}, NameCase{"XCOM1", -1}, NameCase{"COM10000", -1},
                      NameCase{"COM99999999999999999999:", -1}, NameCase{"", -1}, NameCase{"CO", -1},
                      NameCase{"/dev/ttyS0", -1}));

// ---- Trace ----------------------------------------------------------------------------------

TEST_F(SerialTest, TraceReportsWritesAndReadsWithHexAndText) {
    std::vector<std::string> lines;
    SetSerialTraceSink([&](const std::string& l) { lines.push_back(l); });
    EXPECT_TRUE(SerialTraceEnabled());
    HANDLE h = Open("COM5:");
    ASSERT_TRUE(SetCommTimeouts(h, &kInitPort));
    // The extra 500 us show that the stamp keeps fractions: 1000500 us is printed as 1000.500 ms.
    m_clock.AdvanceTo(kT0 + 500);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "AT\r\n", 4, &n));
    // Arrives at 1010 ms, and the 50 ms interval ends the read at 1060. The backslash and the
    // control byte test the escaping: a backslash is doubled in the text, so it cannot be confused
    // with the start of an escape such as \x01.
    Arrive(10, std::string("OK\\\x01", 4));
    char buf[16];
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n));
    ASSERT_EQ(n, 4u);
    ASSERT_TRUE(SetCommTimeouts(h, &kNoWait));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n));  // nothing read: no line
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1000.500 COM5: > 4: 41 54 0D 0A | AT\\r\\n");
    EXPECT_EQ(lines[1], "1060.000 COM5: < 4: 4F 4B 5C 01 | OK\\\\\\x01");  // when the read returned
    SetSerialTraceSink({});
    EXPECT_FALSE(SerialTraceEnabled());
    ASSERT_TRUE(WriteFile(h, "x", 1, &n));
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(SerialTest, TraceFilterRewritesTheTextAndWithholdsTheHex) {
    std::vector<std::string> lines;
    SetSerialTraceSink([&](const std::string& l) { lines.push_back(l); });
    // Sees the text of each traced transfer. When its result differs from the input, the line
    // drops the hex as well, because 31 32 33 34 would still spell out the digits that the text
    // hides.
    SetTraceFilter([](std::string_view text) {
        std::string s(text);
        auto at = s.find("1234");
        if (at != std::string::npos) s.replace(at, 4, "****");
        return s;
    });
    HANDLE h = Open("COM5:");
    m_clock.AdvanceTo(kT0);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "AT+CPIN=1234\r", 13, &n));
    ASSERT_TRUE(WriteFile(h, "ATZ\r", 4, &n));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1000.000 COM5: > 13: (hex withheld) | AT+CPIN=****\\r");
    EXPECT_EQ(lines[0].find("31 32"), std::string::npos);
    EXPECT_EQ(lines[1], "1000.000 COM5: > 4: 41 54 5A 0D | ATZ\\r");  // untouched text keeps its hex
    EXPECT_EQ(m_state->written, "AT+CPIN=1234\rATZ\r");         // the wire is never changed
    // The same filter is applied to text outside the trace lines, and an empty filter hands the
    // text back unchanged.
    EXPECT_EQ(FilterTraceText("PIN 1234"), "PIN ****");
    SetTraceFilter({});
    EXPECT_EQ(FilterTraceText("PIN 1234"), "PIN 1234");
}

}  // namespace
}  // namespace qiv_platform
