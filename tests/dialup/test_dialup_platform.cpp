// The platform's dial-up stand-ins: the registry's value kinds and creation order, the remote
// access devices, entries and dial refusals, the dialler's exchange with the modem (exact lines and
// times on the virtual clock), telephony lines, the configuration service and the connection
// manager.
#include <fstream>
#include <sstream>

#include "platform/DevConfig.h"
#include "platform/RegistryKeys.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using ::testing::ElementsAre;
using plat::RegRoot;
constexpr RegRoot LM = RegRoot::LocalMachine;
constexpr RegRoot CU = RegRoot::CurrentUser;

// Takes ints so that values such as 0xFF can be written without a cast. The bytes are appended one
// at a time, so zeros are kept.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// ---- the registry ------------------------------------------------------------------------------

TEST(DialupRegistry, KindsAndCreationOrderSurviveAReload) {
    CleanDialupState state;
    auto& reg = plat::Registry::Instance();
    reg.SetString(LM, "ExtModems\\1", "Port", "COM3:");  // key 1 before key 0
    reg.SetString(LM, "ExtModems\\0", "FriendlyName", "Hayes");
    reg.SetString(LM, "ExtModems\\1", "FriendlyName", "GSM");
    // The zeros at both ends would be lost if the file format or a reader treated the value as a C
    // string.
    const std::string blob = Bytes({0x00, 0x01, 0xFF, 0x00});
    reg.SetBinary(LM, "Drivers\\Unimodem", "DevConfig", blob);
    plat::RegValue multi;
    multi.type = plat::RegType::MultiText;
    // The empty string in the middle puts two NULs in a row, which looks like the end of the list.
    // Only by going by the stored length does a reader still reach "G".
    multi.bytes = plat::MultiStringBytes({u"Work", u"", u"G"});
    reg.SetValue(CU, "ControlPanel\\Dial\\Locations", "Work", multi);

    reg.SetBackingFile(reg.BackingFile());  // the next run of the program reads the file
    EXPECT_EQ(reg.SubKeysInOrder(LM, "ExtModems"), (std::vector<std::string>{"1", "0"}));
    // Both orders are offered: SubKeys sorts, while SubKeysInOrder keeps the order of creation,
    // which has to be stored in the file to survive the reload.
    EXPECT_EQ(reg.SubKeys(LM, "ExtModems"), (std::vector<std::string>{"0", "1"})) << "sorted, as before";
    EXPECT_EQ(reg.ValueNamesInOrder(LM, "ExtModems\\1"), (std::vector<std::string>{"Port", "FriendlyName"}));
    EXPECT_EQ(reg.GetBinary(LM, "Drivers\\Unimodem", "DevConfig"), blob);
    EXPECT_FALSE(reg.GetString(LM, "Drivers\\Unimodem", "DevConfig")) << "a binary value is no text";
    auto back = reg.GetValue(CU, "ControlPanel\\Dial\\Locations", "Work");
    ASSERT_TRUE(back);
    // Nine units: 5 for "Work" with its NUL, 1 for the empty string, 2 for "G" and 1 to end the
    // list, together 18 bytes.
    EXPECT_EQ(back->bytes, Bytes({'W', 0, 'o', 0, 'r', 0, 'k', 0, 0, 0, 0, 0, 'G', 0, 0, 0, 0, 0}));
    EXPECT_EQ(plat::MultiStringTexts(back->bytes), (std::vector<std::u16string>{u"Work", u"", u"G"}));
}

TEST(DialupRegistry, ADamagedFileGivesNoKeyWithoutAName) {
    CleanDialupState state;
    {
        // The inner block closes the stream, so the damaged text is on disk before the registry is
        // told to read it.
        std::ofstream f(state.RegistryFile(), std::ios::binary | std::ios::trunc);
        f << "K\tHKCU\\\n"                          // a root with a separator after it
          << "S\tHKLM\\\\ExtModems//0\\\tPort\tCOM3:\n"  // repeated and trailing separators
          << "S\tNoRoot\\Key\tv\tx\n"                  // neither root
          << "M\tHKCU\\L\tWork\t5G\n";                  // not hex
    }
    auto& reg = plat::Registry::Instance();
    reg.SetBackingFile(state.RegistryFile());
    // Two lines are checked here: the lone root must not produce a subkey with an empty name, and
    // the value whose hex is broken must not leave its key L behind.
    EXPECT_TRUE(reg.SubKeysInOrder(CU, "").empty());
    EXPECT_EQ(reg.SubKeysInOrder(LM, ""), (std::vector<std::string>{"ExtModems"}));
    // Doubled, mixed and trailing separators shrink to single ones, so the damaged path still
    // reads as ExtModems\0.
    EXPECT_EQ(reg.GetString(LM, "ExtModems\\0", "Port"), "COM3:");
    EXPECT_FALSE(reg.KeyExists(LM, "NoRoot\\Key"));
    EXPECT_FALSE(reg.GetValue(CU, "L", "Work"));
}

