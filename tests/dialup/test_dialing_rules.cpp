// The dial-up's registry preparation: the dialing locations rewritten so numbers are dialled as
// entered (their exact bytes and length), and the port speed written into the modem's device
// configurations.
#include "platform/Registry.h"
#include "platform/RegistryKeys.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using plat::RegRoot;
// The tests seed and read back the locations under this key of HKCU, so it has to stay the key
// that ModifyDialingRuleIfNeeded rewrites.
const char kLocations[] = "ControlPanel\\Dial\\Locations";

/// The bytes of 16-bit units, little-endian, for text with \0 standing for NUL.
std::string Units(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        // The low byte goes first, so u'W' (0x0057) becomes 57 00. The view carries its own
        // length, which is how NULs inside the text get through.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

class DialingRules : public ::testing::Test {
protected:
    // Declared first, so the registry is emptied before the setup is built, and the final clean-up
    // runs after the setup and the log sink are gone.
    CleanDialupState state;
    qiv_logging::CaptureSink log;
    plat::Registry& reg = plat::Registry::Instance();
    TestableSetupDialup setup{eLanguageVesk};
    // Stores the units exactly as given, so a test decides itself where each NUL stands and
    // whether the list is properly ended.
    void Location(const std::string& name, std::u16string_view units) {
        plat::RegValue v;
        v.type = plat::RegType::MultiText;
        v.bytes = Units(units);
        reg.SetValue(RegRoot::CurrentUser, kLocations, name, v);
    }
    std::string Bytes(const std::string& name) {
        auto v = reg.GetValue(RegRoot::CurrentUser, kLocations, name);
        return v ? v->bytes : "<none>";
    }
};

TEST_F(DialingRules, EachLocationKeepsItsNameThenThreeGAndFourEmptyFields) {
    using namespace std::string_view_literals;
    // The literals are split because "\0" directly followed by a digit such as 1 would be read as
    // one octal escape. The sv suffix applies to the joined literal and keeps the embedded NULs in
    // its length.
    Location("Work", u"Work\0" u"9\0\0" u"1\0\0"sv);
    Location("Home", u"Home$Office\0" u"0049\0\0"sv);
    plat::RegValue text;
    text.text = "not a location";
    // A value of another kind in the same key has to come through the rewrite untouched, and
    // passing over it must not be logged as a failure.
    reg.SetValue(RegRoot::CurrentUser, kLocations, "CurrentLocation", text);
    setup.ModifyDialingRuleIfNeeded();
    // The multi-string's true length: the eight fields, each ended by its NUL, and the NUL that ends
    // the list (16 units for "Work": 5 + 2 + 2 + 2 + 4 empty fields + 1).
    EXPECT_EQ(Bytes("Work"), Units(u"Work\0G\0G\0G\0\0\0\0\0\0"sv));
    EXPECT_EQ(Bytes("Work").size(), 32u);
    // A "$" in the name ends the name there: the rest becomes a field of its own.
    EXPECT_EQ(Bytes("Home"), Units(u"Home\0Office\0G\0G\0G\0\0\0\0\0\0"sv));
    EXPECT_EQ(reg.GetString(RegRoot::CurrentUser, kLocations, "CurrentLocation"), "not a location");
    EXPECT_FALSE(log.Contains("failed to modify key value"));
}

TEST_F(DialingRules, ALocationTooLongToReadIsLeftAndTheOthersRewritten) {
    using namespace std::string_view_literals;
    using namespace std::string_literals;
    const std::u16string longName(1000, u'L');
    Location("Long", longName + u"\0\0"s);
    // Here the value's name is too long, at 65 characters, while its data is only 32 bytes. Both
    // unreadable locations must be passed over without ending the walk, or "Work" would keep its
    // old form.
    Location(std::string(65, 'v'), u"Named too long\0\0"sv);
    Location("Work", u"Work\0\0"sv);
    setup.ModifyDialingRuleIfNeeded();
    EXPECT_EQ(Bytes("Long"), Units(longName + u"\0\0"s)) << "2004 bytes: more than the 1024 read";
    EXPECT_EQ(Bytes(std::string(65, 'v')), Units(u"Named too long\0\0"sv));
    EXPECT_EQ(Bytes("Work"), Units(u"Work\0G\0G\0G\0\0\0\0\0\0"sv));
}

TEST_F(DialingRules, TwentyLocationsAtMostAndNoneWithoutTheKey) {
    using namespace std::string_view_literals;
    setup.ModifyDialingRuleIfNeeded();
    EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, kLocations)) << "nothing is created";
    // L20 is the twenty-first in order of creation. Sorted by name it would come before L3 and be
    // rewritten, so the test also fixes the order in which locations are taken.
    for (int i = 0; i < 21; ++i) Location("L" + std::to_string(i), u"x\0\0"sv);
    setup.ModifyDialingRuleIfNeeded();
    EXPECT_EQ(Bytes("L19"), Units(u"x\0G\0G\0G\0\0\0\0\0\0"sv));
    EXPECT_EQ(Bytes("L20"), Units(u"x\0\0"sv));
}

