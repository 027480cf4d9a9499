#include "periphery/link/ReplyText.h"

namespace periphery {

bool ParseReplyDecimal(const char* text, unsigned long& value) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    unsigned long long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
        ++p;
        ++digits;
    }
    if (digits == 0) return false;
    value = static_cast<unsigned long>(v);
    return true;
}

}  // namespace periphery