TEST(DialupRegistry, KeysEnumerateByIndexWithTheControllersResults) {
    CleanDialupState state;
    auto& reg = plat::Registry::Instance();
    const std::string longName(65, 'k');
    // Created first, so the over-long name stands at index 0 and the ordinary one at index 1.
    reg.SetString(LM, "ExtModems\\" + longName, "Port", "COM4:");
    reg.SetString(LM, "ExtModems\\0", "FriendlyName", "Hayes");
    reg.SetDword(LM, "ExtModems\\0", "Speed", 115200);

    plat::RegKey missing;
    EXPECT_EQ(missing.Open(LM, u"NoSuchKey"), plat::ERROR_FILE_NOT_FOUND);
    plat::RegKey key;
    ASSERT_EQ(key.Open(LM, u"ExtModems"), plat::ERROR_SUCCESS);
    std::u16string name;
    EXPECT_EQ(key.EnumKey(0, name, 64), plat::ERROR_MORE_DATA) << "a name longer than asked for";
    // A name that doesn't fit is no reason to stop: the next index still answers, and only
    // ERROR_NO_MORE_ITEMS marks the end.
    EXPECT_EQ(key.EnumKey(1, name, 64), plat::ERROR_SUCCESS);
    EXPECT_EQ(name, u"0");
    EXPECT_EQ(key.EnumKey(2, name, 64), plat::ERROR_NO_MORE_ITEMS);

    plat::RegKey modem;
    ASSERT_EQ(modem.Open(LM, u"ExtModems\\0"), plat::ERROR_SUCCESS);
    plat::DWORD type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(modem.QueryValue(u"FriendlyName", type, data, 1024), plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_SZ);
    // Text comes back as 16-bit units with its ending NUL: "Hayes" is 6 units, 12 bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), Bytes({'H', 0, 'a', 0, 'y', 0, 'e', 0, 's', 0, 0, 0}));
    // A limit of 11 is one byte short of the 12 needed, and the value is reported as too long
    // rather than cut.
    EXPECT_EQ(modem.QueryValue(u"FriendlyName", type, data, 11), plat::ERROR_MORE_DATA);
    ASSERT_EQ(modem.EnumValue(1, name, 64, type, data, 1024), plat::ERROR_SUCCESS);
    EXPECT_EQ(name, u"Speed");
    EXPECT_EQ(type, plat::REG_DWORD);
    // 115200 is 0x0001C200, stored low byte first.
    EXPECT_EQ(std::string(data.begin(), data.end()), Bytes({0x00, 0xC2, 0x01, 0x00}));
    EXPECT_EQ(modem.EnumValue(2, name, 64, type, data, 1024), plat::ERROR_NO_MORE_ITEMS);
    const std::uint8_t three[] = {1, 2, 3};
    // A number must be exactly four bytes long; three are refused instead of being padded.
    EXPECT_EQ(modem.SetValue(u"Speed", plat::REG_DWORD, three, 3), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(modem.SetValue(u"Other", 2, three, 3), plat::ERROR_INVALID_PARAMETER) << "a kind the store does not keep";
    // The key is deleted behind the back of the open handle. Later calls must notice this rather
    // than answer from what they read before.
    reg.DeleteKey(LM, "ExtModems\\0");
    EXPECT_EQ(modem.QueryValue(u"FriendlyName", type, data, 1024), plat::ERROR_INVALID_HANDLE) << "the key is gone";
}

// ---- remote access devices ---------------------------------------------------------------------

struct DeviceCase {
    // Entries in the form type:name or type:name=port, separated by ";".
    std::string setting;
    std::vector<std::string> devices;  // "type|name|port"
    // How many entries must be reported as malformed. They are left out of the list without
    // stopping the ones after them.
    std::size_t errors;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class RasDeviceSetting : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(RasDeviceSetting, ListsTypeNameAndPort) {
    std::vector<std::string> errors;
    std::vector<std::string> got;
    // Joining the three parts with "|" makes an empty port visible as a trailing bar and gives a
    // readable difference when a case fails.
    for (const auto& d : plat::ParseRasDevices(GetParam().setting, &errors)) got.push_back(d.type + "|" + d.name + "|" + d.port);
    EXPECT_EQ(got, GetParam().devices);
    EXPECT_EQ(errors.size(), GetParam().errors);
}

// The type ends at the first ":" and a port follows "=". Blanks around the parts are dropped, and
// the empty entry in ";;" counts as no error. In "Cable on COM1:" the last colon belongs to the
// name, so the port stays empty. The fourfold case lacks, in turn, the colon, the name, the type
// and the port after "=". The last two cases have a name and a type that are too long.
INSTANTIATE_TEST_SUITE_P(
    Settings, RasDeviceSetting,
    ::testing::Values(DeviceCase{"", {}, 0}, DeviceCase{"modem:Hayes on COM3:", {"modem|Hayes on COM3:|"}, 0},
                      DeviceCase{" modem : GPRS stick = /dev/ttyUSB2 ;; direct:Cable on COM1:",
                                 {"modem|GPRS stick|/dev/ttyUSB2", "direct|Cable on COM1:|"}, 0},
                      DeviceCase{"modem:Cinterion_HC25=COM6:", {"modem|Cinterion_HC25|COM6:"}, 0},
                      DeviceCase{"no type;modem:;:name;modem:x=", {}, 4},
                      DeviceCase{"modem:" + std::string(129, 'n'), {}, 1},
                      DeviceCase{"averyveryverylongtype:x", {}, 1}));

TEST(RasDevicePort, FromTheSettingTheNameOrTheRegistry) {
    CleanDialupState state;
    plat::Registry::Instance().SetString(LM, "ExtModems\\0", "FriendlyName", "GPRS stick");
    plat::Registry::Instance().SetString(LM, "ExtModems\\0", "Port", "COM5:");
    // A port written in the setting wins over the one the name mentions.
    EXPECT_EQ(plat::RasDevicePort({"modem", "Hayes on COM3:", "/dev/ttyUSB0"}), "/dev/ttyUSB0");
    // The colon is added when the name leaves it out, so callers get one form of port name.
    EXPECT_EQ(plat::RasDevicePort({"modem", "Hayes on COM12", ""}), "COM12:");
    // This name mentions no port, so the external modem whose FriendlyName matches it supplies
    // one.
    EXPECT_EQ(plat::RasDevicePort({"modem", "GPRS stick", ""}), "COM5:");
    EXPECT_EQ(plat::RasDevicePort({"modem", "Modem on COM12345", ""}), "") << "no port has that number";
    EXPECT_EQ(plat::RasDevicePort({"modem", "Unknown", ""}), "");
}

TEST(RasDevices, EnumerationSaysHowMuchRoomItNeeds) {
    CleanDialupState state;
    for (const char* setting : {"", "modem:A on COM1:", "modem:A on COM1:;direct:B;modem:C on COM3:"}) {
        SCOPED_TRACE(setting);
        plat::SetSetting(plat::kRasDevicesSetting, setting);
        const std::size_t n = plat::RasDevices().size();
        // Room for a single device on purpose: none and one fit, while three must be refused with
        // the size they need.
        std::vector<plat::RasDeviceInfo> devices(1);
        devices[0].dwSize = sizeof(plat::RasDeviceInfo);
        // The count starts at 99, so a call that forgot to set it would be caught, above all where
        // the right answer is 0.
        plat::DWORD bytes = sizeof(plat::RasDeviceInfo), count = 99;
        const plat::DWORD first = plat::RasEnumDevicesW(devices.data(), &bytes, &count);
        EXPECT_EQ(first, n > 1 ? plat::DWORD{plat::ERROR_BUFFER_TOO_SMALL} : plat::DWORD{plat::ERROR_SUCCESS});
        // Size and count are filled in whether or not the list fitted; a caller needs them to make
        // room for the second call.
        EXPECT_EQ(bytes, n * sizeof(plat::RasDeviceInfo));
        EXPECT_EQ(count, n);
        // At least one element is kept even when there are no devices, so data() still points at a
        // structure whose dwSize has been set.
        devices.resize(std::max<std::size_t>(n, 1));
        bytes = static_cast<plat::DWORD>(devices.size() * sizeof(plat::RasDeviceInfo));
        ASSERT_EQ(plat::RasEnumDevicesW(devices.data(), &bytes, &count), plat::ERROR_SUCCESS);
        if (n == 3) {
            EXPECT_EQ(plat::UnitsText(devices[1].szDeviceType, plat::kRasDeviceTypeUnits), u"direct");
            EXPECT_EQ(plat::UnitsText(devices[2].szDeviceName, plat::kRasDeviceNameUnits), u"C on COM3:");
        }
    }
    std::vector<plat::RasDeviceInfo> wrong(1);
    // The size field tells which form of the structure the caller uses; a value that does not
    // match is refused before any device is looked at.
    wrong[0].dwSize = 12;
    plat::DWORD bytes = sizeof(plat::RasDeviceInfo), count = 0;
    EXPECT_EQ(plat::RasEnumDevicesW(wrong.data(), &bytes, &count), plat::ERROR_INVALID_SIZE);
}

// ---- phone-book entries --------------------------------------------------------------------------

plat::RasEntry EntryFor(const char16_t* device, const char16_t* phone = u"*99#") {
    // Empty braces zero the whole structure, so the fields not set below are empty strings and
    // zeros rather than leftovers from the stack.
    plat::RasEntry e{};
    // Must be set: an entry with a wrong size is refused with ERROR_INVALID_SIZE, as shown further
    // down.
    e.dwSize = sizeof e;
    e.dwfOptions = 0x400208;
    e.dwfNetProtocols = plat::RASNP_Ip;
    e.dwFramingProtocol = plat::RASFP_Ppp;
    plat::CopyUnits(e.szLocalPhoneNumber, plat::kRasPhoneUnits, phone);
    plat::CopyUnits(e.szDeviceType, plat::kRasDeviceTypeUnits, u"modem");
    plat::CopyUnits(e.szDeviceName, plat::kRasDeviceNameUnits, device);
    return e;
}

// The pointer belongs to the string passed in. A temporary lives until the end of the full
// expression, so U(u"QivConn") works as an argument, but its result must not be stored.
const unsigned short* U(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

TEST(RasEntries, NamesAreCheckedAndANewEntryTakesTheDriversConfiguration) {
    CleanDialupState state;
    struct NameCase {
        std::u16string name;
        plat::DWORD result;
    };
    // Checked against an empty phone book, so 0 means the name is both well formed and unused.
    // Twenty characters are accepted and twenty-one are not; a slash, a leading blank or dot, and
    // a control character are refused.
    const NameCase names[] = {{u"QivConn", 0},
                              {u"", plat::ERROR_INVALID_NAME},
                              {std::u16string(20, u'n'), 0},
                              {std::u16string(21, u'n'), plat::ERROR_INVALID_NAME},
                              {u"a/b", plat::ERROR_INVALID_NAME},
                              {u" lead", plat::ERROR_INVALID_NAME},
                              {u".dot", plat::ERROR_INVALID_NAME},
                              {u"tab\there", plat::ERROR_INVALID_NAME}};
    for (const auto& c : names) EXPECT_EQ(plat::RasValidateEntryName(nullptr, U(c.name)), c.result) << plat::ToUtf8(c.name);

    auto& reg = plat::Registry::Instance();
    const auto first = EntryFor(u"Hayes on COM3:");
    // Without the driver's configuration a new entry gets ours, at 115200.
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"Plain"), &first, sizeof first, nullptr, 0), 0u);
    auto blob = reg.GetBinary(LM, "Comm\\RasBook\\Plain", "DevCfg");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), plat::devcfg::kSize);
    EXPECT_EQ(blob->substr(12, 4), Bytes({0x00, 0xC2, 0x01, 0x00}));
    // With it, a copy of the driver's.
    const auto driver = plat::devcfg::Default(9600);
    reg.SetBinary(LM, "Drivers\\Unimodem", "DevConfig", std::string(driver.begin(), driver.end()));
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"QivConn"), &first, sizeof first, nullptr, 0), 0u);
    EXPECT_EQ(reg.GetBinary(LM, "Comm\\RasBook\\QivConn", "DevCfg"), std::string(driver.begin(), driver.end()));
    // The name was valid a moment ago; now that the entry exists the same check gives another
    // result, so a caller can't treat every non-zero answer as a bad name.
    EXPECT_EQ(plat::RasValidateEntryName(nullptr, U(u"QivConn")), plat::ERROR_ALREADY_EXISTS);
    // An existing entry keeps its own configuration when it is written again.
    reg.SetBinary(LM, "Comm\\RasBook\\QivConn", "DevCfg", "own");
    const auto second = EntryFor(u"Other on COM4:", u"12345");
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"QivConn"), &second, sizeof second, nullptr, 0), 0u);
    EXPECT_EQ(reg.GetBinary(LM, "Comm\\RasBook\\QivConn", "DevCfg"), "own");

    plat::DWORD size = 0;
    // An empty name with no buffer is the way to ask for the structure's size; no entry is looked
    // up for it.
    EXPECT_EQ(plat::RasGetEntryProperties(nullptr, U(u""), nullptr, &size, nullptr, nullptr), plat::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(plat::RasEntry));
    plat::RasEntry back{};
    ASSERT_EQ(plat::RasGetEntryProperties(nullptr, U(u"QivConn"), &back, &size, nullptr, nullptr), 0u);
    // The number and the device come from the second write, while the configuration blob above
    // stayed: rewriting an entry replaces its properties only.
    EXPECT_EQ(plat::UnitsText(back.szLocalPhoneNumber, plat::kRasPhoneUnits), u"12345");
    EXPECT_EQ(plat::UnitsText(back.szDeviceName, plat::kRasDeviceNameUnits), u"Other on COM4:");
    EXPECT_EQ(back.dwfOptions, 0x400208u);
    EXPECT_EQ(plat::RasGetEntryProperties(nullptr, U(u"Nobody"), &back, &size, nullptr, nullptr),
              plat::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);

    auto shortEntry = first;
    shortEntry.dwSize = 8;
    EXPECT_EQ(plat::RasSetEntryProperties(nullptr, U(u"QivConn"), &shortEntry, sizeof shortEntry, nullptr, 0),
              plat::ERROR_INVALID_SIZE);
    // The deletion succeeds, so the refused write just before did not remove the entry.
    EXPECT_EQ(plat::RasDeleteEntry(nullptr, U(u"QivConn")), 0u);
    EXPECT_EQ(plat::RasDeleteEntry(nullptr, U(u"QivConn")), plat::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
}

