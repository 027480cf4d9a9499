/*
 * Splits a script's format into the literal text before its conversion, the conversion and the
 * literal text after it, then joins them again around one formatted value. Parse must run first,
 * since it stores these parts and the kind of value that Apply checks. Because Parse admits a
 * single conversion of the matching kind, FormatOne can hand it to snprintf with one argument.
 */
#include "periphery/script/ScriptFormat.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool LetterFits(char letter, CScriptFormat::EArg arg) {
    switch (arg) {
        case CScriptFormat::EArg::Integer: return std::strchr("diuoxXc", letter) != nullptr;
        case CScriptFormat::EArg::Double: return std::strchr("fFeEgGaA", letter) != nullptr;
        case CScriptFormat::EArg::Text: return letter == 's';
    }
    return false;
}

const char* ArgName(CScriptFormat::EArg arg) {
    switch (arg) {
        case CScriptFormat::EArg::Integer: return "an integer";
        case CScriptFormat::EArg::Double: return "a floating-point value";
        case CScriptFormat::EArg::Text: return "a text";
    }
    return "";
}

// V must be the type snprintf expects for the letter, as it cannot check its arguments. The first
// call only measures; the second writes into a buffer with room for the closing NUL.
template <class V>
std::string FormatOne(const std::string& conversion, V value) {
    // The conversion has been checked: one directive, bounded width and precision.
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), conversion.c_str(), value);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

bool CScriptFormat::Parse(const std::string& format, EArg arg, std::string& why) {
    m_prefix.clear();
    m_conversion.clear();
    m_suffix.clear();
    m_letter = 0;
    m_arg = arg;
    bool seen = false;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            (seen ? m_suffix : m_prefix).push_back(c);
            ++i;
            continue;
        }
        // Taking both signs at once keeps the second from opening a conversion: "%%d" becomes the
        // literal "%d".
        if (i + 1 < format.size() && format[i + 1] == '%') {
            (seen ? m_suffix : m_prefix).push_back('%');
            i += 2;
            continue;
        }
        if (seen) {
            why = "more than one conversion";
            return false;
        }
        const std::size_t start = i++;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
        // Pass 0 reads the width, pass 1 the precision if a dot follows. In "%08.3f" the flag loop
        // has taken the 0, leaving 8 and 3.
        for (int field = 0; field < 2; ++field) {
            if (field == 1) {
                if (i >= format.size() || format[i] != '.') break;
                ++i;
            }
            if (i < format.size() && format[i] == '*') {
                why = "'*' takes its width or precision from outside the format";
                return false;
            }
            long value = 0;
            std::size_t digits = 0;
            while (i < format.size() && IsDigit(format[i])) {
                // Adding stops once the limit is passed, so value peaks at 10249 (1024, then a 9)
                // and a long run of digits cannot overflow.
                if (value <= kMaxField) value = value * 10 + (format[i] - '0');
                ++i;
                ++digits;
            }
            if (value > kMaxField) {
                why = "width or precision above " + std::to_string(kMaxField);
                return false;
            }
            (void)digits;
        }
        if (i >= format.size()) {
            why = "a conversion without its letter at the end";
            return false;
        }
        const char letter = format[i];
        if (letter == 'n') {
            why = "'%n' writes to memory";
            return false;
        }
        // A modifier would make snprintf read an argument of another size than the one passed.
        if (std::strchr("hlLqjzt", letter) != nullptr) {
            why = "length modifiers are not allowed";
            return false;
        }
        if (!LetterFits(letter, arg)) {
            why = std::string("conversion '") + letter + "' does not fit " + ArgName(arg);
            return false;
        }
        ++i;
        // For "Ch %03d!" start is 3 and i is now 7, giving "%03d"; the "!" then goes to the
        // suffix.
        m_conversion = format.substr(start, i - start);
        m_letter = letter;
        seen = true;
    }
    return true;
}

std::string CScriptFormat::Apply(std::int64_t value) const {
    if (m_arg != EArg::Integer) return std::string();
    // Without a conversion the whole text went to the prefix, so the suffix is empty.
    if (m_conversion.empty()) return m_prefix;
    // Only the low 32 bits count: 4294967295 prints as -1 with %d and as ffffffff with %x.
    const int v = static_cast<int>(value);
    std::string body;
    if (m_letter == 'd' || m_letter == 'i' || m_letter == 'c')
        body = FormatOne(m_conversion, v);
    else
        body = FormatOne(m_conversion, static_cast<unsigned>(v));
    return m_prefix + body + m_suffix;
}

std::string CScriptFormat::Apply(double value) const {
    if (m_arg != EArg::Double) return std::string();
    if (m_conversion.empty()) return m_prefix;
    // No cast is needed: a double is what each letter accepted for this kind expects.
    return m_prefix + FormatOne(m_conversion, value) + m_suffix;
}

std::string CScriptFormat::Apply(const std::string& value) const {
    if (m_arg != EArg::Text) return std::string();
    if (m_conversion.empty()) return m_prefix;
    // A text value cannot hold a NUL that would cut it short: script texts never contain one.
    return m_prefix + FormatOne(m_conversion, value.c_str()) + m_suffix;
}
