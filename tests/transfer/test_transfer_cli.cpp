// The command-line jobs end to end, as separate processes: two `periphery` processes over a pair
// of joined ptys and over UDP on loopback, `periphery` against the bench peer behind a pty, and
// Ctrl-C. Every child is bounded in time and killed when it overruns.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "sim/TransferRealTimePeer.h"
#include "tests/transfer/TransferTestSupport.h"

// Starts the `periphery` executable as child processes and judges each job by its exit status, its
// printed text and the files it leaves. A Child sends its output to a log file, which the tests
// poll to learn how far the job has come; this matters because a sending side is started only once
// the receiving job prints "Waiting ...". Move() keeps that order for two processes, while other
// tests play the far side with a simulated peer inside the test process. Three scratch folders
// keep received files, sources and logs apart, so the receive folder can be checked for leftovers.
extern char** environ;

namespace plat = qiv_platform;
using Role = sim::TransferPeerEngine::Role;
using State = sim::TransferPeerEngine::State;

namespace {

/// One `periphery` process with its output in a file.
class Child {
public:
    // argv points into the strings of all, which therefore have to live until posix_spawn returns,
    // and it ends with the null pointer that call requires. PERIPHERY_EXE has to be a usable path
    // as it stands, since posix_spawn does not search PATH.
    Child(const std::vector<std::string>& args, const std::string& output) : m_output(output) {
        std::vector<std::string> all = {PERIPHERY_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order added: stderr is copied from stdout after stdout has been
        // opened on the log, so both end up in the one file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // After a failed start m_pid is -1, which makes Wait() return -2 and leaves Signal() and
        // the destructor with nothing to do.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // Only a child not yet reaped is killed; after Wait() has collected it, the system may
        // have given its number to another process. The waitpid that follows keeps a killed child
        // from staying a zombie.
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    /// The exit status, or -1 when it had to be killed after timeoutMs.
    int Wait(int timeoutMs) {
        if (m_pid <= 0) return -2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_done = true;
                // A death by signal is reported as 128 plus its number, for example 130 for
                // SIGINT, so it cannot pass for an ordinary exit with 0, 1 or 2.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child is still running at this point; the destructor is what kills it.
        return -1;
    }
    /// Waits until the output holds text; false after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            // Reads the whole log again on each pass, so text printed before the call counts too.
            // A child that has already ended is not noticed, and the wait then runs to its limit.
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    std::string Output() const { return transfer_test::ReadFileBytes(m_output); }

private:
    std::string m_output;
    pid_t m_pid = -1;
    bool m_done = false;
};

class CliTransfer : public ::testing::Test {
protected:
    std::string Out(const char* name) { return m_logs / name; }
    /// Runs receiver, waits until it listens, then runs sender; both must succeed.
    void Move(const std::vector<std::string>& receiver, const std::vector<std::string>& sender, const std::string& data) {
        Child r(receiver, Out("receiver.txt"));
        // A failed assertion returns from Move() but not from the test that called it, so the
        // tests call Move() as their last step.
        ASSERT_TRUE(r.WaitForOutput("Waiting ...", 5000)) << r.Output();
        Child s(sender, Out("sender.txt"));
        const int sent = s.Wait(15000);
        const int received = r.Wait(5000);
        EXPECT_EQ(sent, 0) << s.Output();
        EXPECT_EQ(received, 0) << r.Output();
        EXPECT_NE(r.Output().find("Final"), std::string::npos);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole contents.
        EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "moved.bin") == data);
        // The listing includes hidden entries, so a leftover temporary file would fail the test as
        // well.
        EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"moved.bin"}));
    }
    std::string Source(const std::string& data) {
        transfer_test::WriteFileBytes(m_src / "source.bin", data);
        return m_src / "source.bin";
    }

    transfer_test::ScratchDir m_dir, m_src, m_logs;
};

TEST_F(CliTransfer, TwoProcessesOverJoinedPtysOneWay) {
    std::string error;
    auto bridge = sim::TransferPtyBridge::Create(0, error);
    ASSERT_TRUE(bridge) << error;
    // 307207 bytes, 7 more than a multiple of 1024; the next test sends an exact multiple, 71680.
    const std::string data = transfer_test::RandomBytes(300 * 1024 + 7, 1);
    Move({"--device", bridge->PathB(), "receive-file", m_dir.Path()},
         {"--device", bridge->PathA(), "send-file", Source(data), "--name", "moved.bin"}, data);
}

TEST_F(CliTransfer, TwoProcessesOverJoinedPtysTheOtherWay) {
    std::string error;
    auto bridge = sim::TransferPtyBridge::Create(0, error);
    ASSERT_TRUE(bridge) << error;
    const std::string data = transfer_test::RandomBytes(70 * 1024, 2);
    Move({"--device", bridge->PathA(), "--com", "3", "receive-file", m_dir.Path()},
         {"--device", bridge->PathB(), "--com", "4", "send-file", Source(data), "--name", "moved.bin"}, data);
}

