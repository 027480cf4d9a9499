// Fuzzes what the dial-up reads from a modem. The first byte picks one:
// - 0: the rest is what a modem sends. The line reader gives the same lines however the bytes are
//   split, never a line with a line end or longer than its cap, and a line is a result code only
//   when it is that code's whole text.
// - 1: the rest is a modem device configuration blob. What is read from it stays in range (framing
//   codes, an extra text of printable ASCII within the capacity) and its lines hold no line end.
// - 2: the rest is what the modem answers to every command (bit 7 of the first byte: in pieces of
//   3 bytes). The platform's dialler, run on the fuzzing thread on the virtual clock, ends
//   connected only when the modem's bytes (the reply, again for every line) can give it a CONNECT
//   line (see HoldsConnect),
//   gives a reason whenever it did not connect, and closes the port within the limits of its steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzBench.h"
#include "platform/DevConfig.h"
#include "platform/Dialler.h"
#include "platform/Serial.h"
#include "sim/ScriptedPeer.h"

namespace {

namespace plat = qiv_platform;

void Require(bool condition) {
    if (!condition) std::abort();
}

/// The longest a call can take: five probes of 2 s, the answer's 60 s, then the hang-up (a second of
/// silence, the escape's 3 s, "ATH"'s 2 s), with a second to spare for the bytes on the wire.
constexpr std::uint64_t kLongestCallUs = (5 * 2 + 60 + 1 + 3 + 2 + 1) * 1000000ull;

std::vector<std::string> ReadLines(std::string_view bytes, std::size_t split) {
    plat::ModemLineReader reader;
    reader.Feed(bytes.data(), split);
    reader.Feed(bytes.data() + split, bytes.size() - split);
    std::vector<std::string> lines;
    for (std::string line; reader.Next(line);) lines.push_back(line);
    return lines;
}

void FuzzLines(std::string_view bytes) {
    const auto whole = ReadLines(bytes, bytes.size());
    Require(ReadLines(bytes, bytes.size() / 3) == whole);
    Require(whole.size() <= plat::ModemLineReader::kMaxLines);
    for (const auto& line : whole) {
        Require(!line.empty() && line.size() <= plat::ModemLineReader::kMaxLine);
        Require(line.find_first_of("\r\n") == std::string::npos);
        const plat::ModemReply r = plat::ClassifyModemLine(line);
        std::string trimmed = line;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.erase(0, 1);
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
        if (r == plat::ModemReply::Ok) Require(trimmed == "OK" || trimmed == "0");
        if (r == plat::ModemReply::Busy) Require(trimmed == "BUSY" || trimmed == "7");
        if (r == plat::ModemReply::Connect) Require(trimmed.rfind("CONNECT", 0) == 0 || trimmed == "1");
    }
}

void FuzzConfig(std::string_view bytes) {
    const auto s = plat::devcfg::Read(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    Require(s.dataBits >= 5 && s.dataBits <= 8 && s.parity <= 4 && s.stopBits <= 2);
    Require(s.extra.size() <= plat::devcfg::kExtraCapacity);
    for (char c : s.extra) Require((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r');
    for (const auto& line : plat::devcfg::ExtraLines(s.extra)) Require(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
    if (bytes.size() < 16) Require(s.speed == plat::devcfg::kDefaultSpeed);
}

/// True when the modem's bytes can give the dialler a CONNECT line. The modem sends the reply again
/// for every line it hears, so a line may run from one reply into the next; the dialler drops what
/// has come when it sends a command, so its line may start anywhere in one of the modem's; and it
/// keeps at most kMaxLine characters of a line.
bool HoldsConnect(std::string_view reply) {
    std::string stream;
    for (int k = 0; k < 3; ++k) stream += reply;
    std::size_t begin = 0;
    while (begin < stream.size()) {
        const std::size_t end = std::min(stream.find_first_of("\r\n", begin), stream.size());
        for (std::size_t i = begin; i < end; ++i)
            if (plat::ClassifyModemLine(std::string_view(stream).substr(i, std::min(end - i, plat::ModemLineReader::kMaxLine))) ==
                plat::ModemReply::Connect)
                return true;
        begin = end + 1;
    }
    return false;
}

void FuzzDial(bool pieces, std::string_view reply) {
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    sim::ScriptedPeer modem(world.Core(), "modem");
    sim::ReplyRule rule{sim::ReplyMatch::Substring, "", std::string(reply), 1};
    if (pieces) {
        rule.fragmentBytes = 3;
        rule.fragmentGapMs = 40;
    }
    modem.AddRule(rule);
    world.Connect(modem, 3);

    // The call as the platform's remote access makes it, run on this thread (no thread per input).
    plat::DialRequest request;
    request.deviceName = "Fuzz modem on COM3:";
    request.portName = "COM3:";
    request.port = plat::OpenComm(request.portName);
    Require(request.port != INVALID_HANDLE_VALUE);
    request.number = "*99#";
    const HANDLE port = request.port;
    const std::uint64_t start = plat::CurrentClock().NowUs();
    const plat::DialOutcome outcome = plat::RunDialHere(request);
    // Every way through ends: the probes, the answer's time-out, then the hang-up's escape and
    // "ATH", each within its own limit.
    Require(plat::CurrentClock().NowUs() - start <= kLongestCallUs);
    Require(!plat::IsCommHandle(port));
    Require(outcome.connected ? outcome.error == 0 : outcome.error != 0);
    if (outcome.connected) Require(HoldsConnect(reply));
    world.EndInput(3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 0x7F) {
        case 0: FuzzLines(rest); break;
        case 1: FuzzConfig(rest); break;
        case 2:
            if (rest.size() <= 512) FuzzDial((data[0] & 0x80) != 0, rest);
            break;
        default: break;
    }
    return 0;
}
