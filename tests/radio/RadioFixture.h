// The radio tests' world: the bench with, as a test asks, a receiver of either language on
// controller port COM1 and a radio cabled to one of its ports, or a radio straight on COM1; the
// library's dialogs, log and status texts captured; every wait the library makes recorded; a clean
// registry around every test.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/PeripheryTypes.h"
#include "platform/Clock.h"
#include "qivutils/DebugSettings.h"
#include "sim/RadioPeer.h"
#include "tests/daisy/DaisyFixture.h"

namespace radiotest {

using daisytest::CStringA;
using daisytest::CStringW;

/// The bench's clock, with every sleep of the library recorded (the reads' waits are not sleeps).
class SleepLog final : public qiv_platform::Clock {
public:
    /// Shorter sleeps are the break at a port's close, not a wait of the design.
    static constexpr std::uint64_t kShortestWaitUs = 10000;
    explicit SleepLog(qiv_platform::Clock& inner) : m_inner(inner) {}
    std::uint64_t NowUs() override { return m_inner.NowUs(); }
    void SleepUs(std::uint64_t us) override {
        m_sleeps.push_back(us);
        m_inner.SleepUs(us);
    }
    bool IsVirtual() const override { return m_inner.IsVirtual(); }
    /// The sleeps in ms, without the few milliseconds of break a port's close holds.
    std::vector<std::uint32_t> Ms() const {
        std::vector<std::uint32_t> ms;
        for (std::uint64_t us : m_sleeps)
            if (us >= kShortestWaitUs) ms.push_back(static_cast<std::uint32_t>(us / 1000));
        return ms;
    }
    void Clear() { m_sleeps.clear(); }

private:
    qiv_platform::Clock& m_inner;
    std::vector<std::uint64_t> m_sleeps;
};

/// True when run occurs in all as consecutive elements.
inline bool ContainsRun(const std::vector<std::uint32_t>& all, const std::vector<std::uint32_t>& run) {
    if (run.empty()) return true;
    for (std::size_t i = 0; i + run.size() <= all.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < run.size() && same; ++k) same = all[i + k] == run[k];
        if (same) return true;
    }
    return false;
}

inline const char* MasterPort(EReceiverLanguage language) { return language == eLanguageNovatel ? "COM1" : "a"; }
inline const char* RadioPort(EReceiverLanguage language) { return language == eLanguageNovatel ? "COM2" : "c"; }
inline int RadioPortCode(EReceiverLanguage language) {
    return language == eLanguageNovatel ? qiv_df::NovatelCOM2 : qiv_df::PortC;
}
/// What ends the pass-through: the chain's escape, which reaches the device before the receiver acts.
inline std::string ChainEscape(EReceiverLanguage language) {
    return language == eLanguageNovatel ? "@STOP@" : "%%#OFF#";
}
/// What the device received up to the escape that ended its chain (what followed, if anything, came
/// from the receiver after the chain).
inline std::string UpToEscape(const std::string& received, EReceiverLanguage language) {
    const std::size_t at = received.find(ChainEscape(language));
    return at == std::string::npos ? received + "<no escape>" : received.substr(0, at + ChainEscape(language).size());
}
inline const char* LanguageName(EReceiverLanguage language) {
    return language == eLanguageNovatel ? "Novatel" : "Vesk";
}

/// A radio's port at rate.
inline qiv_platform::LineConfig At(std::uint32_t rate) {
    qiv_platform::LineConfig c;
    c.baudRate = rate;
    return c;
}

/// The controller link: COM1 at 115200.
inline CommSettings Master() {
    CommSettings s;
    s.ComPort = 1;
    return s;
}

/// The radio's receiver port (or any port code) at rate.
inline CommSettings Slave(int code, std::uint32_t rate) {
    CommSettings s;
    s.ComPort = code;
    s.BaudRate = rate;
    return s;
}

/// A radio that answers late and in odd pieces.
inline sim::RadioPeer::Knobs Slow(std::uint32_t delayMs) {
    sim::RadioPeer::Knobs k;
    k.replyDelayMs = delayMs;
    k.fragmentBytes = 3;
    k.fragmentGapMs = 90;
    return k;
}

class RadioFixture : public LinkFixture {
protected:
    daisytest::CleanState state;
    SleepLog sleeps{bench.Clock()};
    qiv_platform::ScopedClock sleepClock{sleeps};
    daisytest::StatusWindow status;
    sim::Receiver* rx = nullptr;

    RadioFixture() { qiv_settings::ResetToDefaults(); }
    ~RadioFixture() override { qiv_settings::ResetToDefaults(); }

    /// A receiver of the language on COM1 (its ports at 115200), the controller on its first port.
    sim::Receiver& UseReceiver(EReceiverLanguage language) {
        if (language == eLanguageNovatel)
            rx = &bench.AddNovatelReceiver();
        else
            rx = &bench.AddVeskReceiver();
        bench.ConnectController(1, rx->Port(MasterPort(language)));
        return *rx;
    }
    /// Adds a radio of type R and cables it to the receiver's port.
    template <class R>
    R& CableRadio(const char* port, const typename R::Options& options) {
        R& radio = bench.AddDevice<R>(options);
        bench.ConnectPeers(rx->Port(port), radio.Port());
        return radio;
    }
    /// Adds a radio of type R on controller port COM1 itself.
    template <class R>
    R& DirectRadio(const typename R::Options& options) {
        R& radio = bench.AddDevice<R>(options);
        bench.ConnectController(1, radio.Port());
        return radio;
    }
    /// The command lines the receiver took on the controller's port.
    std::vector<std::string> ReceiverLines(EReceiverLanguage language) const {
        return rx ? rx->ReceivedLines(MasterPort(language)) : std::vector<std::string>{};
    }
    /// The status texts posted so far (the window pumped first).
    std::vector<std::string> StatusTexts() {
        status.window.Pump();
        return status.texts;
    }
    /// The message boxes that were not warnings, as "caption: text".
    std::vector<std::string> Messages() const {
        std::vector<std::string> shown;
        for (const auto& m : dialogs.Messages())
            if (m.caption != "Warning") shown.push_back(m.caption + ": " + m.text);
        return shown;
    }
    /// True when a log record at level holds text.
    bool Logged(int level, const std::string& text) const {
        for (const auto& r : log.Records())
            if (r.level == level && r.text.find(text) != std::string::npos) return true;
        return false;
    }
    /// The controller line (COM1) is closed again.
    bool PortClosed() const {
        auto line = bench.ControllerLine(1);
        return !line || !line->ControllerOpen();
    }
};

}  // namespace radiotest
