// Fuzzes how session programming reads a receiver's answers: a fixed plan is written to a peer that
// answers the library's lines with the input's reply units (fuzzbench::AddReplyUnits), one per line
// from the stop of the receiver's messages on, each with its own timing: a delay of 2 ms, 250 ms,
// 1.3 s (past the first read window) or 2.5 s (past both, into the next command), pieces of 4 bytes
// with 90 or 300 ms between them (longer than a read's wait). An empty unit is no answer; a unit
// answers one line only (shape bit 4 is unused), so that a receiver that says the same to
// everything is that many units, and lines beyond the last unit are refused: an input costs what
// its units ask for. Writing the plan ends, on the virtual clock, with 0 or 1 and never more than
// the 28 commands after the stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzBench.h"
#include "periphery/link/VeskCommonFunc.h"
#include "periphery/sessions/SetupSessions.h"
#include "sim/ScriptedPeer.h"

namespace {

constexpr fuzzbench::UnitTiming kTiming{{2, 250, 1300, 2500}, 4, 90, 300, false};
constexpr std::size_t kMaxInput = 4096;
// The receiver's answer to a line it does not take.
constexpr char kRefusal[] = "ER00Funknown command\r\n";
// The receiver is asked to stop its messages at most five times, an empty line and "dm" each (one
// that keeps talking is asked again).
constexpr std::size_t kStopLines = 5 * 2;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    fuzzbench::World& world = fuzzbench::World::Get();
    world.NewInput();
    sim::ScriptedPeer peer(world.Core(), "receiver");
    peer.SetRecordBytes(false);  // only its lines are counted
    fuzzbench::AddReplyUnits(peer, data, size, kTiming);
    sim::ReplyRule refusal;
    refusal.match = sim::ReplyMatch::Substring;  // an empty pattern: every line
    refusal.reply = kRefusal;
    refusal.delayMs = 2;
    peer.AddRule(refusal);
    world.Connect(peer);

    CVeskCommonFunc host;
    CommSettings line;
    HANDLE port = host.InitPort(&line, fuzzbench::World::kPort);
    Require(port != INVALID_HANDLE_VALUE);  // a bench port always opens
    CSessions plan;
    plan.jobs[3] = {7, 1, 2, 3, 4, 1};
    plan.active[5] = 1;
    CSetupSessions setup(eLanguageVesk, port, nullptr);
    const int result = setup.SetSessionCode(&plan);
    host.ClosePort(port);
    world.EndInput();
    Require(result == 0 || result == 1);
    Require(peer.Lines().size() <= kStopLines + CSetupSessions::kCommandLines);
    return 0;
}
