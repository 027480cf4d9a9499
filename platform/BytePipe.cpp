/*
 * Turns the parity and stop-bit enums into serial record codes and back by plain casts, so the
 * order of the enumerators fixes the codes, and adds up how long one character occupies the line.
 */
#include "platform/BytePipe.h"

namespace qiv_platform {

bool ParityFromCode(std::uint8_t code, Parity& parity) {
    // The last enumerator is the upper bound; a larger code leaves the output untouched.
    if (code > ParityCode(Parity::Space)) return false;
    parity = static_cast<Parity>(code);
    return true;
}

std::uint8_t ParityCode(Parity parity) { return static_cast<std::uint8_t>(parity); }

bool StopBitsFromCode(std::uint8_t code, StopBits& stopBits) {
    if (code > StopBitsCode(StopBits::Two)) return false;
    stopBits = static_cast<StopBits>(code);
    return true;
}

std::uint8_t StopBitsCode(StopBits stopBits) { return static_cast<std::uint8_t>(stopBits); }

std::uint32_t LineConfig::TenthBitsPerChar() const {
    // Counting in tenths keeps one and a half stop bits whole: 5 data bits, no parity and 1.5 stop
    // bits give 10 + 50 + 15 = 75.
    std::uint32_t tenths = 10 /* start bit */ + 10u * dataBits + (parity != Parity::None ? 10 : 0);
    switch (stopBits) {
        case StopBits::One: tenths += 10; break;
        case StopBits::OneAndHalf: tenths += 15; break;
        case StopBits::Two: tenths += 20; break;
    }
    return tenths;
}

}  // namespace qiv_platform
