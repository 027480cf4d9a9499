// UTF-8 and 16-bit text conversions, and the printable form of raw bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Text.h"

namespace qiv_platform {
namespace {

// The input lives in a buffer of exactly its size, so a read past the end is caught by the
// address sanitizer (a std::string would hide it behind its terminating NUL).
std::u16string FromExact(std::string_view bytes) {
    std::unique_ptr<char[]> exact(new char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return FromUtf8(std::string_view(exact.get(), bytes.size()));
}

TEST(Text, RoundTripsEveryPlane) {
    const std::u16string texts[] = {
        u"",
        u"AT+CSQ\r\n",
        u"Gr\u00fc\u00dfe \u00e9t\u00e9",            // two-byte forms
        u"\u6e2c\u91cf \u20ac \uFFFD \uFFFF",         // three-byte forms, up to the last unit
        u"\U0001F4E1 \U00010000 \U0010FFFF",          // surrogate pairs at both ends of the range
        std::u16string(1, u'\0') + u"x" + u'\x7f',  // NUL and DEL stay themselves
    };
    for (const auto& t : texts) {
        std::string utf8 = ToUtf8(t);
        EXPECT_EQ(FromExact(utf8), t);
    }
    EXPECT_EQ(ToUtf8(u"\U0001F4E1"), "\xF0\x9F\x93\xA1");
    EXPECT_EQ(ToUtf8(u"\u20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(ToUtf8(u"\u00fc"), "\xC3\xBC");
    EXPECT_EQ(FromUtf8("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD83D))), r);                      // high at the end
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xDCA1), u'a'}), r + "a");             // low alone
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xD83D), u'a'}), r + "a");             // high, then no low
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDCA1)}), r + "\xF0\x9F\x92\xA1");
}

struct Malformed {
    const char* name;
    std::string bytes;
    std::u16string text;
};
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

class Utf8Malformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(Utf8Malformed, DecodesToReplacementCharactersWithoutOverreading) {
    EXPECT_EQ(FromExact(GetParam().bytes), GetParam().text);
}

const std::u16string R = u"\uFFFD";
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Malformed,
    ::testing::Values(
        // A sequence cut off at the end of the input is one replacement character.
        Malformed{"TruncatedTwoByte", "\xC3", R}, Malformed{"TruncatedThreeByte", "\xE2\x82", R},
        Malformed{"TruncatedFourByte", "\xF0\x9F\x93", R}, Malformed{"TruncatedAfterText", "ok\xF0\x9F", u"ok" + R},
        Malformed{"LeadAloneAtTheEnd", "ok\xF0", u"ok" + R},
        // ... and one cut off by another character keeps that character.
        Malformed{"CutByAscii", "\xE2\x82" "A", R + u"A"}, Malformed{"CutByLead", "\xE2\xC3\xBC", R + u"\u00fc"},
        // Stray continuation bytes and bytes that never start a sequence: one each.
        Malformed{"StrayContinuations", "\x80\xBF", R + R}, Malformed{"InvalidLeads", "\xF8\xFF\xFE", R + R + R},
        // Overlong forms, encoded surrogates and values past U+10FFFF are refused byte by byte.
        Malformed{"OverlongNul", std::string("\xC0\x80", 2), R + R}, Malformed{"OverlongSlash", "\xE0\x80\xAF", R + R + R},
        Malformed{"OverlongTwoByteMax", "\xC1\xBF", R + R}, Malformed{"OverlongFourByte", "\xF0\x8F\xBF\xBF", R + R + R + R},
        Malformed{"EncodedSurrogate", "\xED\xA0\x80", R + R + R}, Malformed{"PastTheLastCodePoint", "\xF4\x90\x80\x80", R + R + R + R},
        Malformed{"LeadPastTheRange", "\xF5\x80\x80\x80", R + R + R + R},
        Malformed{"ValidNeighboursSurvive", "a\xFF" "b\xE2\x82\xAC" "c", u"a" + R + u"b\u20acc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, EscapeBytesShowsControlsAndHighBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AT+CSQ\r\n", "AT+CSQ\\r\\n"},
        {"a\tb\\c", "a\\tb\\\\c"},
        {std::string("\x00\x01\x1f\x7f\x80\xff", 6), "\\x00\\x01\\x1F\\x7F\\x80\\xFF"},
        {" ~", " ~"},
        {"", ""},
        {"\xC3\xBC", "\\xC3\\xBC"},  // UTF-8 is shown as bytes
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeBytes(c.in), c.out);
}

}  // namespace
}  // namespace qiv_platform
