// Serial ports on a real pty pair: the test holds the master side, the port opens the slave. These
// tests run on the real clock; every wait is bounded to a few hundred milliseconds and the timing
// checks allow for a loaded machine.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Serial.h"
#include "platform/TtyPipe.h"

namespace qiv_platform_test {
bool ReadTtySpeeds(int fd, std::uint32_t& input, std::uint32_t& output);
bool SetTtySpeeds(int fd, std::uint32_t baud);
}

namespace qiv_platform {
namespace {

constexpr double kSlackMs = 30;  // a loaded machine may wake a waiter this late

double NowMs() { return static_cast<double>(RealClock::Instance().NowUs()) / 1000.0; }

// Runs fn on its own thread and reports whether it finished within ms. A call that hangs is left
// behind (detached) so that the test can fail instead of hanging with it.
template <class Fn>
bool FinishesWithin(int ms, Fn fn, bool& result) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> f = done->get_future();
    std::thread([done, fn]() mutable { done->set_value(fn()); }).detach();
    if (f.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) return false;
    result = f.get();
    return true;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A pty pair. The master's termios calls reach the slave's settings (the kernel routes them there),
// so the test inspects the port's line through the master.
class Pty {
public:
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        const char* name = ptsname(m_master);
        if (name) m_slave = name;
    }
    ~Pty() { CloseMaster(); }
    bool Ok() const { return m_master >= 0 && !m_slave.empty(); }
    int Master() const { return m_master; }
    const std::string& Slave() const { return m_slave; }
    void CloseMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }
    void Write(const std::string& s) { ASSERT_EQ(::write(m_master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Reads what the port wrote, waiting up to waitMs for the first bytes and 20 ms for more.
    std::string Read(int waitMs = 200) {
        std::string out;
        int wait = waitMs;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0) break;
            char buf[256];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            wait = 20;
        }
        return out;
    }
    termios Attr() const {
        termios t{};
        tcgetattr(m_master, &t);
        return t;
    }

private:
    int m_master = -1;
    std::string m_slave;
};

class TtyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.Ok()) << "no pty available"; }
    void TearDown() override {
        if (m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
        ClearPortMap();
    }
    HANDLE OpenSlave() {
        m_port = OpenComm(m_pty.Slave());
        return m_port;
    }
    // Reads under the given time-outs; returns the bytes and the elapsed real time.
    std::string TimedRead(HANDLE h, const CommTimeouts& t, double& elapsedMs, bool expectOk = true, DWORD size = 256) {
        EXPECT_TRUE(SetCommTimeouts(h, &t));
        std::string buf(size, '\0');
        DWORD got = 0;
        double start = NowMs();
        bool ok = ReadFile(h, buf.data(), size, &got);
        elapsedMs = NowMs() - start;
        EXPECT_EQ(ok, expectOk);
        buf.resize(got);
        return buf;
    }

    Pty m_pty;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

TEST_F(TtyTest, OpensByPathAndByMappedNameAndCarriesBytesBothWays) {
    MapPortToDevice(11, m_pty.Slave());
    for (const std::string& name : {m_pty.Slave(), std::string("COM11:")}) {
        SCOPED_TRACE(name);
        HANDLE h = OpenComm(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_NE(DescribeComm(h).find(m_pty.Slave()), std::string::npos);
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, "$PASHQ,RID\r\n", 12, &n));
        EXPECT_EQ(n, 12u);
        EXPECT_EQ(m_pty.Read(), "$PASHQ,RID\r\n");  // raw: no CR/LF translation on the way out
        m_pty.Write(std::string("RE002%%\r\n\x00\xff", 11));
        double ms = 0;
        CommTimeouts t{50, 0, 300, 0, 0};
        EXPECT_EQ(TimedRead(h, t, ms), std::string("RE002%%\r\n\x00\xff", 11));  // and none on the way in
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(TtyTest, TheSameDeviceOpensOnceUnderAnyName) {
    MapPortToDevice(12, m_pty.Slave());
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenComm("COM12:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenComm(m_pty.Slave()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CloseHandle(h));
    m_port = OpenComm("COM12:");
    EXPECT_NE(m_port, INVALID_HANDLE_VALUE);
}

TEST_F(TtyTest, ReadTimeoutsHoldOnTheRealClock) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    double ms = 0;

    // Nothing arrives: the total constant.
    EXPECT_EQ(TimedRead(h, CommTimeouts{50, 0, 100, 0, 0}, ms), "");
    EXPECT_GE(ms, 99);
    EXPECT_LE(ms, 100 + kSlackMs);

    // Interval MAXDWORD, totals 0: at once.
    m_pty.Write("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TimedRead(h, CommTimeouts{MAXDWORD, 0, 0, 0, 0}, ms), "ab");
    EXPECT_LE(ms, kSlackMs);

    // Interval and multiplier MAXDWORD: up to the constant for the first byte.
    EXPECT_EQ(TimedRead(h, CommTimeouts{MAXDWORD, MAXDWORD, 80, 0, 0}, ms), "");
    EXPECT_GE(ms, 79);
    EXPECT_LE(ms, 80 + kSlackMs);
}

TEST_F(TtyTest, PurgeDropsWhatHasArrived) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    m_pty.Write("stale reply\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
    double ms = 0;
    EXPECT_EQ(TimedRead(h, CommTimeouts{MAXDWORD, 0, 0, 0, 0}, ms), "");
    m_pty.Write("fresh");
    EXPECT_EQ(TimedRead(h, CommTimeouts{20, 0, 200, 0, 0}, ms), "fresh");
}

TEST_F(TtyTest, ReadReturnsAnIntervalAfterABurstStops) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    double lastWriteMs = 0;
    std::thread peer([&] {
        for (const char* chunk : {"$GPGGA,", "123519,", "4807.038,N*47\r\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lastWriteMs = NowMs();
            m_pty.Write(chunk);
        }
    });
    double ms = 0;
    std::string got = TimedRead(h, CommTimeouts{50, 0, 1000, 0, 0}, ms);
    double end = NowMs();
    peer.join();
    EXPECT_EQ(got, "$GPGGA,123519,4807.038,N*47\r\n");
    EXPECT_GE(end - lastWriteMs, 49);
    EXPECT_LE(end - lastWriteMs, 50 + kSlackMs);
}

TEST_F(TtyTest, WriteTimeoutStopsAWriteNobodyReads) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CommTimeouts t{0, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    std::string big(1 << 20, 'x');
    DWORD n = 0;
    double start = NowMs();
    EXPECT_TRUE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n));
    double ms = NowMs() - start;
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
    EXPECT_GE(ms, 99);
    EXPECT_LE(ms, 100 + kSlackMs);
}

class TtyRates : public TtyTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(TtyRates, SetCommStateSetsTheRateOnTheDevice) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    // Through an odd rate first, so a standard rate must also replace an arbitrary one.
    for (std::uint32_t baud : {250001u, GetParam()}) {
        s.BaudRate = baud;
        ASSERT_TRUE(SetCommState(h, &s)) << baud << " error " << GetLastError();
        CommState back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, baud);
        std::uint32_t in = 0, out = 0;
        ASSERT_TRUE(qiv_platform_test::ReadTtySpeeds(m_pty.Master(), in, out));
        EXPECT_EQ(out, baud);
        EXPECT_EQ(in, baud);
    }
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "ok", 2, &n));
    EXPECT_EQ(m_pty.Read(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyRates, ::testing::Values(9600u, 115200u, 230400u, 460800u, 921600u, 250000u));

struct Framing {
    const char* name;
    std::uint8_t byteSize, parity, stopBits;
    bool parenb, parodd, cmspar, cstopb;
};
class TtyFraming : public TtyTest, public ::testing::WithParamInterface<Framing> {};

TEST_P(TtyFraming, ParityDataAndStopBitsReachTheDevice) {
    const Framing& f = GetParam();
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    s.ByteSize = f.byteSize;
    s.Parity = f.parity;
    s.StopBits = f.stopBits;
    ASSERT_TRUE(SetCommState(h, &s));
    // A pty keeps every bit but the character size and the parity enable (it always reports CS8
    // without PARENB); that parity is on shows in INPCK, which is set exactly when there is parity.
    termios t = m_pty.Attr();
    EXPECT_EQ((t.c_cflag & PARODD) != 0, f.parodd);
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, f.cmspar);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.cstopb);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, f.parenb);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tty, TtyFraming,
    ::testing::Values(Framing{"8N1", 8, NOPARITY, ONESTOPBIT, false, false, false, false},
                      Framing{"7E1", 7, EVENPARITY, ONESTOPBIT, true, false, false, false},
                      Framing{"8O2", 8, ODDPARITY, TWOSTOPBITS, true, true, false, true},
                      Framing{"6M1", 6, MARKPARITY, ONESTOPBIT, true, true, true, false},
                      Framing{"5S15", 5, SPACEPARITY, ONE5STOPBITS, true, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtyTest, FramingChangesBackToNoParity) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    s.Parity = ODDPARITY;
    ASSERT_TRUE(SetCommState(h, &s));
    s.Parity = NOPARITY;
    ASSERT_TRUE(SetCommState(h, &s));
    termios t = m_pty.Attr();
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), 0u);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
}

