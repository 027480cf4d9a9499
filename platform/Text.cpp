#include "platform/Text.h"

#include <cstdint>
#include <cstdio>

#include "platform/DataFile.h"
#include "platform/Socket.h"

namespace qiv_platform {

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // lone surrogate
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Malformed input becomes U+FFFD, one for each maximal part of a sequence that could have started
// a character (so a sequence cut off by the end of the input or by another byte is one U+FFFD),
// and one for each byte that cannot start one. Overlong forms, encoded surrogates and values past
// U+10FFFF are refused at their second byte, as the ranges below say.
std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2; cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;       // overlong below U+0800
            else if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3; cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;       // overlong below U+10000
            else if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            out += u'\uFFFD';  // a continuation byte, C0, C1 or F5..FF
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= extra && i + k < n; ++k) {
            unsigned char b = byte(i + k);
            bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (k <= extra) {  // cut off: the lead and the continuation bytes that fitted
            out += u'\uFFFD';
            i += k;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                }
        }
    }
    return out;
}

std::string ErrorTextFor(DWORD code, const std::string& subject) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return "No such file: " + subject;
        case ERROR_PATH_NOT_FOUND: return "No such folder: " + subject;
        case ERROR_ACCESS_DENIED: return "No permission to use it (check its owner and mode): " + subject;
        case ERROR_DISK_FULL: return "The disk is full: " + subject;
        case ERROR_DISK_QUOTA_EXCEEDED: return "The disk quota is used up: " + subject;
        case ERROR_FILE_TOO_LARGE: return "The file is larger than this system lets a program write: " + subject;
        case ERROR_FILENAME_EXCED_RANGE: return "File name too long: " + subject;
        case WSAEADDRINUSE: return "Another program holds the address: " + subject;
        case WSAEADDRNOTAVAIL: return "Address not available on this host: " + subject;
        default: return ErrorText(code) + " (" + subject + ")";
    }
}

}  // namespace qiv_platform