// ---- the dialler -------------------------------------------------------------------------------

TEST(DialNumbers, OnlyTheDiallingAlphabet) {
    // Blanks, "+", "-", pauses (","), "w", a leading tone or pulse letter and the "*" and "#" of
    // service codes are accepted.
    for (const char16_t* ok : {u"*99#", u"+49 30 1234-567", u"0,,5551234", u"T5551234", u"p123w4", u"#31#"})
        EXPECT_TRUE(plat::IsDialableNumber(ok)) << plat::ToUtf8(ok);
    // " - " has nothing to dial, although each of its characters is allowed by itself. A line
    // break would end the dial command and let the rest reach the modem as a command of its own.
    // The last case ends in a letter outside ASCII.
    for (const char16_t* bad : {u"", u" - ", u"12a3", u"5551234;", u"555\r\nATH", u"123&", u"*99#\x00e9"})
        EXPECT_FALSE(plat::IsDialableNumber(bad)) << plat::ToUtf8(bad);
}

TEST(ModemReplies, ResultCodesAreTheWholeLine) {
    using plat::ModemReply;
    // A result word must match as a whole, so "CONNECTED" and "OKAY" are no results, while
    // "CONNECT" may be followed by a speed. "0" is the numeric form of OK. An echoed "AT" counts
    // as Other, so a modem that repeats its commands does not seem to have answered them.
    const std::pair<const char*, ModemReply> cases[] = {
        {"OK", ModemReply::Ok},           {" OK ", ModemReply::Ok},         {"0", ModemReply::Ok},
        {"CONNECT", ModemReply::Connect}, {"CONNECT 115200", ModemReply::Connect}, {"CONNECTED", ModemReply::Other},
        {"BUSY", ModemReply::Busy},       {"NO CARRIER", ModemReply::NoCarrier}, {"NO DIALTONE", ModemReply::NoDialtone},
        {"NO DIAL TONE", ModemReply::NoDialtone}, {"NO ANSWER", ModemReply::NoAnswer}, {"ERROR", ModemReply::Error},
        {"+CME ERROR: 10", ModemReply::Error}, {"AT", ModemReply::Other},    {"OKAY", ModemReply::Other},
        {"+CSQ: 20,0", ModemReply::Other}};
    for (const auto& [line, reply] : cases) EXPECT_EQ(plat::ClassifyModemLine(line), reply) << line;

    plat::ModemLineReader reader;
    reader.Feed("\r\nO", 3);
    std::string line;
    EXPECT_FALSE(reader.Next(line)) << "a line is whole only at its end";
    reader.Feed("K\r\n\r\nCONN", 10);
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "OK");
    // The blank line after "OK" is not handed out, and "CONN" still waits for its line end.
    EXPECT_FALSE(reader.Next(line));
    // Far more than a line may hold and without a line end, as from a device sending noise: the
    // reader's memory must stay bounded.
    const std::string flood(5000, 'x');
    reader.Feed(flood.data(), flood.size());
    reader.Feed("\n", 1);
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line.size(), plat::ModemLineReader::kMaxLine) << "cut, not grown";
}

