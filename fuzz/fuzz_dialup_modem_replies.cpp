// Fuzzes what the dial-up reads from a modem. The first byte picks one:
// - 0: the rest is what a modem sends. The line reader gives the same lines however the bytes are
//   split, never a line with a line end or longer than its cap, and a line is a result code only
//   when it is that code's whole text.
// - 1: the rest is a modem device configuration blob. What is read from it stays in range (framing
//   codes, an extra text of printable ASCII within the capacity) and its lines hold no line end.
// - 2: the rest is what the modem answers to every command (bit 7 of the first byte: in pieces of
//   3 bytes). A dial through the platform's remote access on the virtual clock ends connected only
//   when the modem's bytes (the reply, again for every line) hold a CONNECT line, and the hang-up
//   gives the port back within the dialler's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzBench.h"
#include "platform/DevConfig.h"
#include "platform/Dialler.h"
#include "platform/Registry.h"
#include "platform/RemoteAccess.h"
#include "platform/Settings.h"
#include "sim/ScriptedPeer.h"

namespace {

namespace plat = qiv_platform;

void Require(bool condition) {
    if (!condition) std::abort();
}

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

plat::DWORD StateOf(plat::HRASCONN h) {
    plat::RasConnStatus s{};
    s.dwSize = sizeof s;
    return plat::RasGetConnectStatus(h, &s) == 0 ? s.rasconnstate : 0xFFFFFFFFu;
}

void FuzzDial(bool pieces, std::string_view reply) {
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    plat::Registry::Instance().Reset();
    plat::SetSetting(plat::kRasDevicesSetting, "modem:Fuzz modem on COM3:");
    sim::ScriptedPeer modem(world.Core(), "modem");
    sim::ReplyRule rule{sim::ReplyMatch::Substring, "", std::string(reply), 1};
    if (pieces) {
        rule.fragmentBytes = 3;
        rule.fragmentGapMs = 40;
    }
    modem.AddRule(rule);
    world.Connect(modem, 3);

    plat::RasEntry entry{};
    entry.dwSize = sizeof entry;
    plat::CopyUnits(entry.szDeviceName, plat::kRasDeviceNameUnits, u"Fuzz modem on COM3:");
    plat::CopyUnits(entry.szLocalPhoneNumber, plat::kRasPhoneUnits, u"*99#");
    const unsigned short name[] = {'Q', 'i', 'v', 'C', 'o', 'n', 'n', 0};
    Require(plat::RasSetEntryProperties(nullptr, name, &entry, sizeof entry, nullptr, 0) == 0);
    plat::RasDialParams params{};
    params.dwSize = sizeof params;
    plat::CopyUnits(params.szEntryName, plat::kRasEntryNameUnits, u"QivConn");
    plat::HRASCONN h = nullptr;
    Require(plat::RasDial(nullptr, nullptr, &params, 0, nullptr, &h) == 0);
    plat::DWORD state = 0;
    for (int s = 0; s < 200 && (state = StateOf(h)) != plat::RASCS_Connected && state != plat::RASCS_Disconnected; ++s)
        plat::Sleep(500);
    Require(state == plat::RASCS_Connected || state == plat::RASCS_Disconnected);
    if (state == plat::RASCS_Connected) {
        bool connect = false;
        // The modem sends the reply again for every line, so a line may run from one reply into the next.
        for (int n = 0; n < 3; ++n) {
            plat::ModemLineReader reader;
            for (int k = 0; k < n + 1; ++k) reader.Feed(reply.data(), reply.size());
            reader.Feed("\r", 1);
            for (std::string line; reader.Next(line);) connect = connect || plat::ClassifyModemLine(line) == plat::ModemReply::Connect;
        }
        Require(connect);
    }
    plat::RasHangUp(h);
    for (int s = 0; s < 700 && StateOf(h) != 0xFFFFFFFFu; ++s) plat::Sleep(10);
    Require(StateOf(h) == 0xFFFFFFFFu);
    plat::ResetRemoteAccess();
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
