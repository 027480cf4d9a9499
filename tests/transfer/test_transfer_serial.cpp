// File transfers over a bench serial line on the virtual clock: CIEDevice with its worker and
// status threads against the bench's file-transfer peer, both ways, clean and with faults.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "periphery/transfer/IEDevice.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "platform/DataFile.h"
#include "platform/Dialog.h"
#include "platform/PortMap.h"
#include "qivutils/Logging.h"
#include "sim/BenchLine.h"
#include "sim/FileTransferPeer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;
namespace plat = qiv_platform;
using Role = sim::TransferPeerEngine::Role;
using State = sim::TransferPeerEngine::State;
using Phase = sim::TransferPeerEngine::Phase;
using Faults = sim::TransferPeerEngine::Faults;

namespace {

// Runs whole transfers through CIEDevice and compares what both ends are left with: the stored or
// received bytes, the peer's state, the warnings shown and the status dialog's views. A test calls
// Peer() to build the other device and map the port to it, starts that peer, then calls Send() or
// Receive(), which return once the transfer has ended. Cancels and file changes must therefore be
// set up beforehand, as callbacks on the virtual clock or on the peer. The port map and the
// transfer record outlive a test, so the fixture resets both. Worker and status threads run in
// real time beside the virtual clock, which is why pressing Cancel has to poll.
constexpr int kCom = 1;
// The three texts are compared whole with the dialog messages, so they must match the library's
// wording letter for letter, spelling included.
const char kWarnInfo[] = "Error in transferred file`s information.";
const char kWarnSent[] = "Error in transferred packet.";
const char kWarnReceived[] = "Error in received packed.";

class SerialTransfer : public ::testing::Test {
protected:
    // The mapped factory holds plain pointers to m_peer and m_opens, so the port is unmapped here,
    // before the members are destroyed. The record is reset so that no abort or running mark
    // reaches the next test.
    void TearDown() override {
        plat::UnmapPort(kCom);
        ResetRecord();
    }

    // Each call replaces the peer and maps the port anew. A reference from an earlier call dangles
    // afterwards, so a test must finish its checks on the old peer first.
    sim::FileTransferPeer& Peer(Role role, const Faults& faults = {}) {
        m_peer = std::make_unique<sim::FileTransferPeer>(*m_core, "collector", role, faults);
        // The factory shares ownership of the core, while the peer and the counter remain the
        // fixture's and are passed as plain pointers.
        std::shared_ptr<sim::BenchCore> core = m_core;
        sim::FileTransferPeer* peer = m_peer.get();
        int* opens = &m_opens;
        plat::MapPortToFactory(kCom, [core, peer, opens](plat::DWORD& error) {
            // Counting here, where the line is really opened, lets a test tell a reused port from
            // one opened again.
            ++*opens;
            return sim::BenchLine::Open(core, *peer, "COM1", plat::LineConfig{}, error);
        });
        return *m_peer;
    }

