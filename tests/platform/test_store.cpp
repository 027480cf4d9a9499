// The file-backed registry, process settings and read-only file mapping.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileMap.h"
#include "platform/Registry.h"
#include "platform/Settings.h"

namespace qiv_platform {
namespace {

// Tests three pieces of process-wide or file-backed state: the registry, the settings and the
// read-only mapping. The registry fixture points one shared store at a file in a fresh temporary
// directory, and its tests change keys, then drop or replace the in-memory state and read back to
// see what reached the disk. The environment and settings tests change process-wide variables, so
// they depend on the order of their steps and tidy up at the end. The mapping test uses one object
// for good, empty and unusable paths in turn.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array. The pointer it
        // returns refers to this local buffer, which is why the path is copied into a string.
        char tmpl[] = "/tmp/platform-test-XXXXXX";
        const char* d = mkdtemp(tmpl);
        // A failed mkdtemp leaves the path empty, and the destructor then skips its removal
        // command.
        m_path = d ? d : "";
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    // Plain joining with a slash: an empty name gives the directory itself with a trailing slash,
    // which the mapping test uses as a path that is no regular file.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// ---- Registry -------------------------------------------------------------------------------

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reg.SetBackingFile(dir / "conf/periphery/registry"); }
    // Runs before the fixture's members are destroyed, so the store has let go of its file by the
    // time dir removes it. It also keeps one test's keys out of the next, since all of them share
    // the singleton.
    void TearDown() override { reg.Reset(); }
    // A second store reading the same file, as the next run of the program would.
    std::vector<std::string> Reloaded(RegRoot root, const std::string& key) {
        // Setting the same path again has to read the file afresh; if it kept the keys in memory,
        // the reload checks would prove nothing.
        reg.SetBackingFile(reg.BackingFile());
        return reg.SubKeys(root, key);
    }
    TempDir dir;
    Registry& reg = Registry::Instance();
};

TEST_F(RegistryTest, StringsAndNumbersUnderCaseInsensitiveKeysAndNames) {
    const std::string key = "Software\\QIV\\Bluetooth\\Driver";
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, key));
    EXPECT_FALSE(reg.GetString(RegRoot::LocalMachine, key, "Address"));
    reg.SetString(RegRoot::LocalMachine, key, "Address", "00:11:22:33:44:55");
    reg.SetDword(RegRoot::LocalMachine, key, "Port", 4);
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "software\\qiv\\BLUETOOTH\\driver"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "/Software/QIV/Bluetooth/Driver/"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "Software\\QIV"));  // parents exist too
    EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, key));             // the roots are apart
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "SOFTWARE\\qiv\\bluetooth\\DRIVER", "address"), "00:11:22:33:44:55");
    EXPECT_EQ(reg.GetDword(RegRoot::LocalMachine, key, "PORT"), 4u);
    EXPECT_FALSE(reg.GetDword(RegRoot::LocalMachine, key, "Address"));  // a string is no number
    EXPECT_FALSE(reg.GetString(RegRoot::LocalMachine, key, "Port"));
    reg.SetString(RegRoot::LocalMachine, key, "ADDRESS", "66");  // the same value; its name keeps its spelling
    EXPECT_EQ(reg.ValueNames(RegRoot::LocalMachine, key), (std::vector<std::string>{"Address", "Port"}));
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, key, "Address"), "66");
    // The largest 32-bit value, which a signed conversion or a reserved "not found" number would
    // lose.
    reg.SetDword(RegRoot::LocalMachine, key, "Port", 0xFFFFFFFFu);
    EXPECT_EQ(reg.GetDword(RegRoot::LocalMachine, key, "port"), 0xFFFFFFFFu);
    EXPECT_TRUE(reg.DeleteValue(RegRoot::LocalMachine, key, "port"));
    EXPECT_FALSE(reg.DeleteValue(RegRoot::LocalMachine, key, "Port"));
    EXPECT_EQ(reg.ValueNames(RegRoot::LocalMachine, key), (std::vector<std::string>{"Address"}));
}

TEST_F(RegistryTest, SubKeysKeepTheirSpellingAndDeleteTakesTheTree) {
    reg.CreateKey(RegRoot::LocalMachine, "Drivers\\BuiltIn\\Serial2");
    // Only Config is named as the key to write, yet its parent Unimodem must appear as well. The
    // listing of BuiltIn below shows Unimodem but not Config, because SubKeys goes one level down.
    reg.SetString(RegRoot::LocalMachine, "Drivers\\BuiltIn\\Unimodem\\Config", "Name", "Hayes");
    reg.CreateKey(RegRoot::LocalMachine, "drivers\\builtin\\SERIAL2");  // the same key again
    reg.CreateKey(RegRoot::LocalMachine, "Drivers\\BuiltInOther");     // a prefix of the name only
    EXPECT_EQ(reg.SubKeys(RegRoot::LocalMachine, "drivers\\builtin"), (std::vector<std::string>{"Serial2", "Unimodem"}));
    EXPECT_EQ(reg.SubKeys(RegRoot::LocalMachine, "Drivers"), (std::vector<std::string>{"BuiltIn", "BuiltInOther"}));
    EXPECT_TRUE(reg.SubKeys(RegRoot::LocalMachine, "Drivers\\BuiltIn\\Serial2").empty());
    // The match must stop at a separator: Unimodem\Config goes with its parent, while
    // BuiltInOther, which merely starts with the same letters, stays.
    EXPECT_TRUE(reg.DeleteKey(RegRoot::LocalMachine, "DRIVERS\\BUILTIN"));
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "Drivers\\BuiltIn\\Unimodem\\Config"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "Drivers\\BuiltInOther"));
    EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, "Drivers\\BuiltIn"));
    EXPECT_EQ(reg.SubKeys(RegRoot::LocalMachine, "Drivers"), (std::vector<std::string>{"BuiltInOther"}));
}

