// Feeds arbitrary bytes to the file transfer's packet parsers and to a whole transfer. The first
// byte picks what is fuzzed:
//   selector % 4 == 1: packet check, information payload, announced name (pure functions, with the
//                      invariants every caller relies on);
//   selector % 4 == 2: a receiving CIEDevice on a bench line whose device sends the rest of the
//                      input as its side of the transfer;
//   selector % 4 == 3: a sending CIEDevice whose device answers with the rest of the input;
//   selector % 4 == 0: an information payload built from the input and read back.
// The transfers run on the bench's virtual clock and a Cancel is pressed at a fixed virtual time,
// so every input ends in bounded time whatever the bytes make the worker wait for.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "periphery/link/CommonFunc.h"
#include "periphery/transfer/IEDevice.h"
#include "periphery/transfer/IEFileStatusDlg.h"
#include "periphery/transfer/TransferProtocol.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace {

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string& Scratch() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-transfer-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        Require(::mkdtemp(buffer.data()) != nullptr);
        return std::string(buffer.data());
    }();
    return dir;
}

void Parsers(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<CCommonFunc> link(CreateCommonFunc(eLanguageVesk, nullptr));
    const CrcFunction crc = [](const void* d, int n) { return link->ComputeCRC(0, d, n); };
    const char* bytes = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(std::min<std::size_t>(size, 4096));
    const int expected = n > 0 ? 4 + static_cast<unsigned char>(bytes[0]) * 2 % 512 : 4;
    if (CheckPacket(crc, bytes, n, expected) == EPacketCheck::Ok) {
        Require(n == expected && bytes[n - 1] == 0);
    }
    std::string name;
    int fileSize = -1;
    if (ParseInfoPayload(bytes, n, name, fileSize)) {
        Require(fileSize >= 0);
        Require(name.size() < static_cast<std::size_t>(kPayloadSize));
        Require(name.find(',') == std::string::npos && name.find('\0') == std::string::npos);
    }
    std::string plain;
    if (PlainFileName(std::string(bytes, static_cast<std::size_t>(n)), plain)) {
        Require(!plain.empty() && plain != "." && plain != "..");
        Require(plain.find_first_of("/\\") == std::string::npos);
        for (unsigned char c : plain) Require(c >= 0x20 && c != 0x7F);
    }
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    long long fileSize = 0;
    std::memcpy(&fileSize, data, 4);
    fileSize = static_cast<std::int32_t>(fileSize);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    if (text.find('\0') != std::string::npos) return;
    const CStringW name = CStringW::FromUtf8(text);
    char payload[kPayloadSize];
    if (!BuildInfoPayload(name, fileSize, payload)) return;
    std::string back;
    int backSize = -1;
    Require(ParseInfoPayload(payload, kPayloadSize, back, backSize));
    Require(backSize == fileSize);
    Require(back == name.ToUtf8());
}

void Transfer(bool import, const std::uint8_t* data, std::size_t size) {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope(dialogs);
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("collector");
    bench.ConnectController(1, peer);
    // The device's side comes once the library listens; the rest of the input goes in two bursts.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = bytes.size() / 2;
    peer.Emit(bytes.substr(0, cut), 5'000'000);
    peer.Emit(bytes.substr(cut), 9'000'000);
    // Whatever the worker waits for, the user cancels at 300 s.
    // (The clock can run ahead of the status thread: the dialog may still be on its way.)
    bench.Clock().ScheduleAt(300'000'000, [] {
        bool pressed = false;
        for (int i = 0; i < 4000 && Record().running && !(pressed = PressTransferCancel()); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (int i = 0; pressed && i < 4000 && Record().bAbort == 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    });

    const std::string& dir = Scratch();
    const std::string source = dir + "/.source";
    if (!import) std::ofstream(source, std::ios::binary) << std::string(1500, 's');
    {
        CIEDevice device(static_cast<qiv_df::ECommPort>(1), import ? 1 : 0,
                         CStringW::FromUtf8(import ? dir : source), CStringW("sent.bin"));
        device.ToFromDevice();
        if (import && device.LastTransferSucceeded()) {
            // A stored file is a plain name directly in the folder.
            const std::string stored = device.LastReceivedPath().ToUtf8();
            Require(stored.rfind(dir + "/", 0) == 0);
            Require(stored.find('/', dir.size() + 1) == std::string::npos);
            Require(std::filesystem::is_regular_file(stored));
        }
    }
    // Never a partial file left behind.
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        Require(name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0);
    }
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static bool once = [] {
        qiv_logging::SetLogToStderr(false);
        return true;
    }();
    (void)once;
    const std::uint8_t selector = data[0];
    switch (selector % 4) {
        case 1: Parsers(data + 1, size - 1); break;
        case 2: Transfer(true, data + 1, std::min<std::size_t>(size - 1, 16384)); break;
        case 3: Transfer(false, data + 1, std::min<std::size_t>(size - 1, 4096)); break;
        default: RoundTrip(data + 1, size - 1); break;
    }
    return 0;
}