    // The result and the success are separate answers: 0 means that the transfer could not be
    // prepared, 1 that it ran, even if it ended in an abort. The initial -1 is neither.
    struct Outcome {
        int result = -1;
        bool succeeded = false;
        std::string stored;
    };
    Outcome Run(CIEDevice& device) {
        Outcome o;
        o.result = device.ToFromDevice();
        o.succeeded = device.LastTransferSucceeded();
        o.stored = device.LastReceivedPath().ToUtf8();
        // The device still exists here, so its port is open while the last bytes travel; without
        // this the peer could miss the final ETX or CAN and its state would be read too early.
        Drain();
        return o;
    }
    Outcome Send(const std::string& path, const std::string& name) {
        // Direction 0 exports: the path says what to read, and the name is what the peer is told,
        // which may differ.
        CIEDevice device(static_cast<qiv_df::ECommPort>(kCom), 0, CStringW::FromUtf8(path), CStringW::FromUtf8(name));
        return Run(device);
    }
    Outcome Receive() {
        // Direction 1 imports: the path is the target folder, and the name stays empty because the
        // sending peer announces it.
        CIEDevice device(static_cast<qiv_df::ECommPort>(kCom), 1, CStringW::FromUtf8(m_dir.Path()), CStringW());
        return Run(device);
    }
    /// Lets the line carry what is still on it (the last byte the worker wrote) before the port closes.
    void Drain() { m_core->clock.SleepUs(200000); }
    std::string Source(const std::string& data, const std::string& name = "source.bin") {
        // Sources live in their own folder, so the entries of m_dir show just what a receive has
        // left there.
        const std::string path = m_src / name;
        transfer_test::WriteFileBytes(path, data);
        return path;
    }
    std::vector<std::string> Warnings() const {
        std::vector<std::string> texts;
        for (auto& m : m_dialogs.Messages()) texts.push_back(m.text);
        return texts;
    }
    /// Presses Cancel on the dialog as the user would and waits until the dialog has taken it.
    static void PressCancelNow() {
        // The dialog may still be on its way (the clock runs ahead of the status thread).
        for (int i = 0; i < 5000 && !PressTransferCancel(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Waits in real time, up to about 2 seconds, until the abort flag is set. Returning
        // earlier could let virtual time run on as if Cancel had not been pressed.
        for (int i = 0; i < 2000 && Record().bAbort == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failed ASSERT leaves just this function, so the test itself goes on and reports its
        // own mismatches too.
        ASSERT_EQ(Record().bAbort, 1);
    }
    /// Presses Cancel when the clock reaches atUs.
    void CancelAt(std::uint64_t atUs) {
        // The time is absolute on the virtual clock, so callers add their delay to NowUs(). It has
        // to be scheduled before Send() or Receive(), which block until the transfer ends.
        m_core->clock.ScheduleAt(atUs, [] { PressCancelNow(); });
    }

    // The order of the members matters: the clock scope refers to the core and the dialog scope to
    // the recorder, so each comes after what it uses. Destruction runs backwards and removes the
    // peer before the core it was built on.
    std::shared_ptr<sim::BenchCore> m_core = std::make_shared<sim::BenchCore>();
    plat::ScopedClock m_clock{m_core->clock};
    plat::RecordingDialogService m_dialogs;
    plat::ScopedDialogService m_dialogScope{m_dialogs};
    qiv_logging::CaptureSink m_log;
    transfer_test::DialogRecorder m_views;
    transfer_test::ScratchDir m_dir;
    transfer_test::ScratchDir m_src;
    int m_opens = 0;
    std::unique_ptr<sim::FileTransferPeer> m_peer;
};

// ---- clean transfers ----------------------------------------------------------------------------

class SerialSizes : public SerialTransfer, public ::testing::WithParamInterface<std::size_t> {};

// Covers the export for each file size, from the announced name and size through the packet
// lengths to the dialog's last view.
TEST_P(SerialSizes, ExportReachesThePeerBitExact) {
    const std::size_t size = GetParam();
    const std::string data = transfer_test::RandomBytes(size, 11);
    auto& peer = Peer(Role::Import);
    peer.Start();
    const Outcome o = Send(Source(data), "data.bin");
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(peer.GetState(), State::Done) << peer.FailReason();
    EXPECT_EQ(peer.ReceivedName(), "data.bin");
    EXPECT_EQ(peer.AnnouncedSize(), static_cast<long long>(size));
    EXPECT_TRUE(peer.ReceivedData() == data);
    // Every packet but the last carries 512 bytes; the last the rest.
    const auto lengths = peer.GetStats().packetLengths;
    // Rounds up to whole packets: 0 bytes need none, 512 need one, 514 need two and 3000 need six.
    ASSERT_EQ(lengths.size(), (size + 511) / 512);
    // Writing i + 1 on the left keeps the unsigned comparison right for an empty file, where
    // size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 515u);
    if (!lengths.empty()) {
        // The - 1 and + 1 keep a full last packet from counting as empty: 1024 gives 1023 % 512 +
        // 1 + 3 = 515, and 514 gives 1 + 1 + 3 = 5. An empty file is left out because size - 1
        // would wrap.
        EXPECT_EQ(lengths.back(), (size - 1) % 512 + 1 + 3);
    }
    // The line ends with ETX after the last acknowledged packet.
    EXPECT_EQ(peer.ReceivedBytes().back(), '\x03');
    EXPECT_TRUE(Warnings().empty());
    const StatusDialogView v = m_views.Last();
    EXPECT_EQ(v.caption, "Export file");
    EXPECT_EQ(v.fileName, "data.bin");
    EXPECT_EQ(v.fileSize, std::to_string(size) + " bytes");
    EXPECT_EQ(v.state, "Final");
    // The progress range divides by the packet length of 515, not by the payload of 512: 3000
    // bytes give 5 + 1 = 6.
    EXPECT_EQ(v.rangeUpper, static_cast<int>(size / 515) + 1);
    // The whole sequence is compared, so a skipped, repeated or additional state fails as well.
    EXPECT_EQ(m_views.States(), (std::vector<std::string>{"Waiting ...", "Uploading...", "Final"}));
    EXPECT_TRUE(m_log.Contains("FirstConnect: SendCmd BEGIN"));
    EXPECT_TRUE(m_log.Contains("TransferData: Exiting"));
}

TEST_P(SerialSizes, ImportStoresTheFileBitExact) {
    const std::size_t size = GetParam();
    const std::string data = transfer_test::RandomBytes(size, 12);
    auto& peer = Peer(Role::Export);
    peer.SetFile("incoming.dat", data);
    peer.Start();
    const Outcome o = Receive();
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(peer.GetState(), State::Done);
    EXPECT_EQ(o.stored, m_dir / "incoming.dat");
    // One single entry also proves that the temporary file used during the receive is gone.
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"incoming.dat"}));
    EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "incoming.dat") == data);
    EXPECT_TRUE(Warnings().empty());
    const StatusDialogView v = m_views.Last();
    EXPECT_EQ(v.caption, "Import file");
    EXPECT_EQ(v.fileName, "incoming.dat");
    EXPECT_EQ(v.fileSize, std::to_string(size) + " bytes");
    EXPECT_EQ(v.state, "Final");
    EXPECT_EQ(m_views.States(), (std::vector<std::string>{"Waiting ...", "Loading...", "Final"}));
    EXPECT_TRUE(m_log.Contains("ReceiveData:FileName: " + (m_dir / "incoming.dat")));
    EXPECT_TRUE(m_log.Contains("ReceiveData: Exiting"));
}

// The sizes sit around the packet limit: no data packet at all, one byte, exactly one full packet,
// two bytes more, exactly two, and 3000 with a rest of 440. The largest makes 4096 full packets
// and one of 77 bytes.
INSTANTIATE_TEST_SUITE_P(Files, SerialSizes, ::testing::Values(0u, 1u, 512u, 514u, 1024u, 3000u, 2u * 1024 * 1024 + 77));

