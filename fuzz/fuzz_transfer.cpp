// The file transfer's protocol as a state machine fed with protocol units: one worker (never
// started as a thread, and without a status thread) lives for the whole run, and each input is one
// transfer on the fuzzer's own thread over an in-memory transport whose receives hand out the
// input's units one by one. When the units run out the user presses Cancel, so every input ends.
// The clock is virtual, so the protocol's waits cost nothing.
//
// Input: a mode byte, then units, each a 2-byte little-endian length (the low 10 bits) and that
// many bytes; a unit of length 0 is a wait in which nothing came.
//   mode bit 0: this end receives (else it sends a 1500-byte file);
//   mode bit 1: a unit counts its whole length, as a datagram does (else at most what was asked,
//               as the serial read does);
//   mode bit 2: an unanswered packet goes again after 1 s (else it waits for an answer).
// Checked: a receive stores only a plain name in its folder, with the announced size, and never
// leaves an unfinished file; a send that ends in "Final" has sent the file information and every
// data packet of the file in order (resends aside) and ETX last.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "periphery/transfer/CalcThread.h"
#include "periphery/transfer/TransferLink.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/FileTransferPeer.h"

namespace {

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;
namespace plat = qiv_platform;

constexpr std::size_t kSourceSize = 1500;
constexpr std::size_t kMaxUnits = 256;

void Require(bool condition) {
    if (!condition) std::abort();
}

/// The transport of one input: receives hand out its units; sends are kept for the checks.
class UnitLink final : public TransferLink {
public:
    explicit UnitLink(std::atomic<std::int32_t>& cancel) : m_cancel(cancel) {}

    void Load(const std::uint8_t* data, std::size_t size, bool datagrams, bool resend) {
        m_units.clear();
        m_next = 0;
        m_sent.clear();
        m_datagrams = datagrams;
        m_resend = resend;
        std::size_t at = 0;
        while (at + 2 <= size && m_units.size() < kMaxUnits) {
            const std::size_t n = (data[at] | (data[at + 1] << 8)) & 0x3FF;
            at += 2;
            const std::size_t take = std::min(n, size - at);
            m_units.emplace_back(reinterpret_cast<const char*>(data + at), take);
            at += take;
        }
    }
    const std::vector<std::string>& Sent() const { return m_sent; }

    bool Send(const char* data, int length) override {
        m_sent.emplace_back(data, static_cast<std::size_t>(length));
        return true;
    }
    bool ReceiveOnce(char* buffer, int n, std::uint32_t waitMs, int& count) override {
        count = 0;
        if (m_next >= m_units.size()) {
            // The device says nothing more: the user gives up.
            m_cancel = 1;
            return true;
        }
        const std::string& unit = m_units[m_next++];
        if (unit.empty()) {
            if (waitMs != plat::INFINITE) plat::Sleep(waitMs);
            return true;
        }
        std::memcpy(buffer, unit.data(), std::min<std::size_t>(unit.size(), static_cast<std::size_t>(n)));
        count = m_datagrams ? static_cast<int>(unit.size()) : static_cast<int>(std::min<std::size_t>(unit.size(), static_cast<std::size_t>(n)));
        return true;
    }
    void Purge() override {}
    void Drain() override {}
    void BeginConnect() override {}
    bool AwaitEcho(char* byte, std::uint32_t ms, int& count) override { return ReceiveOnce(byte, 1, ms, count); }
    void Connected() override {}
    std::uint32_t ResendAfterMs() const override { return m_resend ? 1000 : plat::INFINITE; }
    bool NothingFollows() override {
        // A unit that is there at once is the rest of a packet, not silence.
        if (m_next < m_units.size() && !m_units[m_next].empty()) {
            ++m_next;
            return false;
        }
        return true;
    }

private:
    std::atomic<std::int32_t>& m_cancel;
    std::vector<std::string> m_units;
    std::size_t m_next = 0;
    std::vector<std::string> m_sent;
    bool m_datagrams = false;
    bool m_resend = false;
};

struct World {
    plat::VirtualClock clock;
    plat::ScopedClock clockScope{clock};
    plat::RecordingDialogService dialogs;
    plat::ScopedDialogService dialogScope{dialogs};
    std::string root;
    std::string folder;
    std::string source;
    std::string sourceData;
    std::unique_ptr<CCalcThread> worker;
    std::unique_ptr<UnitLink> link;

    World() {
        qiv_logging::SetLogToStderr(false);
        // Memory-backed when the machine has it: every input writes and removes a file.
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "fuzz-transfer-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        Require(::mkdtemp(buffer.data()) != nullptr);
        root = buffer.data();
        folder = root + "/in";
        Require(::mkdir(folder.c_str(), 0755) == 0);
        source = root + "/source.bin";
        // No two packets alike (the check tells resends from packets by their bytes).
        std::mt19937 rng(1500);
        sourceData.resize(kSourceSize);
        for (char& c : sourceData) c = static_cast<char>(rng() & 0xFF);
        std::ofstream(source, std::ios::binary) << sourceData;
        ResetRecord();
        worker = std::make_unique<CCalcThread>(eLanguageVesk);
        link = std::make_unique<UnitLink>(worker->m_bCancel);
    }
    ~World() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

World& TheWorld() {
    static World world;
    return world;
}

/// The packets a sender of the source must have sent, in order: information, then data.
std::vector<std::string> ExpectedPackets(const World& w) {
    std::vector<std::string> packets;
    packets.push_back(sim::MakeTransferPacket(sim::MakeTransferInfo("sent.bin", w.sourceData.size())));
    for (std::size_t at = 0; at < w.sourceData.size(); at += kPayloadSize)
        packets.push_back(sim::MakeTransferPacket(w.sourceData.substr(at, kPayloadSize)));
    return packets;
}

void CheckReceive(World& w, bool ok) {
    if (ok) {
        const std::string stored = Record().lastReceivedPath.ToUtf8();
        Require(stored.rfind(w.folder + "/", 0) == 0);
        Require(stored.find('/', w.folder.size() + 1) == std::string::npos);
        struct stat st {};
        Require(::stat(stored.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        Require(st.st_size == w.worker->m_fileSize);
        Require(::unlink(stored.c_str()) == 0);
    }
    // Nothing else is left in the folder, finished or not.
    Require(std::filesystem::is_empty(w.folder));
}

void CheckSend(const World& w, bool ok) {
    if (!ok) return;
    const std::vector<std::string>& sent = w.link->Sent();
    Require(!sent.empty() && sent.back() == std::string(1, kExit));
    std::vector<std::string> packets;
    for (const std::string& s : sent)
        if (s.size() > 1 && (packets.empty() || packets.back() != s)) packets.push_back(s);
    Require(packets == ExpectedPackets(w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = TheWorld();
    const std::uint8_t mode = data[0];
    const bool import = mode & 1;
    w.link->Load(data + 1, size - 1, (mode & 2) != 0, (mode & 4) != 0);
    w.worker->m_bCancel = 0;
    Record().lastReceivedPath.Empty();
    const bool ok = w.worker->RunTransfer(*w.link, import ? 1 : 0, CStringW::FromUtf8(import ? w.folder : w.source),
                                          CStringW("sent.bin"));
    if (import) CheckReceive(w, ok);
    else CheckSend(w, ok);
    w.dialogs.Clear();
    return 0;
}
