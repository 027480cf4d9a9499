// The pty bridge and the periphery-bench tool, end to end through a real pty (real time, bounded).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/PortMap.h"
#include "platform/Serial.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"

namespace {

using Steady = std::chrono::steady_clock;

/// Reads fd until the text contains until or the time is up.
std::string ReadUntil(int fd, const std::string& until, std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so a reply that comes in many small pieces can't stretch
    // the wait beyond the limit.
    const auto deadline = Steady::now() + limit;
    std::string got;
    while (got.find(until) == std::string::npos) {
        // The cast drops fractions, so less than a millisecond left counts as zero and ends the
        // loop. Poll is therefore not given a zero or negative time-out here, and a negative one
        // would wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the time left is worked
        // out again.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        // End of file or a read error returns what has come so far, so the caller's comparison
        // shows the partial text.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// An ASSERT needs a function that returns void, and it leaves only this helper: the failure is
// recorded but the calling test goes on. A short write counts as a failure.
void WriteAll(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(PtyBridge, AnOutsideProgramTalksToTheReceiverThroughThePty) {
    sim::Bench bench;
    auto& receiver = bench.AddVeskReceiver();
    auto bridge = std::make_unique<sim::PtyBridge>(bench, receiver.Port("a"));
    ASSERT_EQ(bridge->SlavePath().rfind("/dev/", 0), 0u);

    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    const int fd = open(bridge->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    WriteAll(fd, "%%print,/cur/term\n");
    EXPECT_EQ(ReadUntil(fd, "\r\n", std::chrono::milliseconds(500)), "RE00C%%/dev/ser/a\r\n");
    // Lines without an identifier stay unanswered here too, and change the receiver.
    WriteAll(fd, "set,/par/pwr/slots,on\n%TEST%\r\n");
    // ReadUntil keeps all that came before the line end, so a reply to the set line would stand in
    // front of this frame and fail the comparison.
    EXPECT_EQ(ReadUntil(fd, "\r\n", std::chrono::milliseconds(500)), "RE006%TEST%\r\n");
    EXPECT_EQ(receiver.Parameter("/par/pwr/slots"), "on");
    EXPECT_EQ(receiver.ReceivedLines("a"),
              (std::vector<std::string>{"%%print,/cur/term", "set,/par/pwr/slots,on", "%TEST%"}));
    close(fd);

    const auto stopping = Steady::now();
    // The bridge is destroyed while the bench and the receiver still live, because it was built on
    // both. The port must be free again afterwards.
    bridge.reset();
    EXPECT_LT(Steady::now() - stopping, std::chrono::milliseconds(500)) << "the clock thread stops promptly";
    EXPECT_FALSE(receiver.Port("a").IsConnected());
}

TEST(PtyBridge, TheSerialLayerOpensThePtyAsADevice) {
    sim::Bench bench;
    auto& receiver = bench.AddNovatelReceiver();
    sim::PtyBridge bridge(bench, receiver.Port("COM1"));
    qiv_platform::MapPortToDevice(7, bridge.SlavePath());
    qiv_platform::HANDLE h = qiv_platform::OpenComm("COM7:");
    ASSERT_NE(h, qiv_platform::INVALID_HANDLE_VALUE) << qiv_platform::GetLastError();
    qiv_platform::CommState state;
    ASSERT_TRUE(qiv_platform::GetCommState(h, &state));
    state.BaudRate = 115200;
    EXPECT_TRUE(qiv_platform::SetCommState(h, &state));
    qiv_platform::CommTimeouts timeouts{50, 1, 300, 1, 100};
    ASSERT_TRUE(qiv_platform::SetCommTimeouts(h, &timeouts));

    const std::string command = "SEND THISPORT TEST\r\n";
    qiv_platform::DWORD n = 0;
    ASSERT_TRUE(qiv_platform::WriteFile(h, command.data(), static_cast<qiv_platform::DWORD>(command.size()), &n));
    char buffer[64] = {};
    // The reply is 6 + 5 = 11 bytes and the buffer holds 64, so the read ends by the time-outs set
    // above and not by a full buffer. The text is then built from n, not from a terminator.
    ASSERT_TRUE(qiv_platform::ReadFile(h, buffer, sizeof buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "TEST\r\n<OK\r\n");
    EXPECT_TRUE(qiv_platform::CloseHandle(h));
    qiv_platform::UnmapPort(7);
}

TEST(PeripheryBenchTool, ServesANovatelReceiverPastEndOfInputUntilSignalled) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        // The child must drop its copy of the write end of its own input; while it held one, the
        // parent's later close would not give it an end of input.
        close(toChild[1]);
        close(fromChild[0]);
        execl(PERIPHERY_BENCH_TOOL, PERIPHERY_BENCH_TOOL, "--language", "novatel", "--port-rate", "COM2=9600",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the test process, and the parent then reads end of file instead
        // of a path.
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);

    // The first line the tool prints is the path of its pty, which is opened below once its
    // newline is removed.
    std::string first = ReadUntil(fromChild[0], "\n", std::chrono::milliseconds(500));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), '\n');
    first.pop_back();
    const int fd = open(first.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << first;
    WriteAll(fd, "LOG COMCONFIGA ONCE\r\n");
    const std::string log = ReadUntil(fd, "\r\n", std::chrono::milliseconds(500));
    EXPECT_EQ(log.rfind("#COMCONFIGA,COM1,", 0), 0u) << log;
    EXPECT_NE(log.find(",COM2,9600,N,8,1,"), std::string::npos) << log;
    // The end of its input does not end it (a background job in a script has none): it still answers.
    close(toChild[1]);
    // With no descriptors, poll is a plain 100 ms sleep, which gives the tool time to meet the end
    // of its input before it is asked again.
    poll(nullptr, 0, 100);
    WriteAll(fd, "LOG COMCONFIGA ONCE\r\n");
    EXPECT_EQ(ReadUntil(fd, "\r\n", std::chrono::milliseconds(500)).rfind("#COMCONFIGA,COM1,", 0), 0u);
    close(fd);

    kill(pid, SIGTERM);  // a signal ends it
    // The -1 stays if the child has not ended by the deadline, and on Linux WIFEXITED is false for
    // it, so a hanging tool takes the failure branch.
    int status = -1;
    const auto deadline = Steady::now() + std::chrono::milliseconds(500);
    while (waitpid(pid, &status, WNOHANG) == 0 && Steady::now() < deadline) {
        poll(nullptr, 0, 5);
    }
    // Death by the default action of SIGTERM is not a normal exit either, so the tool has to catch
    // the signal and return 0 to pass.
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the tool did not stop at SIGTERM";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fromChild[0]);
}

}  // namespace
