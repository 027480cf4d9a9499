// The controller's power outputs through the platform library, loaded for real with dlopen: a
// stand-in library built beside the tests records every call.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DaisyFixture.h"
#include "periphery/daisy/ControllerPower.h"

using namespace daisytest;

namespace {

// Runs CControllerPower against a recording library and checks both the exact platform calls it
// makes and the results it returns. SetUp opens that library, looks up its three control functions
// and points the library setting at it, so an object built in a test reaches the same record that
// Calls() reads. reset prepares the platform's answers and starts an empty record, which is why
// tests call it again between phases. Expected records hold the call names in order, joined by
// semicolons.
class Power : public ::testing::Test {
protected:
    CleanState state;
    sim::Bench bench;  // only for its clock: the power cycle sleeps
    // Declared after bench because it uses the bench's clock: members are destroyed in reverse
    // order, so this goes first.
    qiv_platform::ScopedClock clock{bench.Clock()};
    void* lib = nullptr;
    void (*reset)(int, int, int, int) = nullptr;
    const char* (*calls)() = nullptr;
    int (*output)(int) = nullptr;

    void SetUp() override {
        // The test's own load keeps the library (and its record) in memory between objects.
        lib = ::dlopen(TEST_POWER_LIBRARY, RTLD_NOW);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        reset = reinterpret_cast<void (*)(int, int, int, int)>(::dlsym(lib, "TestPower_Reset"));
        calls = reinterpret_cast<const char* (*)()>(::dlsym(lib, "TestPower_Calls"));
        output = reinterpret_cast<int (*)(int)>(::dlsym(lib, "TestPower_Output"));
        // A fatal failure here keeps the test body from running, so no null function pointer is
        // called.
        ASSERT_TRUE(reset && calls && output);
        reset(0, 0, 0, 0);
        qiv_platform::SetSetting(CControllerPower::kLibrarySetting, TEST_POWER_LIBRARY);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the check for a library that was
    // never opened.
    void TearDown() override {
        if (lib) ::dlclose(lib);
    }
    std::string Calls() { return calls(); }
};

struct SelCase {
    int selection;
    const char* calls;
    bool result;
};

// Takes the parameter through WithParamInterface because Power already derives from
// ::testing::Test.
class ModemSelection : public Power, public ::testing::WithParamInterface<SelCase> {};

TEST_P(ModemSelection, PicksTheOutputThatFeedsTheModem) {
    const SelCase& c = GetParam();
    reset(c.selection, 0, 0, 0);
    CControllerPower power;
    EXPECT_EQ(power.SetModemPower(true), c.result);
    EXPECT_EQ(Calls(), c.calls);
    // Only the low byte is reported: 0x103 gives 3, and 0x1FF gives 255.
    EXPECT_EQ(power.ModemSelection(), c.selection & 0xFF);
}

// Selections 0, 3 and 4 switch the HC output, 1 and 2 the WC output. With 5 or 255 the selection
// is read but nothing is switched, and the call returns false.
INSTANTIATE_TEST_SUITE_P(
    Selections, ModemSelection,
    ::testing::Values(SelCase{0, "GetGsmModemSel;SetHCPowerState(1)", true}, SelCase{3, "GetGsmModemSel;SetHCPowerState(1)", true},
                      SelCase{4, "GetGsmModemSel;SetHCPowerState(1)", true}, SelCase{1, "GetGsmModemSel;SetWCPowerState(1)", true},
                      SelCase{2, "GetGsmModemSel;SetWCPowerState(1)", true}, SelCase{5, "GetGsmModemSel", false},
                      SelCase{0x103, "GetGsmModemSel;SetHCPowerState(1)", true},  // the low byte counts
                      SelCase{0x1FF, "GetGsmModemSel", false}));

TEST_F(Power, TheSelectionIsReadOnceAndSwitchingReportsThePlatformsAnswer) {
    reset(2, 0, 0, 0);
    CControllerPower power;
    EXPECT_TRUE(power.SetModemPower(true));
    // Output 1 is WC and output 0 is HC.
    EXPECT_EQ(output(1), 1);
    EXPECT_TRUE(power.SetModemPower(false));
    EXPECT_EQ(output(1), 0);
    EXPECT_EQ(Calls(), "GetGsmModemSel;SetWCPowerState(1);SetWCPowerState(0)");

    reset(0, 1, 0, 0);  // the platform refuses every switch
    EXPECT_FALSE(power.SetHCPowerState(true));
    EXPECT_FALSE(power.SetWCPowerState(true));
    reset(0, 0, 0, 1);
    // The last argument of reset is the HC output's starting state, so it reads as on before
    // anything is switched.
    EXPECT_TRUE(power.GetHCPowerState());
    EXPECT_TRUE(power.SetHCPowerState(false));
    EXPECT_FALSE(power.GetHCPowerState());
}

TEST_F(Power, APowerCycleIsOffHalfASecondThenOn) {
    CControllerPower power;
    const std::uint64_t t0 = bench.Clock().NowUs();
    EXPECT_TRUE(power.PowerCycleHC());
    EXPECT_EQ(bench.Clock().NowUs() - t0, 500000u);
    EXPECT_EQ(Calls(), "SetHCPowerState(0);SetHCPowerState(1)");
    EXPECT_EQ(output(0), 1);

    reset(0, 0, 1, 1);  // switching off fails
    EXPECT_FALSE(power.PowerCycleHC());
    // A failed switch-off ends the cycle: no switch-on follows in the record.
    EXPECT_EQ(Calls(), "SetHCPowerState(0)");
}

TEST_F(Power, AMissingLibraryOrExportMakesTheCallFalse) {
    qiv_platform::SetSetting(CControllerPower::kLibrarySetting, "/nonexistent/libpyxlib.so");
    {
        CControllerPower power;
        EXPECT_FALSE(power.Load());
        EXPECT_FALSE(power.SetModemPower(true));
        EXPECT_FALSE(power.SetHCPowerState(true));
        EXPECT_FALSE(power.SetWCPowerState(true));
        EXPECT_FALSE(power.GetHCPowerState());
        EXPECT_FALSE(power.PowerCycleHC());
    }
    EXPECT_EQ(Calls(), "");

    qiv_platform::SetSetting(CControllerPower::kLibrarySetting, TEST_POWER_LIBRARY_NOWC);
    CControllerPower power;
    EXPECT_FALSE(power.SetWCPowerState(true));
    EXPECT_TRUE(power.SetHCPowerState(true)) << "the exports that are there still work";
}

TEST_F(Power, TheLibraryNameIsASettingWithTheControllersLibraryAsDefault) {
    qiv_platform::ClearSetting(CControllerPower::kLibrarySetting);
    // The default name is checked only when this environment variable is unset, so the test also
    // passes on a machine that sets it.
    if (!std::getenv("PERIPHERY_POWER_LIBRARY")) {
        EXPECT_EQ(CControllerPower::LibraryName(), "libpyxlib.so");
    }
    qiv_platform::SetSetting(CControllerPower::kLibrarySetting, "/opt/x/libpower.so");
    EXPECT_EQ(CControllerPower::LibraryName(), "/opt/x/libpower.so");
}

TEST_F(Power, TheLibraryIsUnloadedWithTheObject) {
    qiv_platform::SetSetting(CControllerPower::kLibrarySetting, TEST_POWER_LIBRARY_NOWC);
    // RTLD_NOLOAD finds the library only if it is already in memory, but success still adds a
    // reference. The dlclose gives that reference back; without it the probe itself would keep the
    // library loaded and the last check would fail. The NOWC library is used because the fixture
    // holds the other one open.
    auto loaded = [] {
        void* h = ::dlopen(TEST_POWER_LIBRARY_NOWC, RTLD_NOW | RTLD_NOLOAD);
        if (h) ::dlclose(h);
        return h != nullptr;
    };
    ASSERT_FALSE(loaded());
    {
        CControllerPower power;
        EXPECT_FALSE(loaded()) << "loaded on first use only";
        power.SetHCPowerState(true);
        EXPECT_TRUE(loaded());
    }
    EXPECT_FALSE(loaded());
}

}  // namespace
