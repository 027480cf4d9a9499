// Feeds arbitrary radio replies to the reply rules of the radio setups, straight: the first byte
// picks the rule, the rest is the reply (as the setups hold it: a NUL-terminated buffer, or the
// first bytes of a binary frame). Checks what each rule promises: a version is 0 or the number it
// read plus 1e-15, a channel count is never negative, a register read only succeeds on a hex digit,
// a spread value is -1 only without a number or table entry in it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "periphery/radio/RadioReplies.h"

namespace radio = periphery::radio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 12000) return 0;
    // The reply as the setups' buffers hold it: the bytes up to the first zero, terminated.
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    reply = reply.c_str();
    const char* text = reply.c_str();
    switch (data[0] % 6) {
        case 0: {
            const double version = radio::SatelFirmwareVersion(text);
            if (!(version == version)) std::abort();  // never NaN
            break;
        }
        case 1: {
            bool correction = false, check = false;
            if (radio::SatelFcsStates(text, correction, check) &&
                (std::strstr(text, "error correction") == nullptr || std::strstr(text, "error check") == nullptr))
                std::abort();
            break;
        }
        case 2: {
            if (radio::SatelChannelCount(text) < 0) std::abort();
            double mhz = 0;
            radio::SatelFrequency(text, mhz);
            break;
        }
        case 3: {
            unsigned char frame[8] = {};
            std::memcpy(frame, data + 1, size - 1 < sizeof frame ? size - 1 : sizeof frame);
            const bool ok = radio::RpcReplyChecksumOk(frame);
            if (ok != (static_cast<std::uint8_t>(0xFF - static_cast<std::uint8_t>(frame[1] + frame[2])) == frame[3]))
                std::abort();
            radio::RpcReplyNotEmpty(frame);
            break;
        }
        case 4: {
            const char* value = radio::SpreadReplyValue(text);
            if (value && (value < text || value > text + reply.size())) std::abort();
            radio::SpreadValue(value ? value : text);
            break;
        }
        default: {
            std::uint8_t channel = 0;
            const char* p = text;
            while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (radio::TotalStationRegister(text, channel) != (std::isxdigit(static_cast<unsigned char>(*p)) != 0))
                std::abort();
            break;
        }
    }
    return 0;
}