TEST_F(CliTransfer, TwoProcessesOverUdpOnLoopback) {
    // The probing sockets are closed again, so the ports are merely free at this moment. They are
    // then crossed: a is the receiver's own port and the sender's peer, b the reverse.
    const std::uint16_t a = transfer_test::FreePort(), b = transfer_test::FreePort();
    const std::string data = transfer_test::RandomBytes(2 * 1024 * 1024 + 9, 3);
    const std::string pa = std::to_string(a), pb = std::to_string(b);
    Move({"receive-file", m_dir.Path(), "--udp", "--udp-port", pa, "--bind", "127.0.0.1", "--peer", "127.0.0.1:" + pb},
         {"send-file", Source(data), "--name", "moved.bin", "--udp", "--udp-port", pb, "--bind", "127.0.0.1", "--peer",
          "127.0.0.1:" + pa},
         data);
}

TEST_F(CliTransfer, OutsidePeerBehindAPtyBothWays) {
    std::string error;
    const std::string data = transfer_test::RandomBytes(40 * 1024 + 1, 4);
    auto importer = sim::RealTimeTransferPeer::OverPty(Role::Import, {}, error);
    ASSERT_TRUE(importer) << error;
    // The receiving peer is started before the child, which begins sending without waiting for a
    // cue. In the second half the roles turn round, so the exporter is started only after the
    // child reports that it waits.
    importer->Start();
    Child s({"--device", importer->DevicePath(), "send-file", Source(data), "--name", "to-peer.bin"}, Out("s.txt"));
    EXPECT_EQ(s.Wait(15000), 0) << s.Output();
    ASSERT_TRUE(importer->WaitFinished(2000));
    EXPECT_EQ(importer->GetState(), State::Done);
    EXPECT_EQ(importer->ReceivedName(), "to-peer.bin");
    EXPECT_TRUE(importer->ReceivedData() == data);

    auto exporter = sim::RealTimeTransferPeer::OverPty(Role::Export, {}, error);
    ASSERT_TRUE(exporter) << error;
    exporter->SetFile("moved.bin", data);
    Child r({"--device", exporter->DevicePath(), "receive-file", m_dir.Path()}, Out("r.txt"));
    ASSERT_TRUE(r.WaitForOutput("Waiting ...", 5000)) << r.Output();
    exporter->Start();
    EXPECT_EQ(r.Wait(15000), 0) << r.Output();
    EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "moved.bin") == data);
}

TEST_F(CliTransfer, CtrlCPressesCancelAndTheExitStatusSaysSo) {
    std::string error;
    auto silent = sim::RealTimeTransferPeer::OverPty(Role::Import, [] {
        sim::TransferPeerEngine::Faults f;
        // A silent peer keeps the receive waiting, so the signal is what ends it.
        f.silent = true;
        return f;
    }(), error);
    ASSERT_TRUE(silent) << error;
    silent->Start();
    Child r({"--device", silent->DevicePath(), "receive-file", m_dir.Path()}, Out("r.txt"));
    ASSERT_TRUE(r.WaitForOutput("Waiting ...", 5000)) << r.Output();
    r.Signal(SIGINT);
    // Status 1 shows that the process caught SIGINT and ended by itself; a death by the signal
    // would come back as 130.
    EXPECT_EQ(r.Wait(5000), 1) << r.Output();
    EXPECT_NE(r.Output().find("Abort"), std::string::npos) << r.Output();
    EXPECT_NE(r.Output().find("the transfer did not complete"), std::string::npos);
    EXPECT_TRUE(m_dir.Entries().empty());

}

TEST_F(CliTransfer, TerminationSignalsCancelAndLeaveNoUnfinishedFile) {
    // Stopped in mid-file (a service manager's SIGTERM, a closed terminal's SIGHUP), a receive tells
    // the other device, removes its unfinished file and says why it ended.
    for (int sig : {SIGTERM, SIGHUP}) {
        std::string error;
        sim::TransferPeerEngine::Faults stall;
        stall.drop = {3};  // the third packet is lost and not sent again for a minute
        // One minute is far beyond the 5 s allowed to the child, so the file cannot complete
        // before the signal takes effect.
        stall.retransmitMs = 60000;
        auto exporter = sim::RealTimeTransferPeer::OverPty(Role::Export, stall, error);
        ASSERT_TRUE(exporter) << error;
        exporter->SetFile("moved.bin", transfer_test::RandomBytes(4096, 5));
        Child r({"--device", exporter->DevicePath(), "receive-file", m_dir.Path()}, Out("r.txt"));
        ASSERT_TRUE(r.WaitForOutput("Waiting ...", 5000)) << r.Output();
        exporter->Start();
        ASSERT_TRUE(r.WaitForOutput("Loading...", 5000)) << r.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // packets 1 and 2 are in
        r.Signal(sig);
        EXPECT_EQ(r.Wait(5000), 1) << r.Output();
        EXPECT_NE(r.Output().find(sig == SIGTERM ? "cancelled by SIGTERM" : "cancelled by SIGHUP"), std::string::npos)
            << r.Output();
        EXPECT_TRUE(m_dir.Entries().empty()) << sig;
        EXPECT_TRUE(exporter->WaitFinished(2000));
        // The cancelled state on the peer's side shows that the child passed the cancel on over
        // the line.
        EXPECT_EQ(exporter->GetState(), State::Cancelled) << sig;
    }
}

