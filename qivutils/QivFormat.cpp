// printf-style formatting for both string widths. The format is parsed here; string and character
// conversions are done here (so that each width can take the other's strings), and so are plain
// decimals (no flag, width or precision: the common case, formatted for every command line); every
// other numeric conversion goes to snprintf one at a time with its own flags, width and precision.
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qivutils/Logging.h"
#include "qivutils/detail/TextFormat.h"

namespace qiv_text::detail {
namespace {

// Upper bound for width and precision, whether written as digits or read through '*'. It limits
// the padding of one field to 100000 units.
constexpr int kMaxField = 100000;

enum class Len { None, hh, h, l, ll, j, z, t, L };

// Wraps the va_list so that helpers share one cursor by reference. With a plain va_list parameter,
// the caller's copy would be indeterminate once a helper had used va_arg on it, and the next
// conversion could not go on from there.
struct Args {
    va_list ap;
};

bool IsHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }

// Length of a narrow argument, reading no further than the precision.
std::size_t NarrowLength(const char* s, int precision) {
    if (precision < 0) return std::strlen(s);
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(precision) && s[n] != 0) ++n;
    return n;
}

// Counts UTF-16 units up to the terminator or the precision; a negative precision means no limit.
// The limit is tested before s[n] is read, so an array that holds precision units needs no
// terminator.
std::size_t WideLength(const unsigned short* s, int precision) {
    std::size_t n = 0;
    while ((precision < 0 || n < static_cast<std::size_t>(precision)) && s[n] != 0) ++n;
    return n;
}

// When the precision cut a UTF-8 text, drops a sequence the cut left incomplete.
std::size_t BackOffUtf8(const char* s, std::size_t n) {
    std::size_t k = n;
    int cont = 0;
    // Steps back over continuation bytes (10xxxxxx) to reach the lead byte of the last sequence;
    // the lead then tells how many bytes that sequence needs.
    while (k > 0 && cont < 4 && (static_cast<unsigned char>(s[k - 1]) & 0xC0) == 0x80) {
        --k;
        ++cont;
    }
    // No lead byte was found, because the text is empty or holds nothing but continuation bytes,
    // so there is no sequence to drop and the length stays.
    if (k == 0) return n;
    const unsigned char lead = static_cast<unsigned char>(s[k - 1]);
    std::size_t need = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        need = 4;
    else if (lead >= 0xE0)
        need = 3;
    else if (lead >= 0xC2)
        need = 2;
    // For E2 82 AC cut at precision 2, cont is 1 and need is 3, so 2 < 3 and the result is 0. For
    // C3 A9 at precision 2, need is 2 and the whole sequence stays.
    if (need > 1 && lead < 0xF5 && static_cast<std::size_t>(cont) + 1 < need) return k - 1;
    return n;
}

// Width counts units of the output, so bytes for char and UTF-16 units for unsigned short. Padding
// is spaces even under a '0' flag, text longer than width is not cut, and a width of -1 adds
// nothing.
template <typename T>
void AppendField(QivBuffer<T>& out, const T* text, std::size_t n, int width, bool left) {
    const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > n ? width - n : 0;
    if (!left) out.append(pad, T(' '));
    out.append(text, n);
    if (left) out.append(pad, T(' '));
}

// Widens unit by unit without decoding, which suits the digits and signs of numeric results. The
// step through unsigned char keeps a byte from 0x80 up from being sign-extended.
template <typename T>
void AppendAscii(QivBuffer<T>& out, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<T>(static_cast<unsigned char>(s[i])));
}

// The string conversions: arg is narrow or wide, the output has units T.
template <typename T>
void AppendStringArg(QivBuffer<T>& out, Args& a, bool wideArg, int width, int precision, bool left) {
    if (wideArg) {
        const unsigned short* s = va_arg(a.ap, const unsigned short*);
        if (s == nullptr) {
            // A null string prints "(null)" whole or not at all: a precision below 6 gives an
            // empty field, still padded to width.
            const bool show = precision < 0 || precision >= 6;
            QivBuffer<T> null;
            AppendAscii<T>(null, "(null)", show ? 6 : 0);
            AppendField(out, null.data(), null.size(), width, left);
            return;
        }
        std::size_t n = WideLength(s, precision);
        // A precision that ends on a high surrogate would split a pair, so that unit is dropped.
        // D83D DE00 with precision 1 gives n = 1, then 0.
        if (precision >= 0 && n == static_cast<std::size_t>(precision) && n > 0 &&
            IsHighSurrogate(s[n - 1]))
            --n;
        if constexpr (std::is_same_v<T, unsigned short>) {
            AppendField(out, s, n, width, left);
        } else {
            // Precision has already been applied in UTF-16 units; width applies to the converted
            // bytes. One unit U+00E9 under width 5 becomes two bytes and three spaces.
            const std::string u8 = Utf16ToUtf8(s, n);
            AppendField(out, u8.data(), u8.size(), width, left);
        }
    } else {
        const char* s = va_arg(a.ap, const char*);
        if (s == nullptr) s = (precision < 0 || precision >= 6) ? "(null)" : "";
        std::size_t n = NarrowLength(s, precision);
        if constexpr (std::is_same_v<T, char>) {
            AppendField(out, s, n, width, left);
        } else {
            // Only a text as long as the precision can have been cut, and the trim must come
            // before the conversion, which would otherwise be given a partial sequence.
            if (precision >= 0 && n == static_cast<std::size_t>(precision)) n = BackOffUtf8(s, n);
            const WideBuffer w = Utf8ToUtf16(s, n);
            AppendField(out, w.data(), w.size(), width, left);
        }
    }
}