TEST_F(SerialTransfer, TwoTransfersInARowReuseTheOpenPort) {
    auto& peer = Peer(Role::Import);
    peer.Start();
    const std::string first = transfer_test::RandomBytes(1500, 1);
    const std::string path = Source(first);
    // One device object serves both transfers, as Send() would create a new one each time. Its
    // name stays "one.bin" while the content of the file changes.
    CIEDevice device(static_cast<qiv_df::ECommPort>(kCom), 0, CStringW::FromUtf8(path), CStringW("one.bin"));
    EXPECT_EQ(device.ToFromDevice(), 1);
    EXPECT_TRUE(device.LastTransferSucceeded());
    // ToFromDevice is called directly here, without Run(), so the test itself has to let the last
    // bytes arrive before it looks at the peer.
    Drain();
    EXPECT_TRUE(peer.ReceivedData() == first);
    EXPECT_EQ(peer.GetState(), State::Done);

    const std::string second = transfer_test::RandomBytes(700, 2);
    transfer_test::WriteFileBytes(path, second);
    // Restart() keeps the object to which the open line is bound; a new Peer() would destroy it
    // and map the port again.
    peer.Restart();
    EXPECT_EQ(device.ToFromDevice(), 1);
    EXPECT_TRUE(device.LastTransferSucceeded());
    Drain();
    EXPECT_EQ(peer.GetState(), State::Done);
    EXPECT_EQ(peer.ReceivedName(), "one.bin");
    EXPECT_TRUE(peer.ReceivedData() == second);
    EXPECT_EQ(m_opens, 1);
}

// ---- damaged packets ----------------------------------------------------------------------------

struct Damage {
    const char* what;
    Faults faults;
    std::size_t size;
};

// GoogleTest finds this overload by the argument's type and prints the fault in words instead of
// the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what << ", " << d.size << " bytes"; }

// Import and export are separate suites over the same parameter type, so each can be given its own
// list of faults.
class SerialImportDamage : public SerialTransfer, public ::testing::WithParamInterface<Damage> {};
class SerialExportDamage : public SerialTransfer, public ::testing::WithParamInterface<Damage> {};

// Lets a fault set be written in place as an expression, with everything not set in the lambda
// left at its default.
Faults With(std::function<void(Faults&)> set) {
    Faults f;
    set(f);
    return f;
}

// The sending peer damages its packets and the library has to refuse them until a good copy comes.
TEST_P(SerialImportDamage, FileIsStillBitExact) {
    const Damage& d = GetParam();
    const std::string data = transfer_test::RandomBytes(d.size, 21);
    auto& peer = Peer(Role::Export, d.faults);
    peer.SetFile("damaged.bin", data);
    peer.Start();
    const Outcome o = Receive();
    EXPECT_TRUE(o.succeeded) << d.what;
    EXPECT_EQ(peer.GetState(), State::Done) << d.what << ": " << peer.FailReason();
    EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "damaged.bin") == data) << d.what;
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"damaged.bin"})) << d.what;
    // Proves that the fault took effect; a fault that did not fire would otherwise pass as a clean
    // transfer.
    EXPECT_GT(peer.GetStats().resends, 0) << d.what;
    EXPECT_TRUE(Warnings().empty()) << d.what;
}

// The opposite direction: the peer receives, refuses what arrives damaged, and the library has to
// send the same packet again.
TEST_P(SerialExportDamage, FileIsStillBitExact) {
    const Damage& d = GetParam();
    const std::string data = transfer_test::RandomBytes(d.size, 22);
    auto& peer = Peer(Role::Import, d.faults);
    peer.Start();
    const Outcome o = Send(Source(data), "damaged.bin");
    EXPECT_TRUE(o.succeeded) << d.what;
    EXPECT_EQ(peer.GetState(), State::Done) << d.what << ": " << peer.FailReason();
    EXPECT_TRUE(peer.ReceivedData() == data) << d.what;
    EXPECT_GT(peer.GetStats().naksSent, 0) << d.what;
}

// Line noise on the data packets, in either direction.
const Damage kLineDamage[] = {
    {"one corrupted byte", With([](Faults& f) { f.corrupt = {2}; }), 1536},
    {"corrupted three times in a row", With([](Faults& f) { f.corrupt = {1, 2, 3}; }), 514},
    {"1% of packets corrupted", With([](Faults& f) { f.corruptRate = 0.01; f.seed = 5; }), 1024 * 1024},
    {"30% of packets corrupted", With([](Faults& f) { f.corruptRate = 0.3; f.seed = 6; }), 64 * 1024},
    {"slow replies", With([](Faults& f) { f.delayMs = 700; f.corrupt = {1}; }), 1100},
};
// Faults of a sending device: packets that go short, lost, or with a byte twice.
const Damage kSenderDamage[] = {
    {"packet cut short", With([](Faults& f) { f.truncate = {2}; }), 1536},
    {"packet lost", With([](Faults& f) { f.drop = {3}; }), 1536},
    {"a byte doubled", With([](Faults& f) { f.doubleByte = {1, 4}; }), 2048},
};
// GoogleTest accepts letters, digits and underscores in test names, so the index is used in place
// of the descriptions with their blanks and percent signs.
std::string DamageName(const ::testing::TestParamInfo<Damage>& i) { return "case" + std::to_string(i.index); }