TEST_F(RegistryTest, EverythingSurvivesAReloadFromTheFile) {
    // Holds real tabs and line breaks next to a backslash followed by the letter t, which must not
    // come back as a tab. The final backslash checks that an escape at the very end is not joined
    // to whatever follows it in the file.
    const std::string odd = "tab\there\nnew line\r\\back\\slash\\t not a tab\\";
    reg.SetString(RegRoot::CurrentUser, "Comm\\QivConn", "Script", odd);
    // The empty value must come back as present but empty; a missing value would not compare equal
    // to "".
    reg.SetString(RegRoot::CurrentUser, "Comm\\QivConn", "Name\twith\ttabs", "");
    reg.SetDword(RegRoot::LocalMachine, "Comm\\QivConn", "Speed", 115200);
    // This key has no values, so it survives only if the file records keys in their own right.
    reg.CreateKey(RegRoot::LocalMachine, "ControlPanel\\Dial\\Locations");
    reg.SetString(RegRoot::LocalMachine, "Key\\With\ttab", "v", "x");
    std::vector<std::string> subs = Reloaded(RegRoot::LocalMachine, "ControlPanel");
    EXPECT_EQ(subs, (std::vector<std::string>{"Dial"}));
    EXPECT_EQ(reg.GetString(RegRoot::CurrentUser, "comm\\qivconn", "Script"), odd);
    EXPECT_EQ(reg.GetString(RegRoot::CurrentUser, "Comm\\QivConn", "Name\twith\ttabs"), "");
    EXPECT_EQ(reg.GetDword(RegRoot::LocalMachine, "Comm\\QivConn", "Speed"), 115200u);
    EXPECT_FALSE(reg.GetDword(RegRoot::CurrentUser, "Comm\\QivConn", "Speed"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "ControlPanel\\Dial\\Locations"));
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "Key\\With\ttab", "v"), "x");
    EXPECT_EQ(reg.SubKeys(RegRoot::LocalMachine, "Key"), (std::vector<std::string>{"With\ttab"}));

    EXPECT_TRUE(reg.DeleteKey(RegRoot::CurrentUser, "Comm"));
    // Called for the reload alone; the list of subkeys is not needed. It shows that the deletion
    // reached the file and stayed within its own root.
    Reloaded(RegRoot::CurrentUser, "");
    EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, "Comm\\QivConn"));
    EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, "Comm\\QivConn"));
}

TEST_F(RegistryTest, ResetDetachesFromTheFile) {
    reg.SetString(RegRoot::LocalMachine, "A", "v", "1");
    std::string file = reg.BackingFile();
    reg.Reset();
    EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, "A"));
    reg.SetString(RegRoot::LocalMachine, "A", "v", "2");  // kept in memory only
    // Reading "1" proves two things: the first write reached the file with no explicit save, and
    // neither Reset nor the later "2" changed it.
    reg.SetBackingFile(file);
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "A", "v"), "1");
}

TEST_F(RegistryTest, TheFilesTextLoadsWithoutTheFileAndWritesNothingBack) {
    reg.SetString(RegRoot::LocalMachine, "ExtModems\\1", "Port", "COM3:");
    // The length is given because the first byte is zero; built from the bare literal, the string
    // would be empty.
    reg.SetBinary(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig", std::string("\x00\xC2\x01", 3));
    const std::string file = reg.BackingFile();
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(reg.FileText(), onDisk);

    reg.LoadFromText(onDisk);
    EXPECT_EQ(reg.BackingFile(), "") << "detached";
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "ExtModems\\1", "Port"), "COM3:");
    EXPECT_EQ(reg.GetBinary(RegRoot::LocalMachine, "Drivers\\Unimodem", "DevConfig"), std::string("\x00\xC2\x01", 3));
    reg.SetString(RegRoot::LocalMachine, "ExtModems\\1", "Port", "COM9:");  // in memory only
    reg.SetBackingFile(file);
    EXPECT_EQ(reg.GetString(RegRoot::LocalMachine, "ExtModems\\1", "Port"), "COM3:");
}