class Dialler : public DialupBench {
protected:
    /// Writes the entry QivConn for the bench modem with the configuration blob, and dials it.
    plat::HRASCONN DialEntry(const std::vector<std::uint8_t>& config, const char16_t* number = u"*99#") {
        const auto entry = EntryFor(u"Bench modem on COM3:", number);
        EXPECT_EQ(plat::RasSetEntryProperties(nullptr, U(u"QivConn"), &entry, sizeof entry, nullptr, 0), 0u);
        // Written after the entry, because creating a new entry fills DevCfg with a configuration
        // of its own, which would otherwise take the place of the test's.
        plat::Registry::Instance().SetBinary(LM, "Comm\\RasBook\\QivConn", "DevCfg", std::string(config.begin(), config.end()));
        plat::RasDialParams params{};
        params.dwSize = sizeof params;
        plat::CopyUnits(params.szEntryName, plat::kRasEntryNameUnits, u"QivConn");
        plat::HRASCONN h = nullptr;
        // Returns once the call has been started, not when it is connected. Progress is then seen
        // through the handle's status and the events posted to the window.
        EXPECT_EQ(plat::RasDial(nullptr, nullptr, &params, plat::kRasNotifierWindow, window.Handle(), &h), 0u);
        return h;
    }
    // Returns the state of the call or, if the handle can't be read, the error code with the upper
    // 16 bits set. One value can then be compared for both, and a failed look-up is not taken for
    // a state.
    plat::DWORD StateOf(plat::HRASCONN h, plat::DWORD* error = nullptr) {
        plat::RasConnStatus s{};
        s.dwSize = sizeof s;
        const plat::DWORD r = plat::RasGetConnectStatus(h, &s);
        if (error) *error = s.dwError;
        // The upper bits keep the codes apart: a small error number alone could equal one of the
        // connection states.
        return r == 0 ? s.rasconnstate : 0xFFFF0000u | r;
    }
    /// Advances the clock in 10 ms steps until the call reaches state (or limitMs pass).
    std::uint64_t WaitFor(plat::HRASCONN h, plat::DWORD state, std::uint32_t limitMs) {
        // Stops on the state or on the limit without saying which, so the caller has to check what
        // was reached. The time returned can be up to one step of 10 ms late.
        for (std::uint32_t i = 0; i < limitMs && StateOf(h) != state; i += 10) Wait(10);
        return Now();
    }
    /// Milliseconds between two line arrivals at the modem.
    double Between(const sim::AtModem::ReceivedLine& a, const sim::AtModem::ReceivedLine& b) {
        // The arrival times are in microseconds. They are subtracted as integers first, so a must
        // be the earlier line.
        return static_cast<double>(b.atUs - a.atUs) / 1000.0;
    }
};

