// Feeds arbitrary host texts to the checks that stand before every receiver command of the
// networking classes. The first byte picks the rule, the rest is the text in 16-bit units. Checks
// that a text the rule accepts, put into its command line, leaves exactly one line: one line end,
// at the end; inside quotes no further quote; unquoted no comma or space that would start another
// value; PINs digits only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/NetworkInput.h"

using periphery_network::TextRule;
using CStringW = qiv_text::CQivStringT<unsigned short>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024) return 0;
    const TextRule rules[] = {TextRule::Pin, TextRule::DialString, TextRule::Address,
                              TextRule::Apn, TextRule::Quoted,     TextRule::Unquoted};
    const TextRule rule = rules[data[0] % 6];
    CStringW text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<unsigned short>(data[i] | (data[i + 1] << 8));
        if (unit != 0) text += unit;
    }
    if (!periphery_network::AcceptsText(text, rule, true)) return 0;

    const bool quoted = rule == TextRule::Quoted;
    const std::string line =
        periphery_network::FormatCommand(quoted ? "%%%%set,/par/x,\"%S\"\n" : "%%%%set,/par/x,%S\n", text.GetString())
            .Buffer();
    if (line.find_first_of(std::string("\r\n\0", 3)) != line.size() - 1) std::abort();
    const std::string value = line.substr(quoted ? 14 : 13, line.size() - (quoted ? 16 : 14));
    if (value.find('"') != std::string::npos) std::abort();
    if (!quoted && value.find_first_of(", ") != std::string::npos) std::abort();
    if (rule == TextRule::Pin && value.find_first_not_of("0123456789") != std::string::npos) std::abort();
    return 0;
}
