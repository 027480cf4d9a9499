// Fuzzes the two parsers of session programming. The first byte picks one:
// - odd: the rest is a plan file. A plan the reader accepts holds only texts the receiver can take
//   (at most 64 units, no quote, no line end, nothing above 0xFF); a refused plan has every slot
//   disabled and every message names the file and a line. An accepted plan is then written to the
//   bench's Vesk receiver, which must take all 28 commands.
// - even: the rest is what a receiver answers to every command (bit 1 sends it in fragments with
//   pauses longer than a read's wait). Writing a plan then ends, on the virtual clock, with 0 or 1
//   and never more than the 28 commands after the stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <optional>
#include <string_view>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/sessions/SessionPlan.h"
#include "periphery/sessions/SetupSessions.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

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

/// Writes plan through the host's connection to port "a" of the bench's receiver; the setup's result.
int WritePlan(sim::Bench& bench, sim::PeerPort& receiverPort, CSessions& plan) {
    bench.ConnectController(1, receiverPort);
    CVeskCommonFunc host;
    CommSettings line;
    HANDLE port = host.InitPort(&line, 1);
    Require(port != INVALID_HANDLE_VALUE);
    CSetupSessions setup(eLanguageVesk, port, nullptr);
    const int result = setup.SetSessionCode(&plan);
    host.ClosePort(port);
    return result;
}

void FuzzPlan(std::string_view text) {
    CSessions plan;
    const SessionPlanReport report = ParseSessionPlan(text, "fuzz.plan", plan);
    for (const auto& m : report.errors) Require(m.rfind("fuzz.plan:", 0) == 0);
    for (const auto& m : report.warnings) Require(m.rfind("fuzz.plan:", 0) == 0);
    if (!report.Ok()) {
        Require(AllDisabled(plan));
        return;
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
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& rx = bench.AddVeskReceiver();
    Require(WritePlan(bench, rx.Port("a"), plan) == 1);
    Require(rx.Sessions().ChecksumErrors() == 0);
    Require(rx.Sessions().Parameter("/par/sess/mode") == std::optional<std::string>("on"));
}

void FuzzReplies(std::uint8_t selector, std::string_view reply) {
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    auto& peer = bench.AddScriptedPeer("receiver");
    sim::ScriptedPeer::Rule rule;
    rule.match = sim::ScriptedPeer::Match::Substring;
    rule.pattern = "";  // every line
    rule.reply = std::string(reply);
    rule.delayMs = 2;
    rule.fragmentBytes = (selector & 2) ? 4 : 0;
    rule.fragmentGapMs = 300;
    peer.AddRule(rule);
    CSessions plan;
    plan.jobs[3] = {7, 1, 2, 3, 4, 1};
    plan.active[5] = 1;
    const int result = WritePlan(bench, peer, plan);
    Require(result == 0 || result == 1);
    // At most five stops (an empty line and "dm" each: a receiver that keeps talking is asked
    // again), then at most the 28 commands.
    Require(peer.Lines().size() <= 5 * 2 + CSetupSessions::kCommandLines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return 0;
    static bool once = [] {
        qiv_logging::SetLogToStderr(false);
        return true;
    }();
    (void)once;
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope(dialogs);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1)
        FuzzPlan(rest);
    else
        FuzzReplies(data[0], rest.substr(0, 600));
    return 0;
}