TEST_F(Dialler, WakesTheModemSendsItsExtraLinesAndDialsAtTheConfiguredSpeed) {
    auto config = plat::devcfg::Default(115200);
    // The extra text holds two lines. The first gets "AT" put in front of it, while the second is
    // already "AT" and goes out as it is, as the received lines show.
    ASSERT_TRUE(plat::devcfg::SetExtra(config, "+CGDCONT=1,\"IP\",\"internet.apn\"\nAT"));
    const std::uint64_t t0 = Now();
    plat::HRASCONN h = DialEntry(config);
    ASSERT_NE(h, nullptr);
    const std::uint64_t connected = WaitFor(h, plat::RASCS_Connected, 5000);
    // The order matters: the access point has to be set after the modem has woken and before the
    // dial command that uses it.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "AT+CGDCONT=1,\"IP\",\"internet.apn\"", "AT", "ATD*99#"));
    EXPECT_EQ(modem.AccessPoints().at(1), "internet.apn");
    const auto lines = modem.Lines();
    // "AT\r" takes 0.26 ms at 115200 baud; each command goes out as the OK of the one before ends
    // (5 ms reply delay plus 0.52 ms on the wire).
    EXPECT_NEAR(static_cast<double>(lines[0].atUs - t0) / 1000.0, 0.26, 0.01);
    // The longest command is the access point line with 33 characters, 2.86 ms on the wire. With
    // the 5.52 ms of the reply before it that makes 8.4 ms, so 9 ms leaves no room for a pause
    // between commands.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LT(Between(lines[i - 1], lines[i]), 9.0) << i;
    // CONNECT comes 2 s (and 5 ms) after the dial's line end; the status is read every 10 ms here.
    EXPECT_GE(static_cast<double>(connected - lines[3].atUs) / 1000.0, 2005.0);
    // The upper bound allows one polling step of 10 ms on top of the 2005 ms, plus the time
    // CONNECT takes on the wire.
    EXPECT_LE(static_cast<double>(connected - lines[3].atUs) / 1000.0, 2016.0);
    // The port must run at the speed of the entry's configuration blob, here 115200.
    EXPECT_EQ(bench.ControllerLine(3)->ControllerConfig().baudRate, 115200u);
    // Each state is posted once and in this order; a host that shows the progress relies on both.
    EXPECT_THAT(window.States(), ElementsAre(plat::RASCS_OpenPort, plat::RASCS_PortOpened, plat::RASCS_ConnectDevice,
                                             plat::RASCS_DeviceConnected, plat::RASCS_AllDevicesConnected,
                                             plat::RASCS_Connected));
}

TEST_F(Dialler, HangsUpWithTheEscapeFramedBySilenceThenDropsDtrAndCloses) {
    plat::HRASCONN h = DialEntry(plat::devcfg::Default());
    WaitFor(h, plat::RASCS_Connected, 5000);
    ASSERT_TRUE(modem.InCall());
    const auto line = bench.ControllerLine(3);
    const std::uint64_t asked = Now();
    // Success only means that the hang-up has begun. The handle stays valid while the escape runs,
    // which takes about two seconds.
    ASSERT_EQ(plat::RasHangUp(h), 0u);
    // The handle turning invalid is the sign that the call is completely over, so the port and the
    // modem are looked at only after that. The loop gives up after 500 steps of 10 ms, 5 s on the
    // virtual clock.
    for (int i = 0; i < 500 && StateOf(h) != (0xFFFF0000u | plat::ERROR_INVALID_HANDLE); ++i) Wait(10);
    EXPECT_EQ(StateOf(h), 0xFFFF0000u | plat::ERROR_INVALID_HANDLE);
    // The escape reaches the modem as data of the call, not as a command line, because the modem
    // is still online when it arrives.
    EXPECT_EQ(modem.CallData(), "+++");
    EXPECT_FALSE(modem.InCall());
    ASSERT_EQ(modem.ReceivedLines().back(), "ATH");
    // One second of silence, "+++" (0.26 ms), the modem's OK a second after the third "+", taken at
    // the carriage return after it (0.35 ms), then "ATH\r" (0.35 ms) to its line end.
    EXPECT_NEAR(static_cast<double>(modem.Lines().back().atUs - asked) / 1000.0, 2000.96, 0.1);
    EXPECT_FALSE(line->ControllerOpen());
    EXPECT_FALSE(line->ConfigHistory().back().config.dtrOn) << "DTR dropped before the close";
    // The handle is spent once the call is down, and a second hang-up is refused instead of
    // touching the port again.
    EXPECT_EQ(plat::RasHangUp(h), plat::ERROR_INVALID_HANDLE);
}

TEST_F(Dialler, AModemThatNeverAnswersIsGivenUpAfterFiveProbes) {
    modem.SetSilent(true);
    const std::uint64_t t0 = Now();
    plat::HRASCONN h = DialEntry(plat::devcfg::Default());
    // The limit is twice the expected 10 s, so a dialler that probed more often would still be
    // followed to its end and then fail on the count of lines.
    const std::uint64_t ended = WaitFor(h, plat::RASCS_Disconnected, 20000);
    plat::DWORD error = 0;
    StateOf(h, &error);
    EXPECT_EQ(error, plat::ERROR_PORT_OR_DEVICE);
    // Nothing but probes: without an OK neither the extra lines nor the dial command may go out.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "AT", "AT", "AT", "AT"));
    const auto lines = modem.Lines();
    // A full window of 2 s passes before the next probe, since no reply ever cuts it short.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(Between(lines[i - 1], lines[i]), 2000.0, 0.01) << i;
    EXPECT_NEAR(static_cast<double>(ended - t0) / 1000.0, 10000.0, 10.0) << "five probe windows of 2 s";
    EXPECT_FALSE(bench.ControllerLine(3)->ControllerOpen()) << "a failed call gives its port back";
}

TEST_F(Dialler, ALostCarrierEndsTheCall) {
    plat::HRASCONN h = DialEntry(plat::devcfg::Default());
    WaitFor(h, plat::RASCS_Connected, 5000);
    modem.RemoteHangUp();
    // The limit of one second is much shorter than a probe window or a hang-up: the loss has to be
    // noticed from the line itself, not at the end of some longer wait.
    WaitFor(h, plat::RASCS_Disconnected, 1000);
    plat::DWORD error = 0;
    EXPECT_EQ(StateOf(h, &error), plat::RASCS_Disconnected);
    EXPECT_EQ(error, plat::ERROR_PORT_DISCONNECTED);
    EXPECT_FALSE(bench.ControllerLine(3)->ControllerOpen());
    // An ended call keeps its handle so that the reason can still be read. Hanging up then only
    // releases it, with no escape and no waiting, which is why the handle is already invalid on
    // the next line.
    EXPECT_EQ(plat::RasHangUp(h), 0u);
    EXPECT_EQ(StateOf(h), 0xFFFF0000u | plat::ERROR_INVALID_HANDLE) << "nothing left to hang up";
}

