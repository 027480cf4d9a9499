#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/Dialog.h"
#include "platform/Settings.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Formats.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Paths.h"
#include "qivutils/Xlate.h"

using qiv_text::CQivStringW;

namespace {

TEST(MessagePopup, ReachesTheDialogServiceWithTextsAndFlags) {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scoped(dialogs);
    dialogs.QueueAnswer(qiv_platform::IDRETRY);
    MBPARAMS params;
    EXPECT_EQ(MessagePopup(nullptr, CQivStringW(u"Receiver is not responding"), CQivStringW(u"Warning"),
                           0x40030, &params),
              qiv_platform::IDRETRY);
    EXPECT_EQ(MessagePopup(nullptr, CQivStringW("Gr\xC3\xBC\xC3\x9F"), CQivStringW(u"Message"), 266304),
              qiv_platform::IDOK);
    const auto shown = dialogs.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Receiver is not responding");
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_EQ(shown[0].flags, 0x40030u);
    EXPECT_EQ(shown[1].text, "Gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(shown[1].flags, 0x41040u);
}

TEST(Xlate, IdentityUntilATableIsLoaded) {
    qiv_text::ClearTranslations();
    EXPECT_EQ(Xlate(u"Warning"), u"Warning");
    qiv_text::SetTranslation(u"Warning", "Warnung");
    EXPECT_EQ(Xlate(u"Warning"), u"Warnung");
    EXPECT_EQ(Xlate(u"Message"), u"Message");

    const std::string path = ::testing::TempDir() + "qivutils_xlate.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBF# comment\r\n"
               "Message\tNachricht\r\n"
               "\n"
               "no tab here\n"
               "Line\\none\tZeile\\teins\n"
               "Radio is not responding\tFunkger\xC3\xA4t antwortet nicht\n";
    }
    qiv_logging::CaptureSink log;
    EXPECT_EQ(qiv_text::LoadTranslationTable(path), 3);
    EXPECT_TRUE(log.Contains("has no tab"));
    EXPECT_EQ(Xlate(u"Message"), u"Nachricht");
    EXPECT_EQ(Xlate(u"Line\none"), u"Zeile\teins");
    EXPECT_EQ(Xlate(u"Radio is not responding").ToUtf8(), "Funkger\xC3\xA4t antwortet nicht");
    EXPECT_EQ(Xlate(u"Warning"), u"Warnung");  // earlier entries stay
    EXPECT_EQ(qiv_text::LoadTranslationTable(path + ".missing"), -1);
    qiv_text::ClearTranslations();
    EXPECT_EQ(Xlate(u"Message"), u"Message");
    std::remove(path.c_str());
}

TEST(Paths, CustomDevicesFolderDefaultEnvironmentAndOverride) {
    unsetenv("PERIPHERY_DEVICES_DIR");
    AppStrPaths::SetCustomDevicesPath(CQivStringW());
    EXPECT_EQ(AppStrPaths::GetCustomDevicesPath().ToUtf8(), std::string(PERIPHERY_SOURCE_DIR) + "/devices");
    setenv("PERIPHERY_DEVICES_DIR", "/opt/scripts", 1);
    EXPECT_EQ(AppStrPaths::GetCustomDevicesPath(), u"/opt/scripts");
    // The host's setting comes before the environment; the host's folder before both.
    qiv_platform::SetSetting("devices.dir", "/srv/scripts");
    EXPECT_EQ(AppStrPaths::GetCustomDevicesPath(), u"/srv/scripts");
    AppStrPaths::SetCustomDevicesPath(u"/tmp/dev");
    EXPECT_EQ(AppStrPaths::GetCustomDevicesPath(), u"/tmp/dev");
    AppStrPaths::SetCustomDevicesPath(CQivStringW());
    qiv_platform::ClearSetting("devices.dir");
    unsetenv("PERIPHERY_DEVICES_DIR");

    EXPECT_EQ(AppStrPaths::JoinDevicePath(u"/d", u"\\CloseAll.spt"), u"/d/CloseAll.spt");
    EXPECT_EQ(AppStrPaths::JoinDevicePath(u"/d/", u"/QD4_connect.spt"), u"/d/QD4_connect.spt");
    EXPECT_EQ(AppStrPaths::JoinDevicePath(u"/d", u"sub\\x.spt"), u"/d/sub/x.spt");
    EXPECT_EQ(AppStrPaths::JoinDevicePath(u"", u"\\x.spt"), u"x.spt");

    EXPECT_EQ(FileFuncs::ExtractFileNameWithExtFromPathName(u"\\Storage\\scripts\\GSM.spt"), u"GSM.spt");
    EXPECT_EQ(FileFuncs::ExtractFileNameWithExtFromPathName(u"/a\\b/c.txt"), u"c.txt");
    EXPECT_EQ(FileFuncs::ExtractFileNameWithExtFromPathName(u"plain"), u"plain");
    EXPECT_EQ(FileFuncs::ExtractFileNameWithExtFromPathName(u"dir/"), u"");
}

TEST(Formats, IntToString) {
    EXPECT_EQ(qiv_formats::IntToString(0), u"0");
    EXPECT_EQ(qiv_formats::IntToString(-42), u"-42");
    EXPECT_EQ(qiv_formats::IntToString(INT_MIN), u"-2147483648");
}

TEST(DebugSettings, DefaultsSettersAndEnvironment) {
    qiv_settings::ResetToDefaults();
    EXPECT_EQ(AdvDbgMode().bytes[2], 0);
    EXPECT_FALSE(GetDebugComms());
    EXPECT_FALSE(IsUseVT3_BT());
    EXPECT_FALSE(qiv_platform::IsPYX2Pro() || qiv_platform::IsPYX2Old() || qiv_platform::IsKVD1() ||
                 qiv_platform::IsPpcScreen());

    qiv_settings::SetTraceBytes(true);
    EXPECT_NE(AdvDbgMode().bytes[2], 0);
    qiv_settings::SetDebugComms(true);
    qiv_settings::SetUseVT3_BT(true);
    qiv_settings::SetControllerModel(qiv_settings::EControllerModel::KVD1);
    qiv_settings::SetPpcScreen(true);
    EXPECT_TRUE(GetDebugComms() && IsUseVT3_BT() && qiv_platform::IsKVD1() && qiv_platform::IsPpcScreen());
    EXPECT_FALSE(qiv_platform::IsPYX2Pro());

    qiv_settings::ResetToDefaults();
    setenv("PERIPHERY_DEBUG_COMMS", "1", 1);
    setenv("PERIPHERY_TRACE", "1", 1);
    setenv("PERIPHERY_CONTROLLER", "pyx2pro", 1);
    qiv_settings::LoadFromEnvironment();
    EXPECT_TRUE(GetDebugComms());
    EXPECT_NE(AdvDbgMode().bytes[2], 0);
    EXPECT_TRUE(qiv_platform::IsPYX2Pro());
    unsetenv("PERIPHERY_DEBUG_COMMS");
    unsetenv("PERIPHERY_TRACE");
    unsetenv("PERIPHERY_CONTROLLER");
    qiv_settings::ResetToDefaults();
}

}  // namespace