TEST_F(TtyTest, MasterClosedFailsTheReadWithoutSpinning) {
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    m_pty.CloseMaster();
    double ms = 0;
    double cpu = ThreadCpuMs();
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(TimedRead(h, CommTimeouts{50, 0, 300, 0, 0}, ms, /*expectOk=*/false), "");
    cpu = ThreadCpuMs() - cpu;
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_LE(ms, 300 + kSlackMs);
    EXPECT_LT(cpu, 50);

    // Without any time-out the read must still come back (it would wait for ever on a live line).
    CommTimeouts none{};
    ASSERT_TRUE(SetCommTimeouts(h, &none));
    bool ok = true;
    ASSERT_TRUE(FinishesWithin(300, [h] {
        char buf[8];
        DWORD got = 0;
        return ReadFile(h, buf, sizeof buf, &got);
    }, ok)) << "read hangs on a dead line";
    EXPECT_FALSE(ok);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n));
}

TEST_F(TtyTest, CloseRestoresTheDevicesOriginalSettings) {
    // Give the device settings of its own first: cooked, echoing, 4800 baud, two stop bits.
    termios orig = m_pty.Attr();
    orig.c_lflag |= ICANON | ECHO | ISIG;
    orig.c_iflag |= ICRNL | IXON;
    orig.c_oflag |= OPOST | ONLCR;
    orig.c_cflag |= CSTOPB | CREAD;
    cfsetispeed(&orig, B4800);
    cfsetospeed(&orig, B4800);
    ASSERT_EQ(tcsetattr(m_pty.Master(), TCSANOW, &orig), 0);
    orig = m_pty.Attr();

    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_pty.Attr().c_lflag & ICANON, 0u);  // raw while open
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    EXPECT_EQ(s.BaudRate, 4800u);
    EXPECT_EQ(s.StopBits, TWOSTOPBITS);  // opening keeps the device's framing
    s.BaudRate = 250000;                 // an arbitrary rate must not survive the close either
    s.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(h, &s));
    ASSERT_TRUE(EscapeCommFunction(h, SETBREAK));
    EXPECT_TRUE(IsCommInBreak(h));
    ASSERT_TRUE(CloseHandle(h));
    m_port = INVALID_HANDLE_VALUE;

    termios after = m_pty.Attr();
    EXPECT_EQ(after.c_iflag, orig.c_iflag);
    EXPECT_EQ(after.c_oflag, orig.c_oflag);
    EXPECT_EQ(after.c_cflag, orig.c_cflag);
    EXPECT_EQ(after.c_lflag, orig.c_lflag);
    std::uint32_t in = 0, out = 0;
    ASSERT_TRUE(qiv_platform_test::ReadTtySpeeds(m_pty.Master(), in, out));
    EXPECT_EQ(in, 4800u);
    EXPECT_EQ(out, 4800u);
}

