// Which modems the dial-up knows: ports read from names, the merge of the registry's external
// modems with the remote access devices, the Bluetooth rules, and the limits of the enumeration.
#include "periphery/dialup/ModemDiscovery.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using plat::RegRoot;

// The port is compared only when result is non-zero, so the 0 in the failing rows is never looked
// at.
struct PortCase {
    const char16_t* text;
    int result;
    int port;
};
// GoogleTest finds this overload through the namespace of PortCase, so it has to stay beside the
// type; it makes a failing row show its text instead of raw bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << plat::ToUtf8(c.text) << '"'; }

class PortFromName : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortFromName, DigitsAfterComElseBluetooth) {
    // A start value that no row expects, which tells an untouched output from a written one; 0
    // would not do, as COM0 yields it.
    int port = -7;
    EXPECT_EQ(CModemDiscovery::GetPortNumFromStr(W(GetParam().text), port), GetParam().result);
    EXPECT_EQ(port, GetParam().result ? GetParam().port : -7) << "no port leaves it as it was";
}

// The first COM followed by digits decides, so xCOM7yCOM8 gives 7. COM9999 is the highest number
// taken: COM10000 and the 32-digit row are refused, not cut or wrapped. Case matters, as com3
// shows. A name with COM but no digit after it is refused even when Bluetooth follows.
INSTANTIATE_TEST_SUITE_P(
    Names, PortFromName,
    ::testing::Values(PortCase{u"COM3:", 1, 3}, PortCase{u"Hayes on COM12", 1, 12}, PortCase{u"COM0", 1, 0},
                      PortCase{u"COM9999", 1, 9999}, PortCase{u"xCOM7yCOM8", 1, 7},
                      PortCase{u"COM", 0, 0}, PortCase{u"COM: Bluetooth modem", 0, 0},
                      PortCase{u"Bluetooth", 1, kBluetoothModemPort}, PortCase{u"My Bluetooth DUN", 1, kBluetoothModemPort},
                      PortCase{u"com3", 0, 0}, PortCase{u"", 0, 0}, PortCase{u"COM10000", 0, 0},
                      PortCase{u"COM99999999999999999999999999999999", 0, 0}));

// ---- SaveModemInfo -----------------------------------------------------------------------------

struct SaveStep {
    const char16_t* name;
    int port;
    // Set for remote access devices: the entry then takes the place of the one already listed on
    // its port, where a registry modem would be dropped.
    bool replace;
};
struct MergeCase {
    const char* what;
    bool kvd1;
    std::vector<SaveStep> steps;
    std::vector<std::string> expected;  // "name@port"
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.what; }

class ModemMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ModemMerge, OnePerPortInTheOrderFound) {
    CleanDialupState state;
    // Set before the first save, because the Bluetooth rule of SaveModemInfo depends on the
    // controller model at the time of the call.
    if (GetParam().kvd1) qiv_settings::SetControllerModel(qiv_settings::EControllerModel::KVD1);
    ModemList modems;
    for (const auto& s : GetParam().steps) CModemDiscovery::SaveModemInfo(modems, {W(s.name), s.port}, s.replace);
    std::vector<std::string> got;
    for (int i = 0; i < modems.GetSize(); ++i) got.push_back(modems[i].name.ToUtf8() + "@" + std::to_string(modems[i].port));
    EXPECT_EQ(got, GetParam().expected);
}

// Port 2001 marks a Bluetooth modem, whatever its name. In the row with X twice the ports differ,
// yet the Bluetooth entry is dropped because its name is already listed. On KVD1 both BT saves are
// dropped, with and without replace, and only A@4 is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemMerge,
    ::testing::Values(
        MergeCase{"order kept", false, {{u"A", 5, false}, {u"B", 3, false}}, {"A@5", "B@3"}},
        MergeCase{"the registry's first modem on a port stays", false, {{u"A", 3, false}, {u"B", 3, false}}, {"A@3"}},
        MergeCase{"a remote access device replaces it", false, {{u"Reg", 3, false}, {u"Ras on COM3:", 3, true}},
                  {"Ras on COM3:@3"}},
        MergeCase{"one Bluetooth modem", false, {{u"BT1", 2001, false}, {u"BT2", 2001, false}}, {"BT1@2001"}},
        MergeCase{"a remote access Bluetooth device renames it", false, {{u"BT1", 2001, false}, {u"BT2", 2001, true}},
                  {"BT2@2001"}},
        MergeCase{"a Bluetooth modem of a listed name", false, {{u"X", 3, false}, {u"X", 2001, false}}, {"X@3"}},
        MergeCase{"KVD1: no Bluetooth modem", true, {{u"BT", 2001, false}, {u"BT", 2001, true}, {u"A", 4, false}},
                  {"A@4"}}));

// ---- the registry and the remote access devices ------------------------------------------------