template <typename T>
void AppendCharArg(QivBuffer<T>& out, Args& a, bool wideArg, int width, bool left) {
    // Variadic arguments narrower than int arrive promoted to int, so both character widths are
    // fetched as int and narrowed afterwards.
    const int value = va_arg(a.ap, int);
    QivBuffer<T> one;
    if (wideArg) {
        unsigned short unit = static_cast<unsigned short>(value);
        if constexpr (std::is_same_v<T, unsigned short>) {
            one.push_back(unit);
        } else {
            // A single surrogate has no UTF-8 form, so U+FFFD is written in its place.
            if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
            one = Utf16ToUtf8(&unit, 1);
        }
    } else {
        const unsigned char byte = static_cast<unsigned char>(value);
        if constexpr (std::is_same_v<T, char>) {
            one.push_back(static_cast<char>(byte));
        } else {
            // One byte from 0x80 up is not a complete UTF-8 sequence, so it too becomes U+FFFD.
            one.push_back(byte < 0x80 ? byte : 0xFFFD);
        }
    }
    AppendField(out, one.data(), one.size(), width, left);
}

template <typename... V>
std::string CallSnprintf(const std::string& directive, V... value) {
    char small[128];
    // snprintf returns the full length even when the buffer is too small. Up to 127 characters fit
    // here; a width of 200 returns 200 and takes the second call with 201 bytes, whose terminator
    // is then cut off.
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value...);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value...);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

template <typename T, typename V>
void AppendDecimal(QivBuffer<T>& out, V value) {
    // The longest results, such as -9223372036854775808, take 20 characters, so to_chars cannot
    // run out of room.
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    AppendAscii<T>(out, digits, static_cast<std::size_t>(r.ptr - digits));
}

// Fetches with the type the caller passed, then widens to long long so that one conversion path
// serves every length. The hh and h casts cut the value as printf does: 300 under hh becomes 44.
long long FetchSigned(Args& a, Len len) {
    switch (len) {
        case Len::hh: return static_cast<signed char>(va_arg(a.ap, int));
        case Len::h: return static_cast<short>(va_arg(a.ap, int));
        case Len::l: return va_arg(a.ap, long);
        case Len::ll:
        case Len::L: return va_arg(a.ap, long long);
        case Len::j: return static_cast<long long>(va_arg(a.ap, std::intmax_t));
        case Len::z:
        case Len::t: return static_cast<long long>(va_arg(a.ap, std::ptrdiff_t));
        default: return va_arg(a.ap, int);
    }
}

// Unsigned counterpart of FetchSigned, also used for o, x and X. A 65537 under h becomes 1.
unsigned long long FetchUnsigned(Args& a, Len len) {
    switch (len) {
        case Len::hh: return static_cast<unsigned char>(va_arg(a.ap, unsigned));
        case Len::h: return static_cast<unsigned short>(va_arg(a.ap, unsigned));
        case Len::l: return va_arg(a.ap, unsigned long);
        case Len::ll:
        case Len::L: return va_arg(a.ap, unsigned long long);
        case Len::j: return static_cast<unsigned long long>(va_arg(a.ap, std::uintmax_t));
        case Len::z:
        case Len::t: return static_cast<unsigned long long>(va_arg(a.ap, std::size_t));
        default: return va_arg(a.ap, unsigned);
    }
}