TEST_F(TtyTest, CloseRestoresAnArbitraryOriginalRate) {
    ASSERT_TRUE(qiv_platform_test::SetTtySpeeds(m_pty.Master(), 250000));
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CommState s;
    ASSERT_TRUE(GetCommState(h, &s));
    EXPECT_EQ(s.BaudRate, 250000u);
    s.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(h, &s));
    ASSERT_TRUE(CloseHandle(h));
    m_port = INVALID_HANDLE_VALUE;
    std::uint32_t in = 0, out = 0;
    ASSERT_TRUE(qiv_platform_test::ReadTtySpeeds(m_pty.Master(), in, out));
    EXPECT_EQ(out, 250000u);
    EXPECT_EQ(in, 250000u);
}

TEST_F(TtyTest, TtyPipeReportsTheDeviceAndRefusesWhatIsNoTerminal) {
    DWORD error = ERROR_SUCCESS;
    auto pipe = TtyPipe::Open(m_pty.Slave(), error);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->Describe(), m_pty.Slave());
    EXPECT_GE(pipe->Fd(), 0);
    EXPECT_EQ(pipe->Config().dataBits, 8);
    EXPECT_EQ(pipe->Config().parity, qiv_platform::Parity::None);
    pipe.reset();
    EXPECT_FALSE(TtyPipe::Open("/dev/null", error));
    EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(TtyPipe::Open("/nonexistent/tty", error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(TtyTest, TtyPipeOnTheVirtualClockDoesNotHangWhenNothingArrives) {
    // A real device read while tests run on virtual time: the wait is in real time, and the virtual
    // clock is moved to the deadline afterwards, so the read ends.
    HANDLE h = OpenSlave();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    VirtualClock clock(5'000'000);
    ScopedClock scoped(clock);
    CommTimeouts t{20, 0, 40, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    bool timedOut = false;
    ASSERT_TRUE(FinishesWithin(300, [h] {
        char buf[8];
        DWORD got = 7;
        bool ok = ReadFile(h, buf, sizeof buf, &got);
        return ok && got == 0;
    }, timedOut)) << "read hangs on virtual time";
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(clock.NowUs(), 5'040'000u);
}

}  // namespace
}  // namespace qiv_platform
