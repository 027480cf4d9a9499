// A simulated receiver of the maker's own command language: ports "a" to "d", a parameter tree
// (port rates, input modes, echo destinations, power outputs; the networking branches of modems,
// NTRIP, PPP, mobile service and internal modem live in VeskFirmware), replies in the language's
// "RE"/"ER" frames, pass-through between ports in "echo" input mode ended by the port's eoff text,
// and periodic messages stopped by "dm".
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Receiver.h"
#include "sim/VeskSessions.h"
#include "sim/VeskFirmware.h"

namespace sim {

/// Power-up configuration of a VeskReceiver.
struct VeskReceiverOptions {
    /// Device name (ports appear as "<name>/a" in traces).
    std::string name = "vesk";
    /// Rate of every port at power-up.
    std::uint32_t rate = 115200;
    /// Per-port rates at power-up, by letter ("c" -> 38400), overriding rate.
    std::map<std::string, std::uint32_t> portRates;
    /// Number of switchable power outputs (entries of /par/pwr/switch).
    int powerOutputs = 3;
};

class VeskReceiver final : public Receiver {
public:
    using Options = VeskReceiverOptions;

    /// A receiver in its power-up state: every port in "cmd" mode at its rate, echo "/dev/null",
    /// outputs off, NTRIP and modems off.
    explicit VeskReceiver(BenchCore& core, const Options& options = {});

    /// The value of a parameter path as "print" would give it ("/par/dev/ser/c/rate" -> "115200"),
    /// or nothing for a path the receiver does not have.
    std::optional<std::string> Parameter(std::string_view path) const;
    /// Sets a parameter as a "set" command arriving on port fromPort would (cur/term paths and the
    /// "/cur/term" echo destination mean that port). Port settings change at once. False for an
    /// unknown path or a value the receiver refuses.
    bool SetParameter(std::string_view path, std::string_view value, std::string_view fromPort = "a");
    /// Bytes a port has taken as data (input modes other than "cmd" and "echo").
    std::uint64_t DataBytes(std::string_view port) const;
    /// The session branch (/par/sess) and its knobs; checksummed lines are checked there too.
    VeskSessions& Sessions() { return m_sessions; }
    /// The networking branches of the tree (modems, NTRIP, PPP, mobile, NMEA ids, internal modem),
    /// with their own knobs.
    VeskFirmware& Firmware() { return *m_firmware; }

protected:
    bool InCommandMode(const RxPort& port) const override;
    void OnCommand(RxPort& port, const std::string& line, std::uint64_t atUs) override;
    void OnData(RxPort& port, const Arrival& arrival) override;

private:
    enum class Kind { Rate, InputMode, Echo, OnOff, Text, Switch };
    struct Param {
        std::string value;
        Kind kind;
    };
    enum class Status { Ok, UnknownCommand, UnknownPath, BadValue, Syntax };
    struct Outcome {
        Status status = Status::Ok;
        std::string value;           // print result
        bool isPrint = false;
        std::uint32_t rerateTo = 0;  // the current port's new rate, applied after the reply
        std::function<void()> afterReply;  // the firmware's work that follows the reply
    };

    Outcome Execute(RxPort& port, const std::string& command);
    Status Set(RxPort& current, const std::string& path, std::string value, std::uint32_t& rerateCurrent);
    static Status FromFirmware(VeskFirmware::Status status);
    std::string Normalize(const std::string& path, const RxPort& current) const;
    /// The port settings looked at for every byte a port receives.
    enum class PortSetting { InputMode, Echo, Eoff, Count };
    Param& Setting(const RxPort& port, PortSetting setting) const;
    RxPort* PortFromDevicePath(std::string_view path, RxPort& current);
    void ApplyRate(RxPort& port, std::uint32_t rate);

    int m_powerOutputs;
    std::map<std::string, Param, std::less<>> m_params;
    // Per port, in the order of Ports(), its entries of m_params for each PortSetting: found once,
    // since map entries stay where they are.
    std::vector<std::array<Param*, static_cast<std::size_t>(PortSetting::Count)>> m_portSettings;
    std::map<std::string, std::string> m_eoffWindow;  // per port: the last bytes passed through
    std::map<std::string, std::uint64_t> m_dataBytes;
    VeskSessions m_sessions{m_core};
    std::unique_ptr<VeskFirmware> m_firmware;
};

}  // namespace sim
