// A stand-in for the controller's platform library: the four power exports the library looks up by
// name, recording every call, plus control exports for the tests (what the modem selection is,
// which calls fail, the record of calls, and a listener told of every switch, through which a test
// wires an output to a simulated device). Built as a shared object and loaded through dlopen, as
// the real library is. Compiled with TEST_POWER_WITHOUT_WC it lacks the WC export.
#include <cstdint>
#include <string>

namespace {
std::string g_calls;
int g_modemSel = 0;
bool g_hcOn = false;
bool g_wcOn = false;
bool g_failHcOff = false;
bool g_failSet = false;
void (*g_listener)(int output, int on, void* context) = nullptr;
void* g_listenerContext = nullptr;

// Output 0 is HC, 1 is WC.
void Switched(int output, bool on) {
    if (g_listener) g_listener(output, on ? 1 : 0, g_listenerContext);
}

void Note(const std::string& call) {
    if (!g_calls.empty()) g_calls += ";";
    g_calls += call;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int PYX2_GetGsmModemSel() {
    Note("GetGsmModemSel");
    return g_modemSel;
}

__attribute__((visibility("default"))) int PYX2_SetHCPowerState(std::uint8_t state) {
    Note("SetHCPowerState(" + std::to_string(state) + ")");
    if (g_failSet || (state == 0 && g_failHcOff)) return 0;
    g_hcOn = state != 0;
    Switched(0, g_hcOn);
    return 1;
}

#ifndef TEST_POWER_WITHOUT_WC
__attribute__((visibility("default"))) int PYX2_SetWCPowerState(std::uint8_t state) {
    Note("SetWCPowerState(" + std::to_string(state) + ")");
    if (g_failSet) return 0;
    g_wcOn = state != 0;
    Switched(1, g_wcOn);
    return 1;
}
#endif

__attribute__((visibility("default"))) int PYX2_GetHCPowerState() {
    Note("GetHCPowerState");
    return g_hcOn ? 1 : 0;
}

// ---- control, for the tests ----

/// Forgets the record; sets the selection and whether switching fails (failSet: every set call;
/// failHcOff: switching HC off).
__attribute__((visibility("default"))) void TestPower_Reset(int modemSel, int failSet, int failHcOff, int hcOn) {
    g_calls.clear();
    g_modemSel = modemSel;
    g_failSet = failSet != 0;
    g_failHcOff = failHcOff != 0;
    g_hcOn = hcOn != 0;
    g_wcOn = false;
}

/// Calls listener(output, on, context) after every successful switch (output 0 HC, 1 WC); null: none.
__attribute__((visibility("default"))) void TestPower_SetListener(void (*listener)(int, int, void*), void* context) {
    g_listener = listener;
    g_listenerContext = context;
}

/// The calls so far, separated by ";".
__attribute__((visibility("default"))) const char* TestPower_Calls() { return g_calls.c_str(); }

/// 1 when the output is on: 0 HC, 1 WC.
__attribute__((visibility("default"))) int TestPower_Output(int which) { return (which == 0 ? g_hcOn : g_wcOn) ? 1 : 0; }
}