TEST_F(CliTransfer, TimeoutEndsAConnectionNobodyAnswers) {
    struct Case {
        const char* job;
        Role silentPeer;
    } cases[] = {{"receive-file", Role::Export}, {"send-file", Role::Import}};
    for (const Case& c : cases) {
        std::string error;
        sim::TransferPeerEngine::Faults silent;
        silent.silent = true;
        auto peer = sim::RealTimeTransferPeer::OverPty(c.silentPeer, silent, error);
        ASSERT_TRUE(peer) << error;
        peer->Start();
        std::vector<std::string> args = {"--device", peer->DevicePath(), c.job};
        args.push_back(std::string(c.job) == "send-file" ? Source("data") : m_dir.Path());
        args.insert(args.end(), {"--timeout", "1"});
        const auto start = std::chrono::steady_clock::now();
        Child child(args, Out("t.txt"));
        EXPECT_EQ(child.Wait(8000), 1) << c.job << child.Output();
        // The clock starts before the spawn, so the 6 s cover process start and the 1 s timeout; a
        // child ending after 7 s would pass the Wait() above and fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << c.job;
        EXPECT_NE(child.Output().find("the other device did not answer the connection within 1 s"), std::string::npos)
            << child.Output();
        EXPECT_TRUE(m_dir.Entries().empty());
    }
}

TEST_F(CliTransfer, BadCommandLinesAreRefused) {
    // A malformed command line exits 2 and points at the job's help; a well-formed one that cannot
    // be carried out (no such file, a folder that cannot be written) exits 1.
    struct Case {
        std::vector<std::string> args;
        const char* says;
        // 70000 does not fit a 16-bit port and counts as malformed, hence 2; the name "a,b" is
        // well formed as an option but cannot be announced, hence 1.
        int status;
    } cases[] = {
        {{"send-file", Source("x")}, "takes one of --device TTY, --udp or --simulate", 2},
        {{"send-file", "--udp"}, "takes the PATH of the file to send", 2},
        {{"send-file", Source("x"), "--udp", "--bogus"}, "unknown option --bogus", 2},
        {{"send-file", m_src / "absent", "--udp"}, "no file", 1},
        {{"send-file", Source("x"), "--udp", "--name", "a,b"}, "cannot be announced", 1},
        {{"send-file", Source("x"), "--udp", "--udp-port", "70000"}, "--udp-port takes", 2},
        {{"receive-file", "--udp"}, "takes the folder DIR to receive into", 2},
        {{"receive-file", m_src / "absent", "--udp"}, "no folder", 1},
        {{"receive-file", m_dir.Path(), "--udp", "--peer", "nowhere"}, "--peer takes", 2},
        {{"receive-file", m_dir.Path(), "--device", "/dev/null", "--peer", "127.0.0.1"}, "go with --udp", 2},
        {{"receive-file", "/proc", "--udp"}, "cannot write into the folder /proc: it cannot hold files", 1},
        {{"receive-file", m_dir.Path(), "--udp", "--timeout", "soon"}, "--timeout takes a number of seconds", 2},
        {{"send-file", Source("x"), "--udp", "--timeout", "-3"}, "--timeout takes a number of seconds", 2},
    };
    for (const Case& c : cases) {
        Child child(c.args, Out("bad.txt"));
        // If a job started in spite of its bad command line and were still running after 5 s,
        // Wait() would return -1, which matches neither expected status.
        EXPECT_EQ(child.Wait(5000), c.status) << c.says;
        EXPECT_NE(child.Output().find(c.says), std::string::npos) << child.Output();
        // The reasons are the host's own words, not the C library's.
        for (const char* foreign : {"No such file or directory", "Permission denied"})
            EXPECT_EQ(child.Output().find(foreign), std::string::npos) << child.Output();
        if (c.status == 2) {
            EXPECT_NE(child.Output().find("--help)"), std::string::npos) << child.Output();
        }
    }
}

}  // namespace