class Discovery : public ::testing::Test {
protected:
    CleanDialupState state;
    plat::Registry& reg = plat::Registry::Instance();
    // Both values are written as text, the form discovery accepts. The first write creates the
    // sub-key, and the order of creation is the order in which the modems are found.
    void ExtModem(const std::string& key, const std::string& name, const std::string& port) {
        reg.SetString(RegRoot::LocalMachine, "ExtModems\\" + key, "FriendlyName", name);
        reg.SetString(RegRoot::LocalMachine, "ExtModems\\" + key, "Port", port);
    }
    // Runs the whole discovery and flattens each modem to "name@port", so that one comparison
    // checks names, ports and order together.
    std::vector<std::string> Found() {
        ModemList modems;
        CModemDiscovery::GetModemInfo(modems);
        std::vector<std::string> got;
        for (int i = 0; i < modems.GetSize(); ++i) got.push_back(modems[i].name.ToUtf8() + "@" + std::to_string(modems[i].port));
        return got;
    }
};

TEST_F(Discovery, NothingListedIsNoModem) {
    EXPECT_TRUE(Found().empty());
    // A key that exists but has no sub-keys must give the same empty result as a missing key,
    // which the line above covers.
    reg.CreateKey(RegRoot::LocalMachine, "ExtModems");
    // Entries are written as type:name and parted by semicolons. The cable names COM1 but has the
    // wrong type; the stick has the right type but no port.
    plat::SetSetting(plat::kRasDevicesSetting, "direct:Cable on COM1:;modem:GPRS stick");
    EXPECT_TRUE(Found().empty()) << "not a modem, and a modem whose name names no port";
}

TEST_F(Discovery, RegistryModemsInCreationOrderThenRemoteAccessDevices) {
    ExtModem("7", "Hayes compatible", "COM2:");  // created first, enumerated first
    ExtModem("1", "Old GSM", "COM3:");
    // Keys 2, 3 and 4 are each passed over: a name that is not text, a port stored as a number, a
    // port text without a port. None of them ends the enumeration, since key 5 after them is still
    // found.
    reg.SetBinary(RegRoot::LocalMachine, "ExtModems\\2", "FriendlyName", "binary");
    reg.SetString(RegRoot::LocalMachine, "ExtModems\\2", "Port", "COM6:");
    reg.SetString(RegRoot::LocalMachine, "ExtModems\\3", "FriendlyName", "Numbered");
    reg.SetDword(RegRoot::LocalMachine, "ExtModems\\3", "Port", 5);
    ExtModem("4", "No port", "USB");
    ExtModem("5", "Phone", "Bluetooth");
    // Extra on COM9 meets no listed modem on port 9 and is therefore appended at the end, while
    // the cable is skipped for its type.
    plat::SetSetting(plat::kRasDevicesSetting,
                     "modem:GSM on COM3:;modem:Extra on COM9:;direct:Serial cable on COM1:;modem:BT dial-up Bluetooth");
    // The registry's GSM modem and Bluetooth phone take the remote access names in their places.
    EXPECT_EQ(Found(), (std::vector<std::string>{"Hayes compatible@2", "GSM on COM3:@3", "BT dial-up Bluetooth@2001",
                                                 "Extra on COM9:@9"}));
}

TEST_F(Discovery, TheRegistryIsReadUpToTwentyKeysAndStopsAtANameItCannotTake) {
    // The 21 modems get COM1 to COM21, all different, so the merge drops none and the 20 found can
    // only come from the limit on keys.
    for (int i = 0; i < 21; ++i) ExtModem("k" + std::to_string(i), "M" + std::to_string(i), "COM" + std::to_string(i + 1) + ":");
    EXPECT_EQ(Found().size(), 20u);
    // Clears the 21 keys, so that the second half starts with an empty list.
    reg.DeleteKey(RegRoot::LocalMachine, "ExtModems");
    ExtModem("first", "A", "COM1:");
    ExtModem(std::string(65, 'n'), "Long", "COM2:");
    // This modem is valid in itself; its absence from the result shows that the long name stops
    // the enumeration and is not merely skipped.
    ExtModem("after", "B", "COM3:");
    EXPECT_EQ(Found(), (std::vector<std::string>{"A@1"})) << "a sub-key name over 64 characters ends the enumeration";
}

TEST_F(Discovery, ManyDevicesNeedTheSecondEnumeration) {
    std::string setting;
    std::vector<std::string> expected;
    // Twelve devices on twelve ports, so the merge removes none and a list cut short would lack
    // its tail. Each piece ends in a semicolon, so the setting also ends in one, which must not
    // add a device.
    for (int i = 1; i <= 12; ++i) {
        setting += "modem:Modem on COM" + std::to_string(i) + ":;";
        expected.push_back("Modem on COM" + std::to_string(i) + ":@" + std::to_string(i));
    }
    plat::SetSetting(plat::kRasDevicesSetting, setting);
    EXPECT_EQ(Found(), expected);
}

TEST_F(Discovery, TheSetupListsTheModemsAndTheirPorts) {
    ExtModem("0", "Hayes compatible", "COM2:");
    plat::SetSetting(plat::kRasDevicesSetting, "modem:GSM on COM3:");
    CSetupDialup setup(eLanguageVesk);
    qiv_templ::CQivArray<int, int> ports;
    // A leftover entry that has to vanish: GetModemPorts replaces the contents of the array and
    // does not add to them.
    ports.Add(99);
    setup.GetModemPorts(ports);
    ASSERT_EQ(ports.GetSize(), 2);
    EXPECT_EQ(ports[0], 2);
    EXPECT_EQ(ports[1], 3);
}

}  // namespace
}  // namespace dialuptest
