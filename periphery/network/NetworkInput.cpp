// Checks of the host's texts before they go into receiver commands (see NetworkInput.h).
#include "periphery/network/NetworkInput.h"

#include <arpa/inet.h>

#include <string>

#include "qivutils/Logging.h"

namespace periphery_network {

namespace {

constexpr int kPinMin = 4;
constexpr int kPinMax = 8;
constexpr int kHostNameMax = 253;
constexpr int kLabelMax = 63;
constexpr int kIpLiteralMax = 45;

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for an empty text, since no unit fails; AcceptsText deals with empty texts before it gets
// here.
bool AllOf(const CStringW& text, bool (*ok)(unsigned)) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (!ok(text[i])) return false;
    return true;
}

// Walks the text once, with label counting the characters since the last dot. "a..b", "-a.b",
// "a-.b" and "a." are all refused.
bool IsHostName(const CStringW& text) {
    const int n = text.GetLength();
    if (n > kHostNameMax) return false;
    int label = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = text[i];
        if (c == '.') {
            // A dot may not follow another dot, start the text or follow a hyphen. The test of
            // label comes first, so text[i - 1] is read only when a character precedes the dot.
            if (label == 0 || text[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
        if (c == '-' && label == 0) return false;
        if (++label > kLabelMax) return false;
    }
    // The last label has no dot after it, so its end is checked here; label is 0 after a trailing
    // dot.
    return label > 0 && text[n - 1] != '-';
}

// Dotted IPv4 texts already pass as host names, so this matters mainly for IPv6, whose colons
// IsHostName refuses.
bool IsIpLiteral(const CStringW& text) {
    if (text.GetLength() > kIpLiteralMax) return false;
    std::string ascii;
    for (int i = 0; i < text.GetLength(); ++i) {
        const unsigned c = text[i];
        // Must come before the narrowing cast: unit 0x0131 would otherwise lose its high byte and
        // pass as the digit '1' (0x31).
        if (c > 0x7E || c < 0x21) return false;
        ascii.push_back(static_cast<char>(c));
    }
    // Sixteen bytes hold an IPv6 address; the IPv4 form fills only four of them.
    unsigned char address[16];
    return inet_pton(AF_INET, ascii.c_str(), address) == 1 || inet_pton(AF_INET6, ascii.c_str(), address) == 1;
}

// A unit that may stand between quotes on a command line: no control character (C0, DEL, C1), no
// quote, no lone half of a surrogate pair (it has no narrow form) and no replacement character.
bool QuotableUnits(const CStringW& text) {
    const int n = text.GetLength();
    for (int i = 0; i < n; ++i) {
        const unsigned c = text[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == 0xFFFD) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high half needs a low half right after it: D83D DE00 passes, while D83D alone or
            // before a letter is refused.
            if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps over the low half just checked; otherwise the next turn would refuse it as a
            // lone one.
            ++i;
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
    }
    return true;
}

}  // namespace

bool AcceptsText(const CStringW& text, TextRule rule, bool emptyAllowed) {
    // Decided before the rules, as several of them would accept an empty text through AllOf.
    if (text.IsEmpty()) return emptyAllowed;
    switch (rule) {
        case TextRule::Pin:
            return text.GetLength() >= kPinMin && text.GetLength() <= kPinMax && AllOf(text, IsDigit);
        case TextRule::DialString:
            return AllOf(text, [](unsigned c) { return IsDigit(c) || c == '*' || c == '#' || c == '+'; });
        case TextRule::Address:
            return IsHostName(text) || IsIpLiteral(text);
        case TextRule::Apn:
            return AllOf(text, [](unsigned c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.'; });
        case TextRule::Quoted:
            return QuotableUnits(text);
        case TextRule::Unquoted:
            // Without quotes round the value, a comma or a space could end it early on the command
            // line.
            return QuotableUnits(text) && AllOf(text, [](unsigned c) { return c != ',' && c != ' '; });
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

const char* RuleText(TextRule rule) {
    switch (rule) {
        case TextRule::Pin: return "is not a PIN of 4 to 8 digits";
        case TextRule::DialString: return "holds more than digits, '*', '#' and '+'";
        case TextRule::Address: return "is no host name or IP address";
        case TextRule::Apn: return "holds more than letters, digits, '-' and '.'";
        case TextRule::Quoted: return "holds a control character, a quote or a character without a narrow equivalent";
        case TextRule::Unquoted:
            return "holds a control character, a quote, a comma, a space or a character without a narrow equivalent";
    }
    return "is refused";
}

bool CheckText(const char* caller, const char* what, const CStringW& text, TextRule rule, bool emptyAllowed) {
    if (AcceptsText(text, rule, emptyAllowed)) return true;
    if (text.IsEmpty())
        qiv_logging::LOGMESSAGE(1, "%s: %s is empty; nothing is sent", caller, what);
    else
        qiv_logging::LOGMESSAGE(1, "%s: %s %s; nothing is sent", caller, what, RuleText(rule));
    return false;
}

}  // namespace periphery_network
