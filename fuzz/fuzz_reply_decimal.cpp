// Feeds arbitrary text to ParseReplyDecimal, the checked number reader under every port-rate reply,
// and compares it with the rule it documents: optional white space, at least one digit, no sign, no
// value past 32 bits, trailing text ignored.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "periphery/link/ReplyText.h"

namespace {

// The documented rule. Which characters count as the leading white space is left open: the blanks
// of a receiver reply (space, tab, CR, LF) at least, atol's whole set at most.
bool Expected(const std::string& text, bool allWhiteSpace, unsigned long& value) {
    std::size_t i = 0;
    const auto blank = [allWhiteSpace](char c) {
        return allWhiteSpace ? std::isspace(static_cast<unsigned char>(c)) != 0 : (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    };
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<unsigned long>(v);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cText = text.substr(0, text.find('\0'));  // what a C string of these bytes holds
    unsigned long got = 12345, narrow = 0, wide = 0;
    const bool ok = periphery::ParseReplyDecimal(cText.c_str(), got);
    const bool narrowOk = Expected(cText, false, narrow);
    const bool wideOk = Expected(cText, true, wide);
    if (narrowOk && (!ok || got != narrow)) std::abort();  // what the narrow rule takes is taken
    if (ok && (!wideOk || got != wide)) std::abort();      // nothing beyond the wide rule is
    if (!ok && got != 12345) std::abort();                  // a refused text leaves the value alone
    return 0;
}