INSTANTIATE_TEST_SUITE_P(Line, SerialImportDamage, ::testing::ValuesIn(kLineDamage), DamageName);
INSTANTIATE_TEST_SUITE_P(Sender, SerialImportDamage, ::testing::ValuesIn(kSenderDamage), DamageName);
// Exports run with line noise alone: the sender faults need a peer that sends the data, and here
// the library does.
INSTANTIATE_TEST_SUITE_P(Line, SerialExportDamage, ::testing::ValuesIn(kLineDamage), DamageName);

// ---- lost and garbled acknowledgements ----------------------------------------------------------

TEST_F(SerialTransfer, LostAckOfTheImportEndsInAbortWithoutAFile) {
    // The peer does not hear the acknowledgement of packet 2 and sends it again: a duplicate the
    // byte count catches.
    for (int packet : {1, 2, 3}) {
        // The file is exactly three packets long, so the loop covers the first, a middle and the
        // last acknowledgement.
        auto& peer = Peer(Role::Export, With([packet](Faults& f) { f.ignoreAck = {packet}; }));
        peer.SetFile("dup.bin", transfer_test::RandomBytes(3 * 512, 30));
        peer.Start();
        const Outcome o = Receive();
        EXPECT_EQ(o.result, 1);
        // The repeated packet has a valid CRC, so the check of the packet alone cannot reveal it;
        // the byte count has to turn the transfer into a failure.
        EXPECT_FALSE(o.succeeded) << packet;
        EXPECT_EQ(m_views.Last().state, "Abort") << packet;
        EXPECT_TRUE(m_dir.Entries().empty()) << packet;
        EXPECT_TRUE(m_log.Contains("ReceiveData: TestPackets")) << packet;
        // Views and log are emptied so that the next turn cannot pass on what this one recorded.
        m_views.Clear();
        m_log.Clear();
    }
}

TEST_F(SerialTransfer, GarbledAckOfTheExportEndsCompleteOrInAbort) {
    // A garbled acknowledgement makes the library send the packet again; the peer takes the copy as
    // the next packet, so the transfer must not end as a success on the library's side.
    for (int packet : {1, 2, 4}) {
        auto& peer = Peer(Role::Import, With([packet](Faults& f) { f.garbleAck = {packet}; }));
        peer.Start();
        // 2148 bytes make five packets, so none of the three garbled acknowledgements belongs to
        // the last one.
        const std::string data = transfer_test::RandomBytes(4 * 512 + 100, 31);
        const Outcome o = Send(Source(data), "dup.bin");
        EXPECT_EQ(o.result, 1);
        // Each of the three turns expects an abort on the library's side and a failure on the
        // peer's.
        EXPECT_FALSE(o.succeeded) << packet;
        EXPECT_EQ(m_views.Last().state, "Abort") << packet;
        EXPECT_EQ(peer.GetState(), State::Failed) << packet;
        m_views.Clear();
    }
}

TEST_F(SerialTransfer, AckLostOnTheLineLeavesTheSenderWaitingUntilCancel) {
    auto& peer = Peer(Role::Import, With([](Faults& f) { f.dropAck = {2}; }));
    peer.Start();
    // The cancel comes after 100 virtual seconds, which the test does not spend in real time. The
    // library does not repeat a packet on silence, so without the cancel the wait would not end.
    CancelAt(m_core->NowUs() + 100'000'000);
    const Outcome o = Send(Source(transfer_test::RandomBytes(2000, 32)), "lost.bin");
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(m_views.Last().state, "Abort");
    EXPECT_EQ(peer.GetState(), State::Cancelled);
    EXPECT_TRUE(Warnings().empty());
}

// ---- cancel and CAN -----------------------------------------------------------------------------

TEST_F(SerialTransfer, SilentPeerThenCancelEndsInAbortWithCan) {
    for (int import = 0; import < 2; ++import) {
        // The peer takes the role opposite to the library's: an importing library faces an
        // exporting peer.
        auto& peer = Peer(import ? Role::Export : Role::Import, With([](Faults& f) { f.silent = true; }));
        peer.SetFile("never.bin", "never");
        peer.Start();
        CancelAt(m_core->NowUs() + 60'000'000);
        const Outcome o = import ? Receive() : Send(Source("data"), "data.bin");
        EXPECT_EQ(o.result, 1);
        EXPECT_FALSE(o.succeeded);
        EXPECT_EQ(m_views.Last().state, "Abort");
        // Once the transfer has ended there is nothing left to cancel, so the dialog must have
        // disabled its button.
        EXPECT_FALSE(m_views.Last().cancelEnabled);
        // The peer was told, and the user saw no warning (the cancel was theirs).
        EXPECT_NE(peer.ReceivedBytes().find('\x18'), std::string::npos) << import;
        EXPECT_TRUE(Warnings().empty()) << import;
        EXPECT_TRUE(m_dir.Entries().empty());
        EXPECT_GE(m_core->NowUs(), 60'000'000u);
        // The two directions wait for the connection in different places, each with its own log
        // text. The log is not cleared between the turns, but the first turn's text cannot satisfy
        // the second.
        EXPECT_TRUE(m_log.Contains(import ? "CCalcThread::WaitCommChar() Cancel" : "FirstConnect: Cancel"));
        EXPECT_EQ(Record().bAbort, 0);  // cleared for the next transfer
        m_views.Clear();
    }
}

