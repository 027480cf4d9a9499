/*
 * Reads numbers and length counts out of reply text character by character, refusing null, missing
 * digits and overflow instead of guessing a value.
 */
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
        // Checking after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits; 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return false;
        ++p;
        ++digits;
    }
    if (digits == 0) return false;
    value = static_cast<unsigned long>(v);
    return true;
}

bool VeskReplyCutShort(const char* fromRe) {
    if (!fromRe || fromRe[0] != 'R' || fromRe[1] != 'E') return true;
    unsigned announced = 0;
    for (int i = 2; i < 5; ++i) {
        const char c = fromRe[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return true;  // the count itself is cut off (or is no count)
        announced = announced * 16 + digit;
    }
    unsigned held = 0;
    // Counting stops at the announced number, so surplus text does no harm. "RE008%%1152" holds 6
    // of 8 characters and is short.
    for (const char* p = fromRe + 5; *p && *p != '\r' && *p != '\n' && held < announced; ++p) ++held;
    return held < announced;
}

}  // namespace periphery
