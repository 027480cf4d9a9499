/*
 * Holds the process-wide debug switches and controller model in one object that State creates on
 * first use. Creation seeds it from the environment and installs the trace redaction before any
 * getter or setter can reach it. Later setters overwrite the seeded values.
 */
#include "qivutils/DebugSettings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "qivutils/Logging.h"

namespace {

struct Settings {
    // Plain bytes, unlike the atomics below, because AdvDbgMode hands out a reference to the
    // record itself.
    AdvDbgRecord adv{};
    std::atomic<bool> debugComms{false};
    std::atomic<bool> vt3Bluetooth{false};
    std::atomic<bool> ppcScreen{false};
    std::atomic<qiv_settings::EControllerModel> model{qiv_settings::EControllerModel::Generic};
};

bool EnvOn(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable or any other text counts as off; the words match in any letter case, so
    // "YES" is on.
    return v != nullptr && (std::strcmp(v, "1") == 0 || strcasecmp(v, "on") == 0 ||
                            strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0);
}

// Only switches things on or picks a named model: a variable set to "0" or an unknown model name
// leaves the current setting as it was.
void Seed(Settings& s) {
    if (EnvOn("PERIPHERY_DEBUG_COMMS")) s.debugComms.store(true);
    if (EnvOn("PERIPHERY_TRACE")) s.adv.bytes[2] = 1;
    if (const char* m = std::getenv("PERIPHERY_CONTROLLER")) {
        if (strcasecmp(m, "PYX2Pro") == 0)
            s.model.store(qiv_settings::EControllerModel::PYX2Pro);
        else if (strcasecmp(m, "PYX2Old") == 0)
            s.model.store(qiv_settings::EControllerModel::PYX2Old);
        else if (strcasecmp(m, "KVD1") == 0)
            s.model.store(qiv_settings::EControllerModel::KVD1);
    }
}

// Never destroyed: read from static destructors too.
Settings& State() {
    // The language runs this initialiser once, and threads arriving meanwhile wait for it, so none
    // sees half-seeded settings.
    static Settings* s = [] {
        auto* fresh = new Settings;
        Seed(*fresh);
        // Every command object reads the switches when it is made, before any port traffic.
        qiv_logging::InstallTraceRedaction();
        return fresh;
    }();
    return *s;
}

}  // namespace

AdvDbgRecord& AdvDbgMode() { return State().adv; }
bool GetDebugComms() { return State().debugComms.load(); }
bool IsUseVT3_BT() { return State().vt3Bluetooth.load(); }

namespace qiv_platform {
bool IsPYX2Pro() { return State().model.load() == qiv_settings::EControllerModel::PYX2Pro; }
bool IsPYX2Old() { return State().model.load() == qiv_settings::EControllerModel::PYX2Old; }
bool IsKVD1() { return State().model.load() == qiv_settings::EControllerModel::KVD1; }
bool IsPpcScreen() { return State().ppcScreen.load(); }
}  // namespace qiv_platform

namespace qiv_settings {

void SetTraceBytes(bool on) { State().adv.bytes[2] = on ? 1 : 0; }
bool GetTraceBytes() { return State().adv.bytes[2] != 0; }
void SetDebugComms(bool on) { State().debugComms.store(on); }
void SetUseVT3_BT(bool on) { State().vt3Bluetooth.store(on); }
void SetControllerModel(EControllerModel model) { State().model.store(model); }
EControllerModel GetControllerModel() { return State().model.load(); }
void SetPpcScreen(bool on) { State().ppcScreen.store(on); }

void ResetToDefaults() {
    // If this is the first use, State seeds from the environment here and the stores below then
    // override it.
    Settings& s = State();
    // Assigned in place, so references obtained from AdvDbgMode stay valid.
    s.adv = AdvDbgRecord{};
    s.debugComms.store(false);
    s.vt3Bluetooth.store(false);
    s.ppcScreen.store(false);
    s.model.store(EControllerModel::Generic);
}

// On first use the seeding runs twice, with the same outcome while the environment is unchanged.
void LoadFromEnvironment() { Seed(State()); }

}  // namespace qiv_settings