TEST_F(SerialTransfer, CancelDuringTheDataPhaseKeepsAnExistingFile) {
    transfer_test::WriteFileBytes(m_dir / "keep.bin", "precious");
    auto& peer = Peer(Role::Export);
    peer.SetFile("keep.bin", transfer_test::RandomBytes(10 * 512, 40));
    // The cancel falls on packet 4 of 10, when part of the new content has already been received.
    peer.OnDataPacket(4, [] { PressCancelNow(); });
    peer.Start();
    const Outcome o = Receive();
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(peer.GetState(), State::Cancelled);
    // Incoming data goes to a temporary file and takes the final name on success, so an abort
    // leaves the old content whole.
    EXPECT_EQ(transfer_test::ReadFileBytes(m_dir / "keep.bin"), "precious");
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"keep.bin"}));
    EXPECT_TRUE(Warnings().empty());

    // A complete transfer replaces it.
    const std::string data = transfer_test::RandomBytes(700, 41);
    // This call destroys the first peer, so its reference must not be used from here on.
    auto& next = Peer(Role::Export);
    next.SetFile("keep.bin", data);
    next.Start();
    EXPECT_TRUE(Receive().succeeded);
    EXPECT_TRUE(transfer_test::ReadFileBytes(m_dir / "keep.bin") == data);
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"keep.bin"}));
}

// The role is the peer's, not the library's; the test and its name turn it round.
struct CanCase {
    Role peerRole;
    Phase phase;
};

std::string CanCaseName(const ::testing::TestParamInfo<CanCase>& i) {
    // Indexed by the value of Phase, so the texts must stay in the order of that enum. A peer that
    // exports at Phase::Data gives "ImportCanAtData".
    static const char* const kPhases[] = {"Never", "Connect", "Info", "Data", "End"};
    return std::string(i.param.peerRole == Role::Export ? "Import" : "Export") + "CanAt" +
           kPhases[static_cast<int>(i.param.phase)];
}

class SerialCan : public SerialTransfer, public ::testing::WithParamInterface<CanCase> {};

TEST_P(SerialCan, CanFromThePeerEndsTheTransferSilently) {
    const CanCase& c = GetParam();
    auto& peer = Peer(c.peerRole, With([&c](Faults& f) {
        f.cancelAt = c.phase;
        // The file below makes four packets, so packet 2 lies in the middle of the data.
        f.cancelAtPacket = 2;
    }));
    const std::string data = transfer_test::RandomBytes(3 * 512 + 10, 50);
    peer.SetFile("can.bin", data);
    // Once the library listens (a CAN before that is drained with the rest of the old input).
    peer.Start(m_core->NowUs() + 5'000'000);
    const Outcome o = c.peerRole == Role::Export ? Receive() : Send(Source(data), "can.bin");
    EXPECT_EQ(o.result, 1);
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(peer.GetState(), State::Cancelled);
    EXPECT_EQ(m_views.Last().state, "Abort");
    // The other device's cancel is an ordinary end, not an error, so the abort comes without a
    // message box.
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(m_dir.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, SerialCan,
                         ::testing::Values(CanCase{Role::Export, Phase::Connect}, CanCase{Role::Export, Phase::Info},
                                           CanCase{Role::Export, Phase::Data}, CanCase{Role::Export, Phase::End},
                                           CanCase{Role::Import, Phase::Connect}, CanCase{Role::Import, Phase::Info},
                                           CanCase{Role::Import, Phase::Data}, CanCase{Role::Import, Phase::End}),
                         CanCaseName);

// ---- the file information -----------------------------------------------------------------------

struct NameCase {
    std::string info;  // payload text announced by the peer
    const char* stored;  // the file it ends as in the target folder, or null: refused
};

class SerialNames : public SerialTransfer, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SerialNames, AnnouncedNameIsReducedOrRefused) {
    const NameCase& c = GetParam();
    // Five bytes, to match the size 5 announced by the accepted cases; otherwise the byte count
    // would fail them for a reason other than the name.
    const std::string data = "12345";
    auto& peer = Peer(Role::Export, With([&c](Faults& f) {
        f.overrideInfo = true;
        // Replaces the announced text alone; the data packets still come from SetFile, whose name
        // "ignored" must not turn up in the folder.
        f.infoOverride = c.info;
    }));
    peer.SetFile("ignored", data);
    peer.Start();
    const Outcome o = Receive();
    if (c.stored) {
        EXPECT_TRUE(o.succeeded) << c.info;
        EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{c.stored})) << c.info;
        EXPECT_EQ(transfer_test::ReadFileBytes(m_dir / c.stored), data);
    } else {
        EXPECT_FALSE(o.succeeded) << c.info;
        EXPECT_TRUE(m_dir.Entries().empty()) << c.info;
        // Comparing the whole list demands exactly one warning, so a refusal that is reported
        // twice fails too.
        EXPECT_EQ(Warnings(), (std::vector<std::string>{kWarnInfo})) << c.info;
        EXPECT_EQ(peer.GetState(), State::Cancelled) << c.info;  // told with CAN
    }
}

