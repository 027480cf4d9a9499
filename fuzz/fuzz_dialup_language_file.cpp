// Fuzzes the texts the provisioning reads and writes. The first byte picks one:
// - 0: the rest is a language file. The application name is the English one or a text that stood
//   between brackets on one line of the file (no closing bracket, no line end in it).
// - 1: the rest is the host's texts of a connection (entry name, user, password, phone, access point
//   name, separated by NUL bytes). The document made of them is one the configuration service takes
//   and it gives back every text exactly; an access point name is taken only of letters, digits,
//   '-' and '.'.
// - 2: the rest is a document for the configuration service: it is refused or read, never half kept.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "periphery/dialup/ConnProvisionManager.h"
#include "periphery/dialup/LanguageFile.h"
#include "platform/ConfigService.h"
#include "platform/Text.h"

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringT<unsigned short>;

void Require(bool condition) {
    if (!condition) std::abort();
}

void FuzzLanguageFile(std::string_view bytes) {
    const std::u16string text = CLanguageFile::DecodeFile(bytes);
    const CStringW english(CLanguageFile::kApplicationName);
    const std::u16string name = CLanguageFile::Translate(english, text).ToUtf16();
    if (name == english.ToUtf16()) return;
    Require(!name.empty());
    Require(name.find_first_of(u"]\r\n") == std::u16string::npos);
    Require(text.find(u"[" + name + u"]") != std::u16string::npos);
}

std::vector<std::string> Split(std::string_view bytes, std::size_t count) {
    std::vector<std::string> parts(count);
    std::size_t i = 0;
    for (char c : bytes) {
        if (c == '\0') {
            if (++i == count) break;
            continue;
        }
        parts[i] += c;
    }
    return parts;
}

void FuzzDocument(std::string_view bytes) {
    const auto parts = Split(bytes, 5);
    ConnProvisionParams p;
    p.entryName = CStringW::FromUtf8(parts[0].empty() ? "QivConn" : parts[0]);
    p.userName = CStringW::FromUtf8(parts[1]);
    p.password = CStringW::FromUtf8(parts[2]);
    p.phone = CStringW::FromUtf8(parts[3]);
    p.modemName = CStringW::FromUtf8(parts[4]);
    const std::vector<std::uint8_t> config(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 40));
    const std::u16string doc = CConnProvisionManager::BuildDocument(p, config).ToUtf16();
    std::vector<plat::ProvisionedEntry> entries;
    std::string error;
    Require(plat::ParseProvisioningDocument(doc, entries, error));
    Require(entries.size() == 1);
    const auto& e = entries[0];
    // Text that went in as UTF-8 comes back as the same UTF-8 (malformed bytes as U+FFFD both ways).
    Require(e.name == p.entryName.ToUtf8());
    Require(e.Parm("UserName") == p.userName.ToUtf8());
    Require(e.Parm("Password") == p.password.ToUtf8());
    Require(e.Parm("Phone") == p.phone.ToUtf8());
    Require(e.Parm("DeviceName") == p.modemName.ToUtf8());
    Require(e.Parm("DeviceSpecificRAW").size() == config.size() * 2);
    Require(e.parms.size() == 11);
    const CStringW apn = CStringW::FromUtf8(parts[1]);
    if (CConnProvisionManager::IsValidAccessPointName(apn)) {
        for (unsigned short c : apn.ToUtf16()) Require(c == '-' || c == '.' || (c < 0x80 && std::isalnum(c)));
    }
}

void FuzzServiceDocument(std::string_view bytes) {
    const std::u16string text = plat::FromUtf8(bytes);
    std::vector<plat::ProvisionedEntry> entries;
    std::string error;
    if (!plat::ParseProvisioningDocument(text, entries, error)) {
        Require(entries.empty() && !error.empty());
        return;
    }
    for (const auto& e : entries) Require(!e.name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: FuzzLanguageFile(rest); break;
        case 1: FuzzDocument(rest); break;
        case 2: FuzzServiceDocument(rest); break;
    }
    return 0;
}
