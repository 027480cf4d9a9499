// The set-up every fuzz target shares. One world is made at the first input and kept for all the
// inputs after it: no log output, message boxes recorded and answered with their default button, and
// one bench whose virtual clock is the process clock. A target makes the devices of one input on the
// world's bench core (on its stack: they unplug themselves when the input ends), plugs one into a
// controller port with Connect, and runs the library against it:
//
//     extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//         fuzzbench::World& world = fuzzbench::World::Get();
//         world.NewInput();
//         sim::ScriptedPeer peer(world.Core(), "receiver");
//         peer.AddRule({sim::ReplyMatch::Substring, "", fuzzbench::Text(data, size)});
//         world.Connect(peer);
//         ... open "COM1:", exchange, close ...
//         world.EndInput();
//         return 0;
//     }
//
// Nothing here starts a thread, and the clock only moves while the library waits, so an input costs
// what the code under test costs and every input ends in bounded virtual time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

namespace fuzzbench {

/// The bytes of an input as text.
inline std::string Text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

class World {
public:
    /// The controller port the targets use.
    static constexpr int kPort = 1;

    /// The world, made at the first call. It is never destroyed: libFuzzer may end the process from
    /// inside an input, and static destructors must not pull the bench from under it.
    static World& Get() {
        static World* world = new World;
        return *world;
    }

    /// The bench kept for the whole run.
    sim::Bench& Bench() { return m_bench; }
    /// Its clock and lock, to make devices on.
    sim::BenchCore& Core() { return m_bench.Core(); }
    /// The message boxes shown during the current input.
    qiv_platform::RecordingDialogService& Dialogs() { return m_dialogs; }

    /// Starts an input: forgets what the previous one showed, and runs out the clock events the
    /// previous input left (its devices are gone, so they do nothing), so that every input starts
    /// from an empty clock and behaves the same whatever ran before it.
    void NewInput() {
        m_dialogs.Clear();
        qiv_platform::VirtualClock& clock = m_bench.Clock();
        while (clock.PendingEvents() > 0) clock.AdvanceTo(clock.NextEventUs());
    }
    /// Makes "COM<number>:" lead to port for the opens of this input.
    void Connect(sim::PeerPort& port, int number = kPort) { m_bench.ConnectController(number, port); }
    /// Ends an input: the library must have closed every port it opened (a handle left open is a
    /// leak in the code under test, and would refuse the next input's open).
    void EndInput(int number = kPort) {
        const auto line = m_bench.ControllerLine(number);
        if (line && line->ControllerOpen()) std::abort();
    }

private:
    World() : m_clock(m_bench.Clock()), m_dialogScope(m_dialogs) { qiv_logging::SetLogToStderr(false); }

    qiv_platform::RecordingDialogService m_dialogs;
    sim::Bench m_bench;
    qiv_platform::ScopedClock m_clock;
    qiv_platform::ScopedDialogService m_dialogScope;
};

}  // namespace fuzzbench