// The path cases keep the last part of the name and the refused ones leave nothing usable.
// 4294967301 is 2^32 + 5: cut to 32 bits it would become 5 and match the data, so the case catches
// a size that wraps.
INSTANTIATE_TEST_SUITE_P(Info, SerialNames,
                         ::testing::Values(NameCase{"plain.txt, 5, ", "plain.txt"}, NameCase{"../x, 5, ", "x"},
                                           NameCase{"/etc/x, 5, ", "x"}, NameCase{"a/b, 5, ", "b"},
                                           NameCase{"..\\..\\win.ini, 5, ", "win.ini"}, NameCase{"a,5, 5, ", "a"},
                                           NameCase{"a,b.txt, 5, ", nullptr}, NameCase{".., 5, ", nullptr},
                                           NameCase{"dir/, 5, ", nullptr}, NameCase{", 5, ", nullptr},
                                           NameCase{"nocomma 5", nullptr}, NameCase{"x, , ", nullptr},
                                           NameCase{"x, -5, ", nullptr}, NameCase{"x, 4294967301, ", nullptr}),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return "case" + std::to_string(i.index); });

struct LongName {
    std::string name;
    bool stored;  // else refused as too long for the folder
};

// Prints the length, as hundreds of equal letters would say little in a failure report.
void PrintTo(const LongName& c, std::ostream* os) { *os << c.name.size() << " bytes"; }

class SerialLongNames : public SerialTransfer, public ::testing::WithParamInterface<LongName> {};

TEST_P(SerialLongNames, NameIsStoredWhenTheFolderCanHoldIt) {
    // The file is written under a longer temporary name first: that name must never be what fails.
    const LongName& c = GetParam();
    auto& peer = Peer(Role::Export);
    peer.SetFile(c.name, "12345");
    peer.Start();
    const Outcome o = Receive();
    if (c.stored) {
        EXPECT_TRUE(o.succeeded) << c.name.size();
        EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{c.name})) << c.name.size();
        EXPECT_TRUE(Warnings().empty()) << c.name.size();
    } else {
        EXPECT_FALSE(o.succeeded) << c.name.size();
        EXPECT_TRUE(m_dir.Entries().empty()) << c.name.size();
        // The message names the final file, not the temporary one, so the user reads the name that
        // was announced.
        EXPECT_EQ(Warnings(), (std::vector<std::string>{"File name too long: " + (m_dir / c.name)})) << c.name.size();
        EXPECT_EQ(peer.GetState(), State::Cancelled);  // told with CAN
    }
}

std::string Utf8Repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Full lengths are 240, 241, 255 and 243 bytes for the stored names, 256 and 404 for the refused:
// 255 is the longest that fits. The leading "x" puts the two-byte characters at odd offsets, so
// shortening the name after an even number of bytes would split one. The lengths also name the
// tests, so each must be different.
INSTANTIATE_TEST_SUITE_P(Info, SerialLongNames,
                         ::testing::Values(LongName{std::string(236, 'n') + ".bin", true},
                                           LongName{std::string(237, 'n') + ".bin", true},
                                           LongName{std::string(251, 'n') + ".bin", true},
                                           LongName{"x" + Utf8Repeat("\xC3\xA9", 121), true},
                                           LongName{std::string(252, 'n') + ".bin", false},
                                           LongName{std::string(400, 'n') + ".bin", false}),
                         [](const ::testing::TestParamInfo<LongName>& i) { return "length" + std::to_string(i.param.name.size()); });

TEST_F(SerialTransfer, EtxBeforeTheEndIsATruncatedTransfer) {
    struct Case {
        // At -1 the ETX comes before the file information is complete, as the expected warning
        // shows; 1 and 2 stop among the four data packets.
        int etxAfter;
        const char* warning;
    } cases[] = {{-1, kWarnInfo}, {1, kWarnReceived}, {2, kWarnReceived}};
    for (const Case& c : cases) {
        // Warnings gather over the turns, and the check below compares the whole list, so each
        // turn starts with none.
        m_dialogs.Clear();
        auto& peer = Peer(Role::Export, With([&c](Faults& f) { f.etxAfter = c.etxAfter; }));
        peer.SetFile("short.bin", transfer_test::RandomBytes(3 * 512 + 1, 60));
        peer.Start();
        const Outcome o = Receive();
        EXPECT_FALSE(o.succeeded) << c.etxAfter;
        EXPECT_TRUE(m_dir.Entries().empty()) << c.etxAfter;
        EXPECT_EQ(Warnings(), (std::vector<std::string>{c.warning})) << c.etxAfter;
        EXPECT_EQ(m_views.Last().state, "Abort");
    }
}

TEST_F(SerialTransfer, MissingEtxAfterTheLastPacketStoresNothing) {
    auto& peer = Peer(Role::Export, With([](Faults& f) { f.noEtx = true; }));
    peer.SetFile("noend.bin", "abc");
    peer.Start();
    // The receiver keeps waiting for the missing ETX, so a cancel after 120 virtual seconds ends
    // the test.
    CancelAt(m_core->NowUs() + 120'000'000);
    const Outcome o = Receive();
    EXPECT_FALSE(o.succeeded);
    // All three bytes have arrived, yet nothing is stored: the ETX is what makes a received file
    // complete.
    EXPECT_TRUE(m_dir.Entries().empty());
}

TEST_F(SerialTransfer, SenderRefusesWhatItCannotAnnounce) {
    struct Case {
        std::string name;
    } cases[] = {{std::string(600, 'n')}, {"report,v2.txt"}};
    for (const Case& c : cases) {
        m_dialogs.Clear();
        auto& peer = Peer(Role::Import);
        peer.Start();
        // The source exists and can be read, so the name alone causes the refusal.
        const Outcome o = Send(Source("data"), c.name);
        EXPECT_EQ(o.result, 1);
        EXPECT_FALSE(o.succeeded);
        EXPECT_EQ(Warnings(), (std::vector<std::string>{kWarnInfo}));
        EXPECT_TRUE(peer.ReceivedBytes().empty());  // not even a connection request
        EXPECT_EQ(m_views.Last().state, "Abort");
    }
}