// Handles %n: the length modifier selects the type of the pointer. A null pointer is consumed as
// an argument, but nothing is stored through it.
void StoreCount(Args& a, Len len, std::size_t count) {
    const long long c = static_cast<long long>(count > static_cast<std::size_t>(LLONG_MAX) ? LLONG_MAX : count);
    switch (len) {
        case Len::hh: if (auto* p = va_arg(a.ap, signed char*)) *p = static_cast<signed char>(c); break;
        case Len::h: if (auto* p = va_arg(a.ap, short*)) *p = static_cast<short>(c); break;
        case Len::l: if (auto* p = va_arg(a.ap, long*)) *p = static_cast<long>(c); break;
        case Len::ll:
        case Len::L: if (auto* p = va_arg(a.ap, long long*)) *p = c; break;
        case Len::j: if (auto* p = va_arg(a.ap, std::intmax_t*)) *p = c; break;
        case Len::z:
        case Len::t: if (auto* p = va_arg(a.ap, std::ptrdiff_t*)) *p = static_cast<std::ptrdiff_t>(c); break;
        default: if (auto* p = va_arg(a.ap, int*)) *p = static_cast<int>(c > INT_MAX ? INT_MAX : c); break;
    }
}

// Appends a decimal digit, stopping at kMaxField before the multiplication could overflow. 9999
// and digit 9 give 99999; 10000 and digit 1 exceed (100000 - 1) / 10 = 9999 and give 100000, where
// further digits leave it.
int AddDigit(int value, unsigned digit) {
    if (value > (kMaxField - static_cast<int>(digit)) / 10) return kMaxField;
    return value * 10 + static_cast<int>(digit);
}

}  // namespace

