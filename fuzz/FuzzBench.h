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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/ScriptedPeer.h"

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

/// How the reply units of an input are timed (see AddReplyUnits).
struct UnitTiming {
    std::uint32_t delaysMs[4];     ///< by shape bits 0-1
    std::size_t fragmentBytes;     ///< piece size with shape bit 2
    std::uint32_t shortGapMs;      ///< silence between pieces...
    std::uint32_t longGapMs;       ///< ...or this with shape bit 3 (a stall inside a reply)
    bool repeats = true;           ///< shape bit 4 answers every line after the unit too
};

/// Reads data as a sequence of reply units and gives peer one rule per unit, in order: each answers
/// the next line the library sends (shape bit 4, where timing.repeats: and every line after it). A
/// unit is
///   [shape][length, 2 bytes little-endian][length bytes of reply]
/// and a length beyond the input takes what is left. Returns the first unit's reply.
inline std::string AddReplyUnits(sim::ScriptedPeer& peer, const std::uint8_t* data, std::size_t size,
                                 const UnitTiming& timing) {
    std::string first;
    std::size_t pos = 0;
    for (bool isFirst = true; pos + 3 <= size; isFirst = false) {
        const std::uint8_t shape = data[pos];
        const std::size_t length = std::min<std::size_t>(data[pos + 1] | (data[pos + 2] << 8), size - pos - 3);
        sim::ReplyRule rule;
        rule.match = sim::ReplyMatch::Substring;  // an empty pattern: every line
        rule.reply = Text(data + pos + 3, length);
        rule.delayMs = timing.delaysMs[shape & 3];
        rule.fragmentBytes = (shape & 4) ? timing.fragmentBytes : 0;
        rule.fragmentGapMs = (shape & 8) ? timing.longGapMs : timing.shortGapMs;
        rule.repeat = (timing.repeats && (shape & 0x10)) ? -1 : 1;
        if (isFirst) first = rule.reply;
        peer.AddRule(rule);
        pos += 3 + length;
    }
    return first;
}

/// One input of a reply-parser target: a peer that answers every line the library sends with the
/// input bytes, delayMs after the line ends, plugged into COM1, and a fresh command object of type
/// Link with the port open. The destructor closes the port, checks that nothing was left open, and
/// lets the command object and then the peer go.
template <class Link>
class AnsweringPeer {
public:
    AnsweringPeer(const std::uint8_t* data, std::size_t size, std::uint32_t delayMs = 1)
        : m_world(World::Get()), m_peer(FreshCore(m_world), "receiver") {
        m_peer.SetRecordBytes(false);  // nothing looks at them
        sim::ReplyRule rule;
        rule.match = sim::ReplyMatch::Substring;  // an empty pattern: every line
        rule.reply = Text(data, size);
        rule.delayMs = delayMs;
        m_peer.AddRule(rule);
        m_world.Connect(m_peer);
        CommSettings settings;
        m_port = m_link.InitPort(&settings, World::kPort);
        if (m_port == INVALID_HANDLE_VALUE) std::abort();  // a bench port always opens
    }
    ~AnsweringPeer() {
        m_link.ClosePort(m_port);
        m_world.EndInput();
    }
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    /// The command object, with the port open.
    Link& Cmd() { return m_link; }
    /// The open port.
    HANDLE Port() const { return m_port; }

private:
    static sim::BenchCore& FreshCore(World& world) {
        world.NewInput();
        return world.Core();
    }

    World& m_world;
    sim::ScriptedPeer m_peer;
    Link m_link;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

}  // namespace fuzzbench
