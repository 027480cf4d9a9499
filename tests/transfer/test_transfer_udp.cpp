// File transfers over UDP on the loopback interface, in real time, against the bench peer on a
// socket of its own: both ways, lost datagrams, foreign and own datagrams, bind failures, cancel.
// Nothing here is sent to any address but 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "periphery/transfer/IEDevice.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Dialog.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "qivutils/Logging.h"
#include "sim/TransferRealTimePeer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;
namespace plat = qiv_platform;
using Role = sim::TransferPeerEngine::Role;
using State = sim::TransferPeerEngine::State;
using Faults = sim::TransferPeerEngine::Faults;

namespace {

class UdpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = transfer_test::FreePort();
        Configure("127.0.0.1", m_port);
        // Never the broadcast default: every test names its peer on loopback.
        plat::SetSetting("transfer.udp.peer", "127.0.0.1:9");
    }
    void TearDown() override {
        for (const char* name : {"transfer.udp.port", "transfer.udp.bind", "transfer.udp.peer", "transfer.udp.retransmit_ms"})
            plat::ClearSetting(name);
        ResetRecord();
    }
    /// The library binds bind:port; its first datagrams go to the peer set with Peer().
    void Configure(const std::string& bind, std::uint16_t port) {
        plat::SetSetting("transfer.udp.port", std::to_string(port));
        plat::SetSetting("transfer.udp.bind", bind);
        plat::SetSetting("transfer.udp.retransmit_ms", "100");
    }
    sim::RealTimeTransferPeer& Peer(Role role, Faults faults = {}) {
        if (faults.retransmitMs == Faults{}.retransmitMs) faults.retransmitMs = 300;
        std::string error;
        m_peer = sim::RealTimeTransferPeer::OverUdp(role, faults, {plat::kLoopbackAddress, 0},
                                                     {plat::kLoopbackAddress, m_port}, error);
        EXPECT_TRUE(m_peer) << error;
        plat::SetSetting("transfer.udp.peer", "127.0.0.1:" + std::to_string(m_peer->LocalAddress().port));
        return *m_peer;
    }
    struct Outcome {
        int result = -1;
        bool succeeded = false;
    };
    Outcome Run(CIEDevice& d) { return {d.ToFromDevice(), d.LastTransferSucceeded()}; }
    Outcome Send(const std::string& data, const std::string& name = "net.bin") {
        transfer_test::WriteFileBytes(m_src / "source.bin", data);
        CIEDevice d(qiv_df::PortNetwork, 0, CStringW::FromUtf8(m_src / "source.bin"), CStringW::FromUtf8(name));
        return Run(d);
    }
    Outcome Receive() {
        CIEDevice d(qiv_df::PortNetwork, 1, CStringW::FromUtf8(m_dir.Path()), CStringW());
        return Run(d);
    }
    /// Receives from an exporting peer that starts once the library listens (an SOH before that
    /// is dropped with the old input, and the next comes three seconds later).
    Outcome ReceiveFrom(sim::RealTimeTransferPeer& exporter) {
        Outcome o;
        std::thread library([&] { o = Receive(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        exporter.Start();
        library.join();
        return o;
    }
    /// Presses Cancel after ms (real time) from a thread of its own.
    std::thread CancelAfter(int ms) {
        return std::thread([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            for (int i = 0; i < 2000 && !PressTransferCancel(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }

    std::uint16_t m_port = 0;
    plat::RecordingDialogService m_dialogs;
    plat::ScopedDialogService m_dialogScope{m_dialogs};
    qiv_logging::CaptureSink m_log;
    transfer_test::DialogRecorder m_views;
    transfer_test::ScratchDir m_dir;
    transfer_test::ScratchDir m_src;
    std::unique_ptr<sim::RealTimeTransferPeer> m_peer;
};

TEST_F(UdpTransfer, FilesGoBothWaysBitExact) {
    for (std::size_t size : {0u, 514u, 1024u, 3u * 1024 * 1024 + 5}) {
        const std::string data = transfer_test::RandomBytes(size, static_cast<std::uint32_t>(size));
        auto& importer = Peer(Role::Import);
        importer.Start();
        const Outcome sent = Send(data);
        ASSERT_TRUE(importer.WaitFinished(5000)) << size;
        EXPECT_TRUE(sent.succeeded) << size;
        EXPECT_EQ(importer.GetState(), State::Done) << size << " " << importer.FailReason();
        EXPECT_EQ(importer.ReceivedName(), "net.bin");
        EXPECT_TRUE(importer.ReceivedData() == data) << size;

        auto& exporter = Peer(Role::Export);
        exporter.SetFile("from-peer.bin", data);
        const Outcome got = ReceiveFrom(exporter);
        EXPECT_TRUE(got.succeeded) << size;
        EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "from-peer.bin") == data) << size;
        EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"from-peer.bin"}));
        EXPECT_EQ(m_views.Last().state, "Final");
    }
    EXPECT_TRUE(m_dialogs.Messages().empty());
}

TEST_F(UdpTransfer, LostDatagramsAreSentAgain) {
    const std::string data = transfer_test::RandomBytes(20 * 512 + 3, 5);
    // Data datagrams of the library lost on the way: its retransmission time-out sends them again.
    auto& importer = Peer(Role::Import, [] {
        Faults f;
        f.loseReceived = {1, 4, 5, 21};
        return f;
    }());
    importer.Start();
    EXPECT_TRUE(Send(data).succeeded);
    ASSERT_TRUE(importer.WaitFinished(5000));
    EXPECT_TRUE(importer.ReceivedData() == data);

    // Data datagrams of the peer lost on the way to the library.
    auto& exporter = Peer(Role::Export, [] {
        Faults f;
        f.drop = {2, 3, 10};
        return f;
    }());
    exporter.SetFile("lossy.bin", data);
    EXPECT_TRUE(ReceiveFrom(exporter).succeeded);
    EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "lossy.bin") == data);
}