// Appends to out without clearing it. Literal runs are copied; each conversion is parsed as flags,
// width, precision, length and letter, and its arguments must be fetched in that same order. A
// null format is logged and leaves out as it was.
template <typename T>
void AppendFormatV(QivBuffer<T>& out, const T* format, va_list args) {
    if (format == nullptr) {
        qiv_err_log(__FILE__, __LINE__, "null format");
        return;
    }
    // Lets %n count only what this call has appended, not text already in out.
    const std::size_t base = out.size();
    Args a;
    // Works on a copy, so the caller's args is not advanced.
    va_copy(a.ap, args);
    const T* p = format;
    while (*p != 0) {
        if (*p != T('%')) {
            const T* run = p;
            while (*p != 0 && *p != T('%')) ++p;
            out.append(run, static_cast<std::size_t>(p - run));
            continue;
        }
        const T* start = p++;
        // Copies the conversion as written, up to wherever p stands at the time of the call,
        // because p is captured by reference.
        auto copyRaw = [&]() { out.append(start, static_cast<std::size_t>(p - start)); };

        std::string flags;
        bool left = false;
        while (*p == T('-') || *p == T('+') || *p == T(' ') || *p == T('#') || *p == T('0') ||
               *p == T('\'')) {
            if (*p == T('-')) left = true;
            flags.push_back(static_cast<char>(*p));
            ++p;
        }
        int width = -1;
        if (*p == T('*')) {
            ++p;
            int w = va_arg(a.ap, int);
            if (w < 0) {  // a negative width read from the arguments means '-'
                left = true;
                flags.push_back('-');
                // INT_MIN has no positive counterpart in int, so negating it would overflow.
                w = (w == INT_MIN) ? kMaxField : -w;
            }
            width = w > kMaxField ? kMaxField : w;
        } else if (*p >= T('0') && *p <= T('9')) {
            width = 0;
            while (*p >= T('0') && *p <= T('9')) width = AddDigit(width, static_cast<unsigned>(*p++ - T('0')));
            // For "%1$d" this copies "%1$"; the loop then takes "d" as ordinary text, and no
            // argument is fetched.
            if (*p == T('$')) {  // positional arguments are not supported
                ++p;
                copyRaw();
                continue;
            }
        }
        int precision = -1;
        if (*p == T('.')) {
            ++p;
            if (*p == T('*')) {
                ++p;
                const int pr = va_arg(a.ap, int);
                // A negative precision from the arguments counts as none given, so a decimal can
                // still take the plain path.
                precision = pr < 0 ? -1 : (pr > kMaxField ? kMaxField : pr);
            } else {
                // A '.' without digits means precision 0, which differs from -1: "%.s" prints no
                // text.
                precision = 0;
                while (*p >= T('0') && *p <= T('9'))
                    precision = AddDigit(precision, static_cast<unsigned>(*p++ - T('0')));
            }
        }
        Len len = Len::None;
        bool wideMark = false;
        bool narrowMark = false;
        // The modifier does two jobs: len sizes numbers, while the marks choose the string width.
        // Thus h and hh force narrow text, l and w force wide text, and ll affects numbers only.
        switch (*p) {
            case T('h'):
                ++p;
                if (*p == T('h')) {
                    ++p;
                    len = Len::hh;
                } else {
                    len = Len::h;
                }
                narrowMark = true;
                break;
            case T('l'):
                ++p;
                if (*p == T('l')) {
                    ++p;
                    len = Len::ll;
                } else {
                    len = Len::l;
                    wideMark = true;
                }
                break;
            case T('w'): ++p; wideMark = true; break;
            case T('q'): ++p; len = Len::ll; break;
            case T('j'): ++p; len = Len::j; break;
            case T('z'): ++p; len = Len::z; break;
            case T('t'): ++p; len = Len::t; break;
            case T('L'): ++p; len = Len::L; break;
            case T('I'):
                ++p;
                if (p[0] == T('6') && p[1] == T('4')) {
                    p += 2;
                    len = Len::ll;
                } else if (p[0] == T('3') && p[1] == T('2')) {
                    p += 2;
                    len = Len::None;
                } else {
                    len = Len::z;
                }
                break;
            default: break;
        }
        const T conv = *p;
        // p must not move past the terminator, so the unfinished text is copied and the loop ends
        // here: "abc%5" yields "abc%5".
        if (conv == 0) {  // the format ends inside a conversion
            copyRaw();
            break;
        }
        ++p;

        // A decimal with no flag, width or precision is written here: snprintf would give the same.
        const bool plain = flags.empty() && width < 0 && precision < 0;
        // Rebuilt without the length modifier, since integers are fetched as 64-bit values and get
        // "ll" below. "%-08I64x" becomes "%-08" and then "%-08llx", so snprintf never sees I64,
        // and it gets the clamped width and precision.
        std::string directive(1, '%');
        directive += flags;
        if (width >= 0) directive += std::to_string(width);
        if (precision >= 0) {
            directive.push_back('.');
            directive += std::to_string(precision);
        }

        constexpr bool kWideFormat = std::is_same_v<T, unsigned short>;
        switch (conv) {
            case T('%'): out.push_back(T('%')); break;
            case T('s'):
            case T('S'):
            case T('c'):
            case T('C'): {
                const bool upper = conv == T('S') || conv == T('C');
                // Lower case takes text of the format's own width and upper case the other: in a
                // wide format %s is wide and %S narrow. An explicit mark overrides either.
                bool wideArg = upper ? !kWideFormat : kWideFormat;
                if (narrowMark) wideArg = false;
                if (wideMark) wideArg = true;
                if (conv == T('s') || conv == T('S'))
                    AppendStringArg<T>(out, a, wideArg, width, precision, left);
                else
                    AppendCharArg<T>(out, a, wideArg, width, left);
                break;
            }
            case T('d'):
            case T('i'): {
                if (plain) {
                    AppendDecimal<T>(out, FetchSigned(a, len));
                    break;
                }
                const std::string r = CallSnprintf(directive + "lld", FetchSigned(a, len));
                AppendAscii<T>(out, r.data(), r.size());
                break;
            }
            case T('u'):
                if (plain) {
                    AppendDecimal<T>(out, FetchUnsigned(a, len));
                    break;
                }
                [[fallthrough]];
            case T('o'):
            case T('x'):
            case T('X'): {
                const std::string r =
                    CallSnprintf(directive + "ll" + static_cast<char>(conv), FetchUnsigned(a, len));
                AppendAscii<T>(out, r.data(), r.size());
                break;
            }
            case T('f'):
            case T('F'):
            case T('e'):
            case T('E'):
            case T('g'):
            case T('G'):
            case T('a'):
            case T('A'): {
                std::string r;
                // Only L reads a long double; with other modifiers a double is fetched, which is
                // also what a float argument is promoted to.
                if (len == Len::L)
                    r = CallSnprintf(directive + "L" + static_cast<char>(conv), va_arg(a.ap, long double));
                else
                    r = CallSnprintf(directive + static_cast<char>(conv), va_arg(a.ap, double));
                AppendAscii<T>(out, r.data(), r.size());
                break;
            }
            case T('p'): {
                const std::string r = CallSnprintf(directive + "p", va_arg(a.ap, void*));
                AppendAscii<T>(out, r.data(), r.size());
                break;
            }
            case T('n'): StoreCount(a, len, out.size() - base); break;
            // An unknown letter is copied with its whole conversion. It fetches no argument of its
            // own, though a '*' before it has already used one.
            default: copyRaw(); break;
        }
    }
    va_end(a.ap);
}

// The template body is visible only in this source, so both unit types are instantiated here for
// callers elsewhere to link against.
template void AppendFormatV<char>(QivBuffer<char>&, const char*, va_list);
template void AppendFormatV<unsigned short>(QivBuffer<unsigned short>&, const unsigned short*, va_list);

}  // namespace qiv_text::detail
