#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "qivutils/Logging.h"
#include "qivutils/QivString.h"

using qiv_text::CQivStringA;
using qiv_text::CQivStringW;

namespace {

const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

struct FormatCase {
    const char* name;
    std::function<std::string()> run;
    std::string expected;  // UTF-8
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

std::string NarrowF(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    CQivStringA s;
    s.FormatV(fmt, ap);
    va_end(ap);
    return s.ToUtf8();
}

std::string WideF(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    CQivStringW s;
    s.FormatV(W(fmt), ap);
    va_end(ap);
    return s.ToUtf8();
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ProducesPrintfText) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

const FormatCase kFormatCases[] = {
    {"IntWidthFlags", [] { return NarrowF("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42); },
     "42|   42|42   |00042|+42"},
    {"HexOctal", [] { return NarrowF("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u); }, "ff FF 0xff 10 010"},
    {"ShortLengthsTruncate", [] { return NarrowF("%hhd %hd %hhu %hu", 300, 70000, 300, 70000); },
     "44 4464 44 4464"},
    {"LongLong", [] { return NarrowF("%lld %llu %ld", LLONG_MIN, ULLONG_MAX, -5L); },
     "-9223372036854775808 18446744073709551615 -5"},
    {"ControllerLengths", [] { return NarrowF("%I64d %I32d %Iu %zu", -1LL, 7, std::size_t(9), std::size_t(10)); },
     "-1 7 9 10"},
    {"Floats", [] { return NarrowF("%.3f|%e|%g|%5.1f%%", 3.14159, 1500.0, 0.0001, 3.14159); },
     "3.142|1.500000e+03|0.0001|  3.1%"},
    {"StarWidthPrecision", [] { return NarrowF("%*d|%*d|%.*s|%.*d", 4, 7, -3, 8, 2, "hello", -1, 5); },
     "   7|8  |he|5"},
    {"NarrowStrings", [] { return NarrowF("%s|%6s|%-6s|%.2s|%hs", "abc", "abc", "abc", "abc", "x"); },
     "abc|   abc|abc   |ab|x"},
    {"NarrowFormatCapitalSIsWide", [] { return NarrowF("%S|%ls|%ws", W(u"W\u00e4rme"), W(u"a"), W(u"b")); },
     "W\xC3\xA4rme|a|b"},
    {"WideArgPrecisionCountsUnits", [] { return NarrowF("[%.3S]", W(u"W\u00e4rme")); }, "[W\xC3\xA4r]"},
    {"WideArgWidthCountsOutputBytes", [] { return NarrowF("[%6S][%-4S]", W(u"\u00e4"), W(u"ab")); },
     "[    \xC3\xA4][ab  ]"},
    {"PrecisionNeverSplitsSurrogatePair", [] { return NarrowF("[%.2S]", W(u"a\U0001F600")); }, "[a]"},
    {"Chars", [] { return NarrowF("%c%C%lc|%3c|%-3c|", 'x', 0xE9, 0x263A, 'y', 'z'); },
     "x\xC3\xA9\xE2\x98\xBA|  y|z  |"},
    {"NullStrings", [] { return NarrowF("%s|%S|%.3s|", static_cast<const char*>(nullptr),
                                        static_cast<const unsigned short*>(nullptr),
                                        static_cast<const char*>(nullptr)); },
     "(null)|(null)||"},
    {"UnknownAndTruncatedSpecsCopied", [] { return NarrowF("%y|%1$d|abc%-5"); }, "%y|%1$d|abc%-5"},
    {"PercentAndCount", [] {
         int n = -1;
         std::string s = NarrowF("ab%%c%n|", &n);
         return s + std::to_string(n);
     },
     "ab%c|4"},
    {"HugeWidthIsClamped", [] { return std::to_string(NarrowF("%999999999d", 1).size()); }, "100000"},
    {"WideFormatSmallSIsWide", [] { return WideF(u"%s|%5s|%ls|%hs", W(u"\u00e4"), W(u"ab"), W(u"c"), "d"); },
     "\xC3\xA4|   ab|c|d"},
    {"WideFormatCapitalSIsNarrow", [] { return WideF(u"%S|%-4S|", "W\xC3\xA4rme", "ab"); },
     "W\xC3\xA4rme|ab  |"},
    {"WideFormatNarrowPrecisionBacksOffUtf8", [] { return WideF(u"[%.2S][%.3S]", "W\xC3\xA4r", "W\xC3\xA4r"); },
     "[W][W\xC3\xA4]"},
    {"WideFormatNumbersAndChars", [] { return WideF(u"%d %04x %.2f %c%C", -12, 0xBEEFu, 2.5, 0x416, 'q'); },
     "-12 beef 2.50 \xD0\x96q"},
    {"WideFormatUnknownCopied", [] { return WideF(u"%\u00e4 %"); }, "%\xC3\xA4 %"},
};

INSTANTIATE_TEST_SUITE_P(Strings, FormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QivString, FormatReplacesAppendFormatAppendsAndOwnTextIsSafe) {
    CQivStringA s("old");
    s.Format("%s-%d", s.GetString(), 1);
    EXPECT_EQ(s, "old-1");
    s.AppendFormat("/%s", s.GetString());
    EXPECT_EQ(s, "old-1/old-1");

    CQivStringW w;
    w.Format(u"%d:%s", 5, W(u"x"));
    w.AppendFormat(u"!");
    EXPECT_EQ(w, u"5:x!");
}

TEST(QivString, FindMidLeftRightClampAtEdges) {
    const CQivStringA s("RE002%%ok");
    EXPECT_EQ(s.Find('%'), 5);
    EXPECT_EQ(s.Find('%', 6), 6);
    EXPECT_EQ(s.Find('%', 7), -1);
    EXPECT_EQ(s.Find('R', -4), 0);
    EXPECT_EQ(s.Find('k', 9), -1);
    EXPECT_EQ(s.Find('k', 1000), -1);
    EXPECT_EQ(s.Find("ok"), 7);
    EXPECT_EQ(s.Find("ok", 8), -1);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.Find("", 9), 9);
    EXPECT_EQ(s.Find("", 10), -1);
    EXPECT_EQ(s.Find("okk"), -1);
    EXPECT_EQ(s.ReverseFind('%'), 6);
    EXPECT_EQ(s.ReverseFind('x'), -1);

    EXPECT_EQ(s.Mid(2), "002%%ok");
    EXPECT_EQ(s.Mid(2, 3), "002");
    EXPECT_EQ(s.Mid(-3, 2), "RE");
    EXPECT_EQ(s.Mid(7, 100), "ok");
    EXPECT_EQ(s.Mid(9), "");
    EXPECT_EQ(s.Mid(50, 2), "");
    EXPECT_EQ(s.Mid(1, -1), "");
    EXPECT_EQ(s.Left(2), "RE");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Left(99), s);
    EXPECT_EQ(s.Right(2), "ok");
    EXPECT_EQ(s.Right(-1), "");
    EXPECT_EQ(s.Right(99), s);
}

TEST(QivString, EditingOperations) {
    CQivStringA s("abcdef");
    EXPECT_EQ(s.Delete(1, 2), 4);
    EXPECT_EQ(s, "adef");
    EXPECT_EQ(s.Delete(3, 50), 3);
    EXPECT_EQ(s, "ade");
    EXPECT_EQ(s.Delete(-2, 1), 2);
    EXPECT_EQ(s, "de");
    EXPECT_EQ(s.Delete(5, 1), 2);
    EXPECT_EQ(s.Delete(0, -1), 2);

    EXPECT_EQ(s.Insert(1, 'X'), 3);
    EXPECT_EQ(s, "dXe");
    EXPECT_EQ(s.Insert(100, "!!"), 5);
    EXPECT_EQ(s, "dXe!!");
    EXPECT_EQ(s.Insert(-5, "<"), 6);
    EXPECT_EQ(s, "<dXe!!");
    s.Insert(1, s);
    EXPECT_EQ(s, "<<dXe!!dXe!!");
    EXPECT_EQ(s.Remove('!'), 4);
    EXPECT_EQ(s, "<<dXedXe");
    EXPECT_EQ(s.Remove('?'), 0);
    EXPECT_EQ(s.Replace("dX", "Y"), 2);
    EXPECT_EQ(s, "<<YeYe");
    EXPECT_EQ(s.Replace("", "Z"), 0);
    EXPECT_EQ(s.Replace('<', '>'), 2);
    EXPECT_EQ(s, ">>YeYe");

    CQivStringA t(" \t\r\n value \r\n");
    EXPECT_EQ(t.Trim(), "value");
    CQivStringA q("\"12\"34\"");
    EXPECT_EQ(q.Trim('"'), "12\"34");
    CQivStringA r("xyabcyx");
    EXPECT_EQ(CQivStringA(r).TrimLeft("xy"), "abcyx");
    EXPECT_EQ(CQivStringA(r).TrimRight("xy"), "xyabc");
    CQivStringA all("    ");
    EXPECT_TRUE(all.Trim().IsEmpty());

    CQivStringA c("Ab1\xC3\xA4z");
    EXPECT_EQ(CQivStringA(c).MakeUpper(), "AB1\xC3\xA4Z");
    EXPECT_EQ(CQivStringA(c).MakeLower(), "ab1\xC3\xA4z");
    EXPECT_EQ(c.CompareNoCase("aB1\xC3\xA4Z"), 0);
    EXPECT_LT(CQivStringA("abc").Compare("abd"), 0);
    EXPECT_GT(CQivStringA("abc").Compare("ab"), 0);
    EXPECT_GT(CQivStringA("\xC3").Compare("a"), 0);  // units compare unsigned
    EXPECT_EQ(CQivStringA("abc").Compare(CQivStringA("abc")), 0);
    EXPECT_TRUE(CQivStringA("a") < CQivStringA("b"));
    EXPECT_TRUE(CQivStringA("a") != "b");
}

TEST(QivString, ConstructionAndConcatenation) {
    EXPECT_EQ(CQivStringA('-', 3), "---");
    EXPECT_TRUE(CQivStringA('-', -1).IsEmpty());
    EXPECT_EQ(CQivStringA("abcdef", 3), "abc");
    const CQivStringA embedded("a\0b", 3);
    EXPECT_EQ(embedded.GetLength(), 3);
    EXPECT_TRUE(CQivStringA(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CQivStringA(static_cast<const char*>(nullptr), 5).IsEmpty());

    CQivStringA a("x");
    a += "y";
    a += 'z';
    a += CQivStringA("!");
    EXPECT_EQ(a, "xyz!");
    EXPECT_EQ("<" + a + '>', "<xyz!>");

    CQivStringA moved(std::move(a));
    EXPECT_EQ(moved, "xyz!");
    EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is defined as empty
    EXPECT_EQ(a.GetString()[0], '\0');

    CQivStringW w(u"Warning");
    w += static_cast<unsigned short>('!');
    EXPECT_EQ(w, u"Warning!");
    EXPECT_EQ(w.GetLength(), 8);
    EXPECT_EQ(w[0], 'W');
}

TEST(QivString, WideNarrowRoundTripKeepsNonAscii) {
    // 2-, 3- and 4-byte sequences.
    const char* utf8 = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const CQivStringW w(utf8);
    EXPECT_EQ(w.GetLength(), 10);  // the emoji takes two units
    EXPECT_EQ(w[3], 0xDF);
    EXPECT_EQ(w[6], 0x20AC);
    EXPECT_EQ(w[8], 0xD83D);
    EXPECT_EQ(w[9], 0xDE00);
    const CQivStringA back(w);
    EXPECT_EQ(back, utf8);
    EXPECT_EQ(w.ToUtf8(), utf8);
    EXPECT_EQ(qiv_text::ToUtf8(w), utf8);
    EXPECT_EQ(CQivStringW::FromUtf16(w.ToUtf16()), w);

    CQivStringA assigned;
    assigned = W(u"\u00e4");
    EXPECT_EQ(assigned, "\xC3\xA4");
}

TEST(QivString, InvalidUnitsBecomeReplacementCharacters) {
    // stray continuation, overlong '/', encoded surrogate, truncated sequence at the end
    const CQivStringW w("a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82");
    EXPECT_EQ(w.ToUtf8(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                          "d\xEF\xBF\xBD");
    const unsigned short lone[] = {'x', 0xD800, 'y', 0xDC00, 0};
    EXPECT_EQ(CQivStringA(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(QivString, GetBufferAndReleaseBuffer) {
    CQivStringA s("ab");
    char* p = s.GetBuffer(10);
    EXPECT_STREQ(p, "ab");
    std::memcpy(p, "0123456789", 11);  // minLength + 1 units are writable
    s.ReleaseBuffer();
    EXPECT_EQ(s, "0123456789");

    p = s.GetBuffer(0);
    p[3] = '\0';
    s.ReleaseBuffer();
    EXPECT_EQ(s, "012");

    p = s.GetBuffer(8);
    std::memcpy(p, "xyzw", 4);
    s.ReleaseBuffer(2);
    EXPECT_EQ(s, "xy");

    qiv_logging::CaptureSink log;
    const unsigned before = qiv_logging::ConsistencyCheckCount();
    s.GetBuffer(4);
    s.ReleaseBuffer(1000);
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), before + 1);
    EXPECT_LE(s.GetLength(), 5);

    CQivStringW w;
    unsigned short* wp = w.GetBuffer(3);
    wp[0] = 'o';
    wp[1] = 'k';
    w.ReleaseBuffer();
    EXPECT_EQ(w, u"ok");
}

TEST(QivString, OutOfRangeAccessIsRecordedNotUndefined) {
    qiv_logging::CaptureSink log;
    const unsigned before = qiv_logging::ConsistencyCheckCount();
    CQivStringA s("ab");
    EXPECT_EQ(s[5], '\0');
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(s[std::size_t(1) << 40], '\0');
    s.SetAt(2, 'x');
    EXPECT_EQ(s, "ab");
    s.SetAt(1, 'x');
    EXPECT_EQ(s, "ax");
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), before + 4);
    EXPECT_TRUE(log.Contains("consistency check failed at "));
}

TEST(QivString, LoadStringWFromTheStringTable) {
    const qiv_text::StringTableEntry first[] = {{900001, "Radio is not responding"}, {900002, "Gr\xC3\xBC\xC3\x9F"}};
    qiv_text::RegisterStringTable(first, 2);
    CQivStringW w("stale");
    ASSERT_TRUE(w.LoadStringW(900002));
    EXPECT_EQ(w.GetLength(), 4);
    EXPECT_EQ(w[2], 0xFC);
    const qiv_text::StringTableEntry later[] = {{900001, "Overridden"}};
    qiv_text::RegisterStringTable(later, 1);
    CQivStringA a;
    ASSERT_TRUE(a.LoadStringW(900001));
    EXPECT_EQ(a, "Overridden");
    EXPECT_FALSE(w.LoadStringW(900099));
    EXPECT_TRUE(w.IsEmpty());
}

}  // namespace
