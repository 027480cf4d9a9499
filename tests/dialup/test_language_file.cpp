// The language file beside the program: its path, its wide text, and the translation of the
// telephony application name.
#include "periphery/dialup/LanguageFile.h"
#include "platform/Text.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

struct TranslateCase {
    std::u16string file;
    const char* expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. A failing case then shows its file text as escaped UTF-8 bytes, with line breaks
// visible.
void PrintTo(const TranslateCase& c, std::ostream* os) { *os << qiv_platform::EscapeBytes(plat::ToUtf8(c.file)); }

class LanguageFileText : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(LanguageFileText, TheSecondBracketsOfTheLineWithTheEnglishText) {
    EXPECT_EQ(CLanguageFile::Translate(W(CLanguageFile::kApplicationName), GetParam().file).ToUtf8(), GetParam().expected);
}

// The English name comes back whenever no usable pair is found: empty text, different case, no
// second bracket, an empty or unclosed one, or a key split by a line break. Text around and
// between the brackets is skipped, so " = [Gestor] y [z]" gives Gestor, and of two matching lines
// the first wins.
INSTANTIATE_TEST_SUITE_P(
    Files, LanguageFileText,
    ::testing::Values(TranslateCase{u"", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection Manager][Verbindungsmanager]", "Verbindungsmanager"},
                      TranslateCase{u"[Other][Autre]\r[QIV Connection Manager][Gestionnaire]\n", "Gestionnaire"},
                      TranslateCase{u"x [QIV Connection Manager] = [Gestor] y [z]", "Gestor"},
                      TranslateCase{u"[qiv connection manager][Klein]", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection Manager]", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection Manager][]", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection Manager][Offen", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection\nManager][Zwei Zeilen]", "QIV Connection Manager"},
                      TranslateCase{u"[QIV Connection Manager][Erste]\n[QIV Connection Manager][Zweite]", "Erste"}));

TEST(LanguageFile, WideTextWithOrWithoutItsByteOrderMark) {
    // The explicit lengths keep the embedded zero bytes, since a string built from a bare literal
    // would end at the first one.
    const std::string le = std::string("\xFF\xFE", 2) + std::string("[\0a\0]\0", 6);
    EXPECT_EQ(CLanguageFile::DecodeFile(le), u"[a]");
    EXPECT_EQ(CLanguageFile::DecodeFile(std::string("[\0a\0]\0x", 7)), u"[a]") << "no mark; the odd byte dropped";
    // With the big-endian mark the high byte comes first: 00 5B 00 61 reads as "[a".
    EXPECT_EQ(CLanguageFile::DecodeFile(std::string("\xFE\xFF\0[\0a", 6)), u"[a");
    // The UTF-8 mark is dropped as well, and C3 A9 becomes the single unit U+00E9.
    EXPECT_EQ(CLanguageFile::DecodeFile("\xEF\xBB\xBF[\xC3\xA9]"), u"[\u00e9]");
}

TEST(LanguageFile, BesideTheProgramWithTheExtensionReplaced) {
    EXPECT_EQ(CLanguageFile::PathFor("/usr/bin/periphery"), "/usr/bin/periphery.lng");
    EXPECT_EQ(CLanguageFile::PathFor("/opt/app/Host.exe"), "/opt/app/Host.lng");
    // A dot in a directory name starts no extension, nor does the leading dot of .host below;
    // host.tar.gz loses just its last part.
    EXPECT_EQ(CLanguageFile::PathFor("/opt/app.d/host"), "/opt/app.d/host.lng");
    EXPECT_EQ(CLanguageFile::PathFor("/opt/.host"), "/opt/.host.lng");
    EXPECT_EQ(CLanguageFile::PathFor("host.tar.gz"), "host.tar.lng");
}

TEST(LanguageFile, WithoutAFileTheNameStaysEnglishAndIsReadOnce) {
    CLanguageFile::Reset("/nonexistent/dir/host.lng");
    EXPECT_EQ(CLanguageFile::ApplicationName().ToUtf8(), "QIV Connection Manager");
    // The path set above is static state that outlives this test, so it is cleared here. EXPECT_EQ
    // lets the test run on after a mismatch, so this line is still reached.
    CLanguageFile::Reset();
}

}  // namespace
}  // namespace dialuptest