TEST_F(Dialler, ACallRunOnTheCallersThreadGoesTheSameStepsAndIsHungUpOnceConnected) {
    struct Case {
        sim::AtModem::DialResult result;
        bool connected;
        plat::DWORD error;
        std::vector<std::string> lines;
    };
    // A connected call is hung up at once, hence the additional "ATH". A busy one ends with the
    // dial command, as there is nothing to escape from.
    const Case cases[] = {
        {sim::AtModem::DialResult::Connect, true, 0, {"AT", "ATD*99#", "ATH"}},
        {sim::AtModem::DialResult::Busy, false, plat::ERROR_LINE_BUSY, {"AT", "ATD*99#"}},
    };
    for (const Case& c : cases) {
        // Both cases share the modem, so its record is emptied first; otherwise the second
        // comparison would also see the lines of the first.
        modem.ClearRecord();
        modem.SetDialResult("*99#", c.result);
        plat::DialRequest request;
        request.portName = "COM3:";
        // The caller opens the port and hands it over with the request; the run gives it back, as
        // the check of the closed line below shows for success and failure alike.
        request.port = plat::OpenComm(request.portName);
        ASSERT_NE(request.port, INVALID_HANDLE_VALUE);
        request.number = "*99#";
        const std::uint64_t t0 = Now();
        const plat::DialOutcome outcome = plat::RunDialHere(request);
        EXPECT_EQ(outcome.connected, c.connected);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(modem.ReceivedLines(), c.lines);
        EXPECT_FALSE(bench.ControllerLine(3)->ControllerOpen());
        EXPECT_EQ(plat::LiveDialSessions(), 0u) << "no thread of its own";
        if (c.connected) {
            // As a threaded call: CONNECT 2 s after the dial, then a second of silence, "+++", the
            // escape's OK a second later, "ATH".
            EXPECT_EQ(modem.CallData(), "+++");
            // About 2005 ms from the dial to CONNECT and 2001 ms for the hang-up give 4006 ms; the
            // tolerance of 10 ms takes in the first "AT" exchange and the time on the wire.
            EXPECT_NEAR(static_cast<double>(modem.Lines().back().atUs - t0) / 1000.0, 4006.0, 10.0);
        }
    }
}

TEST_F(Dialler, RefusesWhatItCannotDialBeforeAnyTraffic) {
    const auto entry = EntryFor(u"Bench modem on COM3:");
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"QivConn"), &entry, sizeof entry, nullptr, 0), 0u);
    // Its name mentions a port, but the device is missing from the setting: being able to derive a
    // port is not enough to be dialled.
    const auto unlisted = EntryFor(u"Not listed on COM3:");
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"Unlisted"), &unlisted, sizeof unlisted, nullptr, 0), 0u);
    // The opposite case: the device is listed by the setting below, but neither its name nor the
    // setting gives a port.
    const auto portless = EntryFor(u"Portless");
    ASSERT_EQ(plat::RasSetEntryProperties(nullptr, U(u"Portless"), &portless, sizeof portless, nullptr, 0), 0u);
    plat::SetSetting(plat::kRasDevicesSetting, std::string("modem:") + kBenchModemName + ";modem:Portless");
    // Opens COM3 as another user of the port would, for the case in which the dialler finds it
    // already open.
    CCommonFunc* holder = CreateCommonFunc(eLanguageVesk, nullptr);
    struct Case {
        const char16_t* entry;
        const char16_t* number;
        bool holdPort;
        plat::DWORD result;
    };
    // Each case gets past the checks of the ones before it: the entry, its device, the device's
    // port, the number, and last the port being free. An empty number is not refused here, since
    // the final case gets as far as the port.
    const Case cases[] = {{u"Nobody", u"", false, plat::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
                          {u"Unlisted", u"", false, plat::ERROR_DEVICE_DOES_NOT_EXIST},
                          {u"Portless", u"", false, plat::ERROR_PORT_NOT_AVAILABLE},
                          {u"QivConn", u"12a3", false, plat::ERROR_INVALID_PARAMETER},
                          {u"QivConn", u"", true, plat::ERROR_PORT_ALREADY_OPEN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.entry));
        HANDLE held = c.holdPort ? Open(*holder, 3) : INVALID_HANDLE_VALUE;
        plat::RasDialParams params{};
        params.dwSize = sizeof params;
        plat::CopyUnits(params.szEntryName, plat::kRasEntryNameUnits, c.entry);
        plat::CopyUnits(params.szPhoneNumber, plat::kRasPhoneUnits, c.number);
        plat::HRASCONN h = nullptr;
        EXPECT_EQ(plat::RasDial(nullptr, nullptr, &params, plat::kRasNotifierWindow, window.Handle(), &h), c.result);
        EXPECT_EQ(h, nullptr);
        // Closed after its case, so a held port can't be the reason for the result of another one,
        // and before the holder is deleted.
        if (held != INVALID_HANDLE_VALUE) plat::CloseHandle(held);
    }
    plat::RasDialParams wrong{};
    wrong.dwSize = 100;
    plat::HRASCONN h = nullptr;
    EXPECT_EQ(plat::RasDial(nullptr, nullptr, &wrong, 0, nullptr, &h), plat::ERROR_INVALID_SIZE);
    // In a good call the first "AT" reaches the modem after 0.26 ms, so a second of virtual time
    // would reveal a dialler thread that was started in spite of the refusal.
    Wait(1000);
    EXPECT_TRUE(modem.ReceivedLines().empty());
    EXPECT_EQ(plat::RasConnectionCount(), 0u);
    delete holder;
}

// ---- the device configuration ------------------------------------------------------------------

