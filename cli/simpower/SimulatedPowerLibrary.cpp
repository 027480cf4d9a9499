// The controller's power library as `periphery --simulate controller-power` finds it: the four
// power exports, looked up by name as the controller's platform library's are, answering like a
// controller whose GSM modem hangs on the HC output (modem selection 0) and whose outputs start
// switched off. Every process that loads it starts from that state, so each command gives the same
// answer every time it is run.
#include <cstdint>

namespace {
constexpr int kModemSelection = 0;  // the modem is fed by the HC output
bool g_hcOn = false;
bool g_wcOn = false;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int PYX2_GetGsmModemSel() { return kModemSelection; }

__attribute__((visibility("default"))) int PYX2_SetHCPowerState(std::uint8_t state) {
    g_hcOn = state != 0;
    return 1;
}

__attribute__((visibility("default"))) int PYX2_SetWCPowerState(std::uint8_t state) {
    g_wcOn = state != 0;
    return 1;
}

__attribute__((visibility("default"))) int PYX2_GetHCPowerState() { return g_hcOn ? 1 : 0; }
}