TEST_F(SerialTransfer, SenderStopsAtTheAnnouncedSizeWhateverTheFileDoes) {
    // The file grows while it is sent: exactly the announced bytes go.
    const std::string data = transfer_test::RandomBytes(2000, 70);
    const std::string path = Source(data);
    auto& peer = Peer(Role::Import);
    // The peer enters its data state after it has taken the file information, so the file changes
    // when its size is already announced.
    peer.OnState(State::Data, [path] {
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'g');
    });
    peer.Start();
    EXPECT_TRUE(Send(path, "grow.bin").succeeded);
    EXPECT_TRUE(peer.ReceivedData() == data);
    EXPECT_EQ(peer.GetState(), State::Done);

    // The file shrinks while it is sent: the transfer fails and ETX is never sent.
    m_dialogs.Clear();
    // Puts back the 2000 bytes, because the first half has left the file at 7000.
    transfer_test::WriteFileBytes(path, data);
    auto& shrink = Peer(Role::Import);
    shrink.OnState(State::Data, [path] { std::ofstream(path, std::ios::binary | std::ios::trunc) << "x"; });
    shrink.Start();
    const Outcome o = Send(path, "shrink.bin");
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{kWarnSent}));
    EXPECT_NE(shrink.GetState(), State::Done);
    // The peer is told with CAN, so it does not take the part it received for a whole file.
    EXPECT_EQ(shrink.GetState(), State::Cancelled);
}

TEST_F(SerialTransfer, TenRefusalsEndTheSender) {
    // The numbers count arrivals, repeats included: the file has just four packets. Packet 1
    // passes, then packet 2 is refused as arrivals 2 to 11, ten times in a row.
    auto& peer = Peer(Role::Import, With([](Faults& f) { f.corrupt = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; }));
    peer.Start();
    const Outcome o = Send(Source(transfer_test::RandomBytes(2000, 80)), "refused.bin");
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{kWarnSent}));
    EXPECT_EQ(peer.GetStats().naksSent, 10);
    EXPECT_TRUE(m_log.Contains("TransferData: TestPackets after ParseFile is failed"));
}

TEST_F(SerialTransfer, FileSizeLimitEndsTheReceiveWithCanAndNoFileLeft) {
    // A process limit on file sizes stops the write in mid-file: the other device is told, the user
    // reads why, the unfinished file goes, and the process goes on.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers the soft limit alone, to 100 KiB against a file of 300 KiB. The hard limit stays as
    // it was, so the old value can be set again without special rights.
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto& peer = Peer(Role::Export);
    peer.SetFile("big.bin", transfer_test::RandomBytes(300 * 1024, 90));
    peer.Start();
    // The limit applies to the whole process, so it is lifted directly after this call, before
    // checks or later tests write files. By default a write beyond it raises SIGXFSZ and ends the
    // process; reaching the next line shows that the library got an error instead.
    const Outcome o = Receive();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(peer.GetState(), State::Cancelled);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"The file is larger than this system lets a program write: " + (m_dir / "big.bin")}));
    EXPECT_TRUE(m_dir.Entries().empty());
    EXPECT_EQ(m_views.Last().state, "Abort");
}

TEST_F(SerialTransfer, ReceiveRemovesTheUnfinishedFilesOfEndedReceivesOnly) {
    // What a receive killed in mid-file left behind goes; a file being written by a live receive,
    // and files that only look similar, stay.
    transfer_test::WriteFileBytes(m_dir / ".old.bin.k3x9q0aa.part", "left by a killed receive");
    // An unfinished file is named with a leading dot, the file name, a part of eight characters
    // and ".part". This one lacks the dot and the next lacks the eight characters, so both must
    // stay.
    transfer_test::WriteFileBytes(m_dir / "notes.k3x9q0aa.part", "a user's file");
    transfer_test::WriteFileBytes(m_dir / ".notes.part", "a user's file");
    plat::DataFile live;
    std::string livePath;
    plat::DWORD error = 0;
    // Creates a file named like a receive's temporary one and keeps it open, which marks it as
    // still being written.
    ASSERT_TRUE(live.CreateUniqueIn(m_dir.Path(), "busy.bin", livePath, error));
    // Skips the folder and the slash after it, as Entries() lists bare names.
    const std::string liveName = livePath.substr(m_dir.Path().size() + 1);

    auto& peer = Peer(Role::Export);
    peer.SetFile("new.bin", "fresh");
    peer.Start();
    EXPECT_TRUE(Receive().succeeded);
    std::vector<std::string> expected = {".notes.part", liveName, "new.bin", "notes.k3x9q0aa.part"};
    // Part of the live file's name is generated, so its place in the order is found by sorting and
    // not written down.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(m_dir.Entries(), expected);
    EXPECT_TRUE(m_log.Contains("ReceiveData: removed the unfinished file .old.bin.k3x9q0aa.part of an earlier receive"));

    // Once its writer has let go, the next receive takes it away too.
    live.Close();
    auto& next = Peer(Role::Export);
    // The second receive stores the same name again, so the folder differs from before by the live
    // file alone.
    next.SetFile("new.bin", "fresh");
    next.Start();
    EXPECT_TRUE(Receive().succeeded);
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{".notes.part", "new.bin", "notes.k3x9q0aa.part"}));
}