TEST_F(UdpTransfer, LostAcksEndCompleteOrInAbortNeverInAWrongFile) {
    const std::string data = transfer_test::RandomBytes(6 * 512, 6);
    // The library's sender resends after a lost acknowledgement; the peer takes the copy as the
    // next packet, notices the wrong end and cancels.
    auto& importer = Peer(Role::Import, [] {
        Faults f;
        f.dropAck = {3};
        return f;
    }());
    importer.Start();
    const Outcome sent = Send(data);
    EXPECT_FALSE(sent.succeeded);
    EXPECT_EQ(m_views.Last().state, "Abort");
    importer.WaitFinished(2000);
    EXPECT_NE(importer.GetState(), State::Done);

    // The peer misses the library's acknowledgement and sends a packet again: the library's byte
    // count catches the copy and nothing is stored.
    auto& exporter = Peer(Role::Export, [] {
        Faults f;
        f.ignoreAck = {2};
        return f;
    }());
    exporter.SetFile("dup.bin", data);
    EXPECT_FALSE(ReceiveFrom(exporter).succeeded);
    EXPECT_TRUE(m_dir.Entries().empty());
    EXPECT_EQ(m_views.Last().state, "Abort");
}

TEST_F(UdpTransfer, DatagramsFromOthersAreIgnoredOnceThePeerIsKnown) {
    const std::string data = transfer_test::RandomBytes(200 * 512, 7);
    auto& importer = Peer(Role::Import);
    importer.Start();
    // Once the transfer runs, a stranger keeps sending SOH, ACK, NAK, ETX and CAN to the library's port.
    std::atomic<bool> stop{false};
    const std::uint16_t port = m_port;
    std::thread stranger([&stop, &importer, port] {
        while (!stop && importer.GetState() != State::Data) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        plat::SOCKET s = plat::OpenUdpSocket();
        plat::BindSocket(s, {plat::kLoopbackAddress, 0});
        const char bytes[] = {0x06, 0x15, 0x18, 0x01, 0x03};
        for (int i = 0; !stop; ++i) {
            plat::SendTo(s, &bytes[i % 5], 1, {plat::kLoopbackAddress, port});
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        plat::CloseSocket(s);
    });
    const Outcome sent = Send(data);
    stop = true;
    stranger.join();
    EXPECT_TRUE(sent.succeeded);
    ASSERT_TRUE(importer.WaitFinished(5000));
    EXPECT_TRUE(importer.ReceivedData() == data);
}

TEST_F(UdpTransfer, OwnDatagramsAreNotTakenForThePeer) {
    // The first datagrams go to the library's own address and port, so it hears its own SOH (as
    // it would hear its own broadcast); that must not count as the peer's answer.
    for (const char* bind : {"127.0.0.1", "any"}) {
        Configure(bind, m_port);
        plat::SetSetting("transfer.udp.peer", "127.0.0.1:" + std::to_string(m_port));
        m_views.Clear();
        std::thread cancel = CancelAfter(1500);
        const Outcome o = Send("data");
        cancel.join();
        EXPECT_EQ(o.result, 1) << bind;
        EXPECT_FALSE(o.succeeded) << bind;
        EXPECT_EQ(m_views.States(), (std::vector<std::string>{"Waiting ...", "Abort"})) << bind;
        EXPECT_TRUE(m_log.Contains("FirstConnect: Cancel")) << bind;
        m_log.Clear();
    }
}

TEST_F(UdpTransfer, SilentPeerThenCancelSendsCanAndEndsPromptly) {
    plat::SOCKET silent = plat::OpenUdpSocket();
    ASSERT_EQ(plat::BindSocket(silent, {plat::kLoopbackAddress, 0}), 0);
    plat::SockAddrIn where;
    plat::GetSocketName(silent, where);
    plat::SetSetting("transfer.udp.peer", "127.0.0.1:" + std::to_string(where.port));
    for (int import = 0; import < 2; ++import) {
        std::thread cancel = CancelAfter(1200);
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = import ? Receive() : Send("data");
        const auto took = std::chrono::steady_clock::now() - start;
        cancel.join();
        EXPECT_EQ(o.result, 1);
        EXPECT_FALSE(o.succeeded);
        EXPECT_LT(took, std::chrono::seconds(4)) << import;
        EXPECT_EQ(m_views.Last().state, "Abort");
        EXPECT_TRUE(m_dialogs.Messages().empty());
    }
    // The sender asked with SOH and both ends said CAN when cancelled.
    std::string heard;
    char b[600];
    while (plat::WaitSocketReadable(silent, 100) > 0) {
        int n = plat::RecvFrom(silent, b, sizeof b, nullptr);
        if (n == 1) heard += b[0];
    }
    plat::CloseSocket(silent);
    EXPECT_NE(heard.find('\x01'), std::string::npos);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), '\x18'), 2);
}

