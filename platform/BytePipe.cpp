#include "platform/BytePipe.h"

namespace qiv_platform {

std::uint32_t LineConfig::TenthBitsPerChar() const {
    std::uint32_t tenths = 10 /* start bit */ + 10u * dataBits + (parity != 0 ? 10 : 0);
    tenths += stopBits == 0 ? 10 : (stopBits == 1 ? 15 : 20);
    return tenths;
}

}  // namespace qiv_platform