// ---- the port speed ----------------------------------------------------------------------------

struct SpeedCase {
    unsigned long length;
    // True from 16 bytes on: the speed fills bytes 12 to 15, so a blob of 15 is one byte short and
    // must stay as it is.
    bool written;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class SpeedField : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedField, LittleEndianAtTwelveWhenTheBlobHoldsIt) {
    CleanDialupState state;
    TestableSetupDialup setup(eLanguageVesk);
    std::vector<unsigned char> data(GetParam().length);
    // Neighbouring bytes differ, so a write that lands one place off, or runs past byte 15, shows
    // up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(0xA0 + i);
    std::vector<unsigned char> expected = data;
    if (GetParam().written) {
        // 115200 is 0x0001C200, which is 00 C2 01 00 with the low byte first.
        expected[12] = 0x00;
        expected[13] = 0xC2;
        expected[14] = 0x01;
        expected[15] = 0x00;
    }
    // data() of an empty vector may or may not be null, so null is passed outright: a length of 0
    // must be refused before the pointer is used.
    setup.ModifyBRValue(data.empty() ? nullptr : data.data(), GetParam().length, 115200);
    EXPECT_EQ(data, expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpeedField,
                         ::testing::Values(SpeedCase{0, false}, SpeedCase{15, false}, SpeedCase{16, true},
                                           SpeedCase{40, true}));

TEST_F(DialingRules, TheSpeedGoesIntoTheDriversAndTheEntrysConfigurationAtTheirLength) {
    // The two blobs differ in length and filling, so a mix-up between them, or one written back at
    // the other's size, would be seen.
    const std::string driver(40, '\x11'), entry(16, '\x22');
    reg.SetBinary(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig", driver);
    reg.SetBinary(RegRoot::LocalMachine, "Comm\\RasBook\\QivConn", "DevCfg", entry);
    setup.SetBaudRate(57600);
    std::string want = driver;
    // 57600 is 0xE100, giving 00 E1 00 00. The explicit length of 4 is needed because the string
    // would otherwise end at its first NUL.
    want.replace(12, 4, std::string("\x00\xE1\x00\x00", 4));
    EXPECT_EQ(reg.GetBinary(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig"), want);
    EXPECT_EQ(reg.GetBinary(RegRoot::LocalMachine, "Comm\\RasBook\\QivConn", "DevCfg"),
              std::string("\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x22\x00\xE1\x00\x00", 16));
}

TEST_F(DialingRules, AMissingOrForeignConfigurationIsLeftAlone) {
    // The name is the right one but the kind is text, so the speed must not be patched into it.
    reg.SetString(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig", "text, not binary");
    setup.SetBaudRate(57600);
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig"), "text, not binary");
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "Comm\\RasBook\\QivConn")) << "nothing is created";
}

}  // namespace
}  // namespace dialuptest