TEST_F(UdpTransfer, BindFailureReturnsZeroAndStartsNoWorker) {
    plat::SOCKET holder = plat::OpenUdpSocket();
    ASSERT_EQ(plat::BindSocket(holder, {plat::kLoopbackAddress, m_port}), 0);
    plat::SetSetting("transfer.udp.peer", "127.0.0.1:9");
    CIEDevice d(qiv_df::PortNetwork, 0, CStringW::FromUtf8(m_src / "x"), CStringW("x"));
    EXPECT_EQ(d.ToFromDevice(), 0);
    plat::CloseSocket(holder);
    EXPECT_TRUE(m_log.Contains("ToFromDeviceThroughNet: bind failed"));
    ASSERT_EQ(m_dialogs.Messages().size(), 1u);
    EXPECT_EQ(m_dialogs.Messages()[0].text, "Another program holds the address: UDP port " + std::to_string(m_port) + " on 127.0.0.1");
    EXPECT_TRUE(m_views.Views().empty());
    EXPECT_EQ(Record().socket, plat::INVALID_SOCKET);

    plat::SetSetting("transfer.udp.bind", "not-an-address");
    CIEDevice bad(qiv_df::PortNetwork, 0, CStringW::FromUtf8(m_src / "x"), CStringW("x"));
    EXPECT_EQ(bad.ToFromDevice(), 0);
    EXPECT_TRUE(m_log.Contains("ToFromDeviceThroughNet: bad network setting transfer.udp.bind"));
}

TEST_F(UdpTransfer, TwoTransfersInARowOnOneDevice) {
    transfer_test::WriteFileBytes(m_src / "twice.bin", transfer_test::RandomBytes(3000, 8));
    CIEDevice d(qiv_df::PortNetwork, 0, CStringW::FromUtf8(m_src / "twice.bin"), CStringW("twice.bin"));
    for (int round = 0; round < 2; ++round) {
        auto& importer = Peer(Role::Import);
        importer.Start();
        EXPECT_EQ(d.ToFromDevice(), 1);
        EXPECT_TRUE(d.LastTransferSucceeded()) << round;
        ASSERT_TRUE(importer.WaitFinished(3000));
        EXPECT_EQ(importer.ReceivedData().size(), 3000u);
    }
}

}  // namespace
