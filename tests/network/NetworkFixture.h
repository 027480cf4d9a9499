// The receiver-networking tests' world: a receiver of either language on controller port COM1 (a
// Vesk receiver with its networking firmware, or a Novatel receiver that knows none of these
// lines), the host's radio record for a modem on receiver port c at 38400, a host window that
// keeps the status texts, the library's dialogs and log captured, and clean process state around
// every test.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sim/RadioGsmUnit.h"
#include "tests/daisy/DaisyFixture.h"

namespace nettest {

using daisytest::CStringA;
using daisytest::CStringW;
using daisytest::CleanState;
using daisytest::StatusWindow;

/// The opening every receiver set-up of the Vesk tests starts with: stop messages, test, master port.
inline const std::vector<std::string> kVeskOpening = {"dm", "%TEST%", "%%print,/cur/term"};

/// The lines of all after the first len(prefix) when they start with prefix; otherwise all (so a
/// test shows the whole transcript when the opening differs).
inline std::vector<std::string> Without(const std::vector<std::string>& prefix, const std::vector<std::string>& all) {
    if (all.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), all.begin()))
        return {all.begin() + static_cast<long>(prefix.size()), all.end()};
    return all;
}

/// A reply delay and a fragmentation of the receiver's replies.
struct Pace {
    const char* name;
    std::uint32_t lateMs;
    std::size_t pieceBytes;
    std::uint32_t gapMs;
};
/// The paces every exchange is also tried at: prompt, 250 ms and 550 ms late, in odd pieces.
inline const Pace kPaces[] = {{"prompt", 2, 0, 0}, {"late250_pieces", 250, 3, 40}, {"late550_pieces", 550, 5, 120}};

class NetworkTest : public LinkFixture {
protected:
    CleanState state;
    StatusWindow status;
    CommSettings master;  // COM1, 115200 8N1
    RadioParameters radio;  // modem on port c at 38400

    /// Status texts posted so far.
    std::vector<std::string> Texts() {
        status.window.Pump();
        return status.texts;
    }
    /// The level-1 log lines.
    std::vector<std::string> Failures() const {
        std::vector<std::string> out;
        for (const auto& r : log.Records())
            if (r.level == 1 && !r.trace) out.push_back(r.text);
        return out;
    }
    /// The level-1 log lines of the networking classes (not those of the link's own exchanges).
    std::vector<std::string> NetworkFailures() const {
        std::vector<std::string> out;
        for (const auto& line : Failures())
            if (line.rfind("CSetup", 0) == 0) out.push_back(line);
        return out;
    }
    /// True when no log record or trace holds text.
    bool NotLogged(const std::string& text) const {
        for (const auto& r : log.Records())
            if (r.text.find(text) != std::string::npos) return false;
        return true;
    }
};

/// A Vesk receiver with port c at 38400.
class VeskNetwork : public NetworkTest {
protected:
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    VeskNetwork() { bench.ConnectController(1, rx.Port("a")); }

    sim::VeskFirmware& Firmware() { return rx.Firmware(); }
    /// Every line the receiver took on the controller's port.
    std::vector<std::string> Lines() { return rx.ReceivedLines("a"); }
    /// The lines after the receiver test and the master-port query (the test repeated when a late
    /// answer made it try again).
    std::vector<std::string> Commands() {
        const std::vector<std::string> all = Lines();
        const auto master = std::find(all.begin(), all.end(), kVeskOpening.back());
        return master == all.end() ? all : std::vector<std::string>(master + 1, all.end());
    }
    std::string Param(const std::string& path) { return rx.Parameter(path).value_or("?"); }
    void SetPace(const Pace& pace) {
        sim::Receiver::Knobs k = rx.GetKnobs();
        k.replyDelayUs = pace.lateMs * 1000;
        k.fragmentBytes = pace.pieceBytes;
        k.fragmentGapMs = pace.gapMs;
        rx.SetKnobs(k);
    }
    void Refuse(std::initializer_list<const char*> paths) {
        sim::VeskFirmware::Knobs k = Firmware().GetKnobs();
        for (const char* p : paths) k.refusedPaths.insert(p);
        Firmware().SetKnobs(k);
    }
};

/// A Novatel receiver: every line of the networking families is refused with "<ERROR:".
class NovatelNetwork : public NetworkTest {
protected:
    sim::NovatelReceiver& rx = bench.AddNovatelReceiver({"novatel", 115200, {}});
    NovatelNetwork() { bench.ConnectController(1, rx.Port("COM1")); }
    std::vector<std::string> Lines() { return rx.ReceivedLines("COM1"); }
};

}  // namespace nettest