TEST_F(SerialTransfer, PreConnectionDrainTakesOnlyWhatIsQueued) {
    // An idle line: the connection request goes out after the protocol's 100 ms, not after a wait
    // for input that never comes.
    auto& importer = Peer(Role::Import);
    std::uint64_t sohAt = 0;
    // The peer reaches this state once it has taken the connection request, so the time noted is
    // that of the request's arrival.
    importer.OnState(State::Info, [this, &sohAt] { sohAt = m_core->NowUs(); });
    importer.Start();
    const std::uint64_t start = m_core->NowUs();
    EXPECT_TRUE(Send(Source("data"), "d.bin").succeeded);
    EXPECT_GE(sohAt - start, 100'000u);
    // The 50 ms on top leave room for the bytes on the line, but not for a read that waits for
    // input.
    EXPECT_LT(sohAt - start, 150'000u);

    // A device that asks for the connection every second, from before the library listens: its
    // next request is answered, not swallowed by the drain with the ones before it.
    auto& exporter = Peer(Role::Export, With([](Faults& f) { f.sohRepeatMs = 1000; }));
    exporter.SetFile("asked.bin", "payload");
    std::uint64_t connectedAt = 0;
    exporter.OnState(State::Info, [this, &connectedAt] { connectedAt = m_core->NowUs(); });
    exporter.Start();
    // The device has asked more than once by now, so old requests lie before the moment the
    // library starts to listen.
    m_core->clock.SleepUs(2'500'000);
    const std::uint64_t begin = m_core->NowUs();
    EXPECT_TRUE(Receive().succeeded);
    // Also fails if the callback did not run, because connectedAt would still be 0.
    EXPECT_GT(connectedAt, begin);
    // One period of 1 s and the 100 ms before listening: a request swallowed after that would push
    // the connection beyond this limit.
    EXPECT_LT(connectedAt - begin, 1'100'000u);
    EXPECT_EQ(transfer_test::ReadFileBytes(m_dir / "asked.bin"), "payload");
}

// ---- preparing the transfer ---------------------------------------------------------------------

TEST_F(SerialTransfer, PreparationFailuresReturnZero) {
    {
        // The fixture maps port 1 alone, so opening port 7 fails before the path matters.
        CIEDevice device(static_cast<qiv_df::ECommPort>(7), 0, CStringW("/nowhere"), CStringW("x"));
        EXPECT_EQ(device.ToFromDevice(), 0);
        EXPECT_TRUE(m_log.Contains("ToFromDevice: ComPort handle is invalid"));
    }
    auto& peer = Peer(Role::Import);
    peer.Start();
    {
        // The port can be opened this time, so the empty path and name are what stop the
        // preparation.
        CIEDevice device(static_cast<qiv_df::ECommPort>(kCom), 0, CStringW(), CStringW());
        EXPECT_EQ(device.ToFromDevice(), 0);
        EXPECT_TRUE(m_log.Contains("ToFromDevice: SetInitialInfo failed"));
    }
    EXPECT_TRUE(m_views.Views().empty());  // no worker, no dialog
}

TEST_F(SerialTransfer, MissingFilesAndFoldersEndInAbort) {
    auto& peer = Peer(Role::Import);
    peer.Start();
    Outcome o = Send(m_src / "absent.bin", "absent.bin");
    // A missing source is found after the preparation, so the call returns 1 and the failure shows
    // in the success flag and the warning.
    EXPECT_EQ(o.result, 1);
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"No such file: " + (m_src / "absent.bin")}));
    EXPECT_TRUE(m_log.Contains("TransferData: ComPort handle is invalid"));

    m_dialogs.Clear();
    auto& sender = Peer(Role::Export);
    sender.SetFile("f.bin", "data");
    sender.Start();
    // Built by hand because Receive() uses m_dir, which exists.
    CIEDevice device(static_cast<qiv_df::ECommPort>(kCom), 1, CStringW::FromUtf8(m_dir / "missing-folder"), CStringW());
    o = Run(device);
    EXPECT_FALSE(o.succeeded);
    // The sender was already connected or waiting, so it has to be told with CAN that nothing will
    // be stored.
    EXPECT_EQ(sender.GetState(), State::Cancelled);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"No such folder: " + (m_dir / "missing-folder")}));
}

TEST_F(SerialTransfer, SecondTransferWhileOneRunsIsRefused) {
    // A silent peer holds the first transfer in its connection phase for as long as the test needs
    // it.
    auto& peer = Peer(Role::Import, With([](Faults& f) { f.silent = true; }));
    peer.Start();
    const std::string path = Source("data");
    // Send() blocks until its transfer ends, so it needs its own thread; the cancel further down
    // lets it return.
    std::thread first([&] { Send(path, "first.bin"); });
    while (!Record().running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A different port shows that the refusal comes from the one transfer record and not from a
    // port in use.
    CIEDevice second(static_cast<qiv_df::ECommPort>(2), 0, CStringW::FromUtf8(path), CStringW("second.bin"));
    // EXPECT and not ASSERT: leaving the test while the thread can still be joined would end the
    // whole process.
    EXPECT_EQ(second.ToFromDevice(), 0);
    EXPECT_TRUE(m_log.Contains("ToFromDevice: another transfer is running"));
    while (!PressTransferCancel()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The join comes before the views are read, so the first transfer has finished, and before the
    // locals it refers to go away.
    first.join();
    EXPECT_EQ(m_views.Last().state, "Abort");
}

}  // namespace