TEST(RegistryDefaultPath, FollowsTheEnvironment) {
    // Copies the value, since later setenv calls may invalidate getenv's pointer, and keeps unset
    // (nullopt) apart from empty so that restore can bring back either.
    auto keep = [](const char* n) { const char* v = std::getenv(n); return v ? std::optional<std::string>(v) : std::nullopt; };
    auto reg = keep("PERIPHERY_REGISTRY"), xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");
    setenv("PERIPHERY_REGISTRY", "/x/reg", 1);
    EXPECT_EQ(Registry::DefaultPath(), "/x/reg");
    setenv("PERIPHERY_REGISTRY", "", 1);  // empty is unset
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(Registry::DefaultPath(), "/xdg/periphery/registry");
    unsetenv("PERIPHERY_REGISTRY");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Registry::DefaultPath(), "/home/u/.config/periphery/registry");
    auto restore = [](const char* n, const std::optional<std::string>& v) {
        if (v) setenv(n, v->c_str(), 1); else unsetenv(n);
    };
    restore("PERIPHERY_REGISTRY", reg);
    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}

// ---- Settings -------------------------------------------------------------------------------

TEST(Settings, ExplicitValuesOverrideTheEnvironment) {
    unsetenv("PERIPHERY_NTRIP_CASTER_PORT");
    // Drops explicit values left by earlier tests in this process, which would hide the
    // environment.
    ClearSettings();
    EXPECT_FALSE(GetSetting("ntrip.caster-port"));
    EXPECT_EQ(GetSetting("ntrip.caster-port", "2101"), "2101");
    setenv("PERIPHERY_NTRIP_CASTER_PORT", "2102", 1);
    EXPECT_EQ(GetSetting("ntrip.caster-port"), "2102");  // dots and dashes as underscores, upper case
    // An explicit empty value still hides the environment's 2102, unlike the empty
    // PERIPHERY_REGISTRY above, which counts as unset.
    SetSetting("ntrip.caster-port", "");
    EXPECT_EQ(GetSetting("ntrip.caster-port"), "");  // set, even if empty
    SetSetting("ntrip.caster-port", "2103");
    EXPECT_EQ(GetSetting("ntrip.caster-port", "2101"), "2103");
    // Removes just the explicit layer, so the environment's 2102 shows through again.
    ClearSetting("ntrip.caster-port");
    EXPECT_EQ(GetSetting("ntrip.caster-port"), "2102");
    SetSetting("ntrip.caster-port", "2104");
    ClearSettings();
    EXPECT_EQ(GetSetting("ntrip.caster-port"), "2102");
    unsetenv("PERIPHERY_NTRIP_CASTER_PORT");
    EXPECT_FALSE(GetSetting("ntrip.caster-port"));
}

// ---- Read-only mapping ----------------------------------------------------------------------

TEST(ReadOnlyMapping, MapsFilesAndFailsOnWhatIsNoFile) {
    TempDir dir;
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // it is mapped. The file holds a backslash and an r as two characters, 13 bytes with the
        // newline.
        std::ofstream(dir / "modem.spt") << "SEND(\"AT\\r\")\n";
        std::ofstream(dir / "empty.spt");
    }
    ReadOnlyMapping m;
    DWORD error = ERROR_SUCCESS;
    ASSERT_TRUE(m.Open(dir / "modem.spt", error));
    EXPECT_EQ(std::string(m.Data(), m.Size()), "SEND(\"AT\\r\")\n");

    ASSERT_TRUE(m.Open(dir / "empty.spt", error));  // re-opening drops the old mapping
    EXPECT_EQ(m.Size(), 0u);
    // mmap refuses a length of zero, so an empty file needs its own handling to give a non-null
    // pointer. Null is thus left to mean that nothing is mapped.
    EXPECT_NE(m.Data(), nullptr);

    struct Bad {
        std::string path;
        DWORD error;
    } bad[] = {{dir / "missing.spt", ERROR_FILE_NOT_FOUND},
               {dir / "", ERROR_ACCESS_DENIED},
               {dir / "modem.spt/inner", ERROR_PATH_NOT_FOUND},
               {"/dev/null", ERROR_ACCESS_DENIED}};
    for (const Bad& b : bad) {
        // Starts each round with a live mapping, so the null pointer afterwards shows that the
        // failed open dropped it.
        ASSERT_TRUE(m.Open(dir / "modem.spt", error));
        // Both error channels are cleared, so a code left from the previous round cannot pass for
        // this one's.
        error = ERROR_SUCCESS;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(m.Open(b.path, error)) << b.path;
        EXPECT_EQ(error, b.error) << b.path;
        EXPECT_EQ(GetLastError(), b.error) << b.path;
        EXPECT_EQ(m.Data(), nullptr);  // a failed open leaves nothing mapped
        EXPECT_EQ(m.Size(), 0u);
    }
    // The last failed open already left nothing mapped, so both calls check that Close accepts an
    // empty object.
    m.Close();
    m.Close();
    EXPECT_EQ(m.Data(), nullptr);
}

}  // namespace
}  // namespace qiv_platform