TEST(DeviceConfig, SpeedAtTwelveAndTheExtraText) {
    auto blob = plat::devcfg::Default(9600);
    ASSERT_EQ(blob.size(), plat::devcfg::kSize);
    EXPECT_EQ(plat::devcfg::Read(blob).speed, 9600u);
    ASSERT_TRUE(plat::devcfg::SetSpeed(blob, 115200));
    // 115200 is 0x0001C200, so the bytes from 12 on are 00 C2 01 00.
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin() + 12, blob.begin() + 16), (std::vector<std::uint8_t>{0x00, 0xC2, 0x01, 0x00}));
    ASSERT_TRUE(plat::devcfg::SetExtra(blob, "+CGDCONT=1,\"IP\",\"a\"\nAT"));
    EXPECT_EQ(plat::devcfg::Read(blob).extra, "+CGDCONT=1,\"IP\",\"a\"\nAT");
    // Blanks around a line are trimmed and empty lines dropped, so "\r\n\n" does not turn into an
    // empty command.
    EXPECT_THAT(plat::devcfg::ExtraLines(" first \r\n\nsecond"), ElementsAre("first", "second"));
    EXPECT_FALSE(plat::devcfg::SetExtra(blob, std::string(129, 'x'))) << "beyond the field";
    // A newline is accepted, since it separates the extra lines; other control characters are not.
    EXPECT_FALSE(plat::devcfg::SetExtra(blob, "bad\x01")) << "not text";
    // Fifteen bytes are one short of the speed's last byte at 15. Writing is refused, and reading
    // falls back to the default speed rather than going past the end.
    std::vector<std::uint8_t> shortBlob(15, 0);
    EXPECT_FALSE(plat::devcfg::SetSpeed(shortBlob, 115200));
    EXPECT_EQ(plat::devcfg::Read(shortBlob).speed, plat::devcfg::kDefaultSpeed);
    blob[20] = 0xFF;  // an extra length beyond the blob
    // The stored length can't be relied on; when it points past the blob, the text counts as empty
    // and nothing is read there.
    EXPECT_EQ(plat::devcfg::Read(blob).extra, "");
}

// ---- telephony lines ---------------------------------------------------------------------------

TEST(TapiLines, ConfigurationInTwoCallsAndTheDriversChanges) {
    CleanDialupState state;
    plat::SetSetting(plat::kRasDevicesSetting, "modem:A on COM3:;direct:Cable;modem:B on COM4:");
    const auto lines = plat::TapiLines();
    ASSERT_EQ(lines.size(), 2u) << "one line per modem of the device setting";
    EXPECT_EQ(lines[1].name, "B on COM4:");

    plat::HLINEAPP app = nullptr;
    plat::DWORD devices = 0, version = 0;
    plat::LineInitializeExParams params{};
    params.dwTotalSize = sizeof params;
    ASSERT_EQ(plat::lineInitializeEx(&app, nullptr, nullptr, reinterpret_cast<const unsigned short*>(u"Test"), &devices,
                                     &version, &params),
              0);
    EXPECT_EQ(devices, 2u);
    plat::HLINE line = nullptr;
    ASSERT_EQ(plat::lineOpen(app, 0, &line, version, 0, 0, plat::LINECALLPRIVILEGE_OWNER, plat::LINEMEDIAMODE_DATAMODEM,
                             nullptr),
              0);
    // A vector of 32-bit words gives the structure the alignment it needs, which a plain byte
    // buffer would not promise.
    std::vector<std::uint32_t> words(6, 0);
    auto* config = reinterpret_cast<plat::VarString*>(words.data());
    config->dwTotalSize = sizeof(plat::VarString);
    ASSERT_EQ(plat::lineGetDevConfig(0, config, plat::kDataModemClass), 0);
    EXPECT_EQ(config->dwStringSize, 0u) << "no room: only the size needed";
    // The first call only serves to learn the size. It succeeds even though the configuration does
    // not fit, so a caller has to look at dwStringSize and not just at the result.
    const plat::DWORD needed = config->dwNeededSize;
    EXPECT_EQ(needed, sizeof(plat::VarString) + plat::devcfg::kSize);
    words.assign(needed / 4, 0);
    // assign() may have moved the storage, so the pointer is taken again and the total size is set
    // anew in the zeroed memory.
    config = reinterpret_cast<plat::VarString*>(words.data());
    config->dwTotalSize = needed;
    ASSERT_EQ(plat::lineGetDevConfig(0, config, plat::kDataModemClass), 0);
    ASSERT_EQ(config->dwStringSize, plat::devcfg::kSize);
    // The change is made in the caller's copy of the configuration, to which this structure
    // points; the result is read back from that same buffer below.
    plat::UnimodemDevSpecific change{plat::kUnimodemChange, plat::kDataModemClass, config, plat::kUnimodemOptionSpeed, 57600};
    ASSERT_EQ(plat::lineDevSpecific(line, 0, nullptr, &change, sizeof change), 0);
    // The blob starts at the offset the structure gives, counted from the start of the buffer.
    const auto* data = reinterpret_cast<const std::uint8_t*>(words.data()) + config->dwStringOffset;
    EXPECT_EQ(plat::devcfg::Read(data, config->dwStringSize).speed, 57600u);
    change.option = plat::kUnimodemOptionExtraText;
    // For this option the value is the address of a 16-bit text rather than a number, so the text
    // must live until the call returns.
    change.value = reinterpret_cast<std::uintptr_t>(u"+CGDCONT=1\nAT");
    ASSERT_EQ(plat::lineDevSpecific(line, 0, nullptr, &change, sizeof change), 0);
    EXPECT_EQ(plat::devcfg::Read(data, config->dwStringSize).extra, "+CGDCONT=1\nAT");
    change.option = 7;
    EXPECT_NE(plat::lineDevSpecific(line, 0, nullptr, &change, sizeof change), 0) << "an option the driver has not";
    EXPECT_EQ(plat::lineGetDevConfig(0, config, u"comm"), plat::LineError(plat::LINEERR_INVALDEVICECLASS));
    // The line was never closed on its own; shutting down the application is expected to close it
    // too.
    EXPECT_EQ(plat::lineShutdown(app), 0);
    EXPECT_NE(plat::lineDevSpecific(line, 0, nullptr, &change, sizeof change), 0) << "the line closed with its application";
}

// ---- the configuration service -----------------------------------------------------------------

struct DocumentCase {
    std::u16string document;
    bool accepted;
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << plat::ToUtf8(c.document); }

class ConfigServiceDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ConfigServiceDocuments, TakesOnlyThePppEntriesDocument) {
    CleanDialupState state;
    std::vector<plat::ProvisionedEntry> entries;
    std::string error;
    // The parser is called by itself first, and the service is then given the same document: the
    // two must agree on what is acceptable.
    EXPECT_EQ(plat::ParseProvisioningDocument(GetParam().document, entries, error), GetParam().accepted) << error;
    unsigned short* output = nullptr;
    const plat::HRESULT r = plat::ProcessConfigXml(reinterpret_cast<const unsigned short*>(GetParam().document.c_str()),
                                                   plat::CFGFLAG_PROCESS, &output);
    EXPECT_EQ(r == plat::S_OK, GetParam().accepted);
    // There is output to release only for an accepted document; for a refused one the pointer
    // stays null.
    EXPECT_EQ(output != nullptr, GetParam().accepted);
    plat::ReleaseConfigOutput(output);
    // An accepted document may hold no entry at all, as with the empty CM_PPPEntries element, and
    // then the store is empty as well. For a refused document it must be empty in any case, so
    // nothing is taken over before the whole text has been checked.
    EXPECT_EQ(plat::ProvisionedEntries().empty(), !GetParam().accepted || entries.empty()) << "nothing of a refused one";
}

// Opens three elements, the innermost being the entry QivConn. A case adds its parameters and then
// kEntryTail, which closes the three again.
const std::u16string kEntryHead = u"<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><characteristic type=\"QivConn\">";
const std::u16string kEntryTail = u"</characteristic></characteristic></wap-provisioningdoc>";

// The parser takes less than XML allows: single quotes and an XML declaration are refused although
// both are legal there. The five predefined entities are understood, others such as &nbsp; are
// not. The remaining refusals are a raw "<" in a value, elements left open, an element after the
// end, another characteristic type, an entry without a name, and an empty text.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigServiceDocuments,
    ::testing::Values(
        DocumentCase{kEntryHead + u"<parm name=\"Phone\" value=\"*99#\"/>" + kEntryTail, true},
        DocumentCase{kEntryHead + u"<parm name=\"Password\" value=\"&quot;&amp;&apos;&lt;&gt;\"/>" + kEntryTail, true},
        DocumentCase{u" <wap-provisioningdoc> <characteristic type=\"CM_PPPEntries\"/> </wap-provisioningdoc> ", true},
        DocumentCase{kEntryHead + u"<parm name=\"Phone\" value=\"a<b\"/>" + kEntryTail, false},
        DocumentCase{kEntryHead + u"<parm name=\"Phone\" value=\"&nbsp;\"/>" + kEntryTail, false},
        DocumentCase{kEntryHead + u"<parm name='Phone' value='1'/>" + kEntryTail, false},
        DocumentCase{kEntryHead + u"<parm name=\"Phone\" value=\"1\"/>", false},
        DocumentCase{kEntryHead + kEntryTail + u"<extra/>", false},
        DocumentCase{u"<?xml version=\"1.0\"?>" + kEntryHead + kEntryTail, false},
        DocumentCase{u"<wap-provisioningdoc><characteristic type=\"Registry\"></characteristic></wap-provisioningdoc>",
                     false},
        DocumentCase{u"<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><characteristic type=\"\">"
                     u"</characteristic></characteristic></wap-provisioningdoc>",
                     false},
        DocumentCase{u"", false}));

// ---- the connection manager --------------------------------------------------------------------

plat::ConnMgrConnectionInfo InternetRequest() {
    plat::ConnMgrConnectionInfo info{};
    // The size has to be set; a request with a wrong one is refused with E_INVALIDARG, as the end
    // of the next test shows.
    info.cbSize = sizeof info;
    // States which field of the request counts: the destination is given by guidDestNet.
    info.dwParams = plat::CONNMGR_PARAM_GUIDDESTNET;
    info.dwPriority = plat::CONNMGR_PRIORITY_USERINTERACTIVE;
    info.guidDestNet = plat::kInternetDestination;
    return info;
}

TEST_F(Dialler, TheConnectionManagerFollowsItsScriptOrFailsWithoutAnEntry) {
    const auto info = InternetRequest();
    plat::HCONNMGRCONN c = nullptr;
    // Asking succeeds even though no entry exists for the destination. The failure appears only in
    // the status, so a caller that checks just this result would miss it.
    ASSERT_EQ(plat::ConnMgrEstablishConnection(&info, &c), plat::S_OK);
    plat::DWORD status = 0;
    ASSERT_EQ(plat::ConnMgrConnectionStatus(c, &status), plat::S_OK);
    EXPECT_EQ(status, plat::CONNMGR_STATUS_CONNECTIONFAILED) << "nothing provisioned for the destination";
    EXPECT_EQ(plat::ConnMgrReleaseConnection(c, 0), plat::S_OK);
    // The handle is spent after the release, and a status request with it is refused rather than
    // answered with the last state.
    EXPECT_EQ(plat::ConnMgrConnectionStatus(c, &status), plat::E_INVALIDARG);

    // Each step is the time in milliseconds since the connection was asked for and the status that
    // holds from then on. Before the first step the status is waiting.
    plat::ScriptConnectionManager({{2000, plat::CONNMGR_STATUS_CONNECTED}, {5000, plat::CONNMGR_STATUS_DISCONNECTED}});
    ASSERT_EQ(plat::ConnMgrEstablishConnection(&info, &c), plat::S_OK);
    std::vector<plat::DWORD> seen;
    for (int s = 0; s < 6; ++s) {
        // Read before the wait, so the samples fall at 0, 1, 2, 3, 4 and 5 s: waiting at 0 and 1,
        // connected from 2 to 4, disconnected at 5.
        plat::ConnMgrConnectionStatus(c, &status);
        seen.push_back(status);
        Wait(1000);
    }
    EXPECT_THAT(seen, ElementsAre(plat::CONNMGR_STATUS_WAITINGCONNECTION, plat::CONNMGR_STATUS_WAITINGCONNECTION,
                                  plat::CONNMGR_STATUS_CONNECTED, plat::CONNMGR_STATUS_CONNECTED,
                                  plat::CONNMGR_STATUS_CONNECTED, plat::CONNMGR_STATUS_DISCONNECTED));
    auto wrong = info;
    wrong.cbSize = 12;
    EXPECT_EQ(plat::ConnMgrEstablishConnection(&wrong, &c), plat::E_INVALIDARG);
    // An export number the library does not offer gives null, so a caller has to check the pointer
    // before calling through it.
    EXPECT_EQ(plat::CellularCoreExport(123), nullptr);
    EXPECT_EQ(plat::ShellLibraryExport(2020), nullptr);
}

}  // namespace
}  // namespace dialuptest
