// Fuzzes the plan-file reader of session programming: the input is a plan file. A plan the reader
// accepts holds only texts the receiver can take (at most 64 units, no quote, no line end, nothing
// above 0xFF); a refused plan has every slot disabled and every message names the file and a line.
// An accepted plan is then written to a Vesk receiver on the bench, which must take all 28
// commands with no checksum error and end in session mode "on". What a receiver may answer to the
// commands is fuzz_session_replies'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzBench.h"
#include "periphery/link/VeskCommonFunc.h"
#include "periphery/sessions/SessionPlan.h"
#include "periphery/sessions/SetupSessions.h"
#include "sim/VeskReceiver.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool AllDisabled(const CSessions& p) {
    for (const auto& j : p.jobs)
        if (j.enabled) return false;
    for (const auto& c : p.commands)
        if (c.enabled) return false;
    for (auto a : p.active)
        if (a) return false;
    return true;
}

/// Writes plan through the host's connection to port "a" of a receiver in its power-up state.
void WriteToReceiver(fuzzbench::World& world, CSessions& plan) {
    world.NewInput();
    sim::VeskReceiver rx(world.Core());
    world.Connect(rx.Port("a"));
    CVeskCommonFunc host;
    CommSettings line;
    HANDLE port = host.InitPort(&line, fuzzbench::World::kPort);
    Require(port != INVALID_HANDLE_VALUE);
    CSetupSessions setup(eLanguageVesk, port, nullptr);
    Require(setup.SetSessionCode(&plan) == 1);
    host.ClosePort(port);
    world.EndInput();
    Require(rx.Sessions().ChecksumErrors() == 0);
    Require(rx.Sessions().Parameter("/par/sess/mode") == std::optional<std::string>("on"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();  // no log output, message boxes answered
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CSessions plan;
    const SessionPlanReport report = ParseSessionPlan(text, "fuzz.plan", plan);
    for (const auto& m : report.errors) Require(m.rfind("fuzz.plan:", 0) == 0);
    for (const auto& m : report.warnings) Require(m.rfind("fuzz.plan:", 0) == 0);
    if (!report.Ok()) {
        Require(AllDisabled(plan));
        return 0;
    }
    for (const auto& c : plan.commands) {
        if (!c.enabled) continue;
        int n = 0;
        while (n < CSessions::kCommandFieldUnits && c.text[n] != 0) {
            const unsigned short u = c.text[n];
            Require(u <= 0xFF && u != '"' && u != '\r' && u != '\n');
            ++n;
        }
        Require(n <= CSessions::kCommandTextUnits);
    }
    WriteToReceiver(world, plan);
    return 0;
}
