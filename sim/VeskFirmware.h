// The networking branches of a simulated Vesk receiver's parameter tree: its modems (/par/modem/x,
// with the state word a modem walks through as it registers and dials), its NTRIP client
// (/par/ntrip), its PPP sessions over GPRS, CDMA and dial-up (/par/ppp), its mobile-internet service
// as TCP client, direct-IP base or rover (/par/mobile), the identifiers of its NMEA UID message
// (/par/nmea) and its internal radio modem (/par/dev/modem/a). The receiver hands every set and
// print of these paths to this object; values are kept as sent (surrounding quotes taken off, so a
// quoted and an unquoted value are the same) and print answers them, so tests read the receiver's
// state. Knobs make it a receiver without one of these families, one that refuses to start its
// NTRIP client or mobile service, or one whose modem never gets to "off" or reports an error.
//
// The NTRIP client also fetches the caster's source table: "print,/par/ntrip/caster/table" is
// answered at once (an empty value, "RE002%%" to the empty identifier), then the receiver asks the
// configured caster address and port for its table (through the bench's network, so loopback
// only) and sends what the caster answers out of the port the print came from, in reply groups:
// "RE", three hex digits (the length of what follows in the group), "%%", a line feed, and up to
// tableGroupBytes bytes of the caster's answer. A caster it cannot reach gives one such group
// holding "{22,Unable to connect}". And it sends NMEA: "out,/dev/ser/x,/msg/nmea/GGA" one GGA
// sentence out of port x, "em,/dev/ser/x,/msg/nmea/GGA:N" one every N seconds until "dm".
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/BenchCore.h"
#include "sim/BenchNetwork.h"

namespace sim {

class VeskFirmware {
public:
    /// Ways to make the firmware misbehave. The defaults describe a receiver with every family.
    struct Knobs {
        /// No NTRIP client: every /par/ntrip path is unknown ("ER").
        bool noNtrip = false;
        /// No PPP sessions: every /par/ppp path is unknown.
        bool noPpp = false;
        /// No internal radio modem: every /par/dev/modem path is unknown.
        bool noInternalModem = false;
        /// "ntrip/mode,on" is refused ("ER"); the client stays off.
        bool refuseNtripOn = false;
        /// "mobile/mode,on" is refused; the service stays off.
        bool refuseMobileOn = false;
        /// Polls of the state word that answer "discon" after a connected modem is switched off,
        /// before it answers "off"; negative: it never gets to "off".
        int disconPolls = 1;
        /// Every modem's state word is "err", and its err parameter holds errorText.
        bool modemError = false;
        std::string errorText = "SIM card not ready";
        /// Sets of these paths are refused ("ER"), whatever the value.
        std::set<std::string> refusedPaths;
        /// Most bytes of the caster's answer in one reply group of the table (at most 4092).
        std::size_t tableGroupBytes = 1024;
    };
    /// Sends text out of a receiver port ("c") now, as the receiver's own output.
    using Sender = std::function<void(const std::string& port, const std::string& text)>;
    /// The GGA sentence the receiver sends.
    static const char* const kGga;

    /// How a set or print went.
    enum class Status { Ok, UnknownPath, BadValue };
    struct Result {
        Result() = default;
        Result(Status s, std::string v = {}) : status(s), value(std::move(v)) {}
        Status status = Status::Ok;
        std::string value;  ///< what print answers
        /// To run once the receiver's reply is out (the table fetch follows its "RE002%%").
        std::function<void()> afterReply;
    };

    /// The tree in its power-up state: NTRIP client, mobile service and modems off. core's lock
    /// guards it; the receiver calls in with it held, the accessors take it themselves.
    explicit VeskFirmware(BenchCore& core);

    /// True when path (a full /par path) belongs to one of these branches.
    static bool Owns(std::string_view path);
    /// A set arriving at the receiver.
    Result Set(const std::string& path, std::string value);
    /// A print arriving at the receiver on port fromPort; a modem's state word moves on by one step
    /// per print; the caster's table is fetched and sent out of fromPort.
    Result Print(const std::string& path, const std::string& fromPort = "a");
    /// Messages switched on ("em,/dev/ser/x,WHAT") or off ("dm,/dev/ser/x") on receiver port port.
    void NoteMessages(const std::string& port, bool on, const std::string& what);
    /// "out,/dev/ser/<port>,WHAT": one message out of port now. False for a message it has not.
    bool Output(const std::string& port, const std::string& what);
    /// Where the receiver's own output goes (the receiver sets it).
    void SetOutput(Sender output);

    // ---- for tests (each takes the bench lock) -------------------------------------------------
    /// The stored value of a path, as print would give it without moving a state word on; nothing
    /// for a path of no branch.
    std::optional<std::string> Parameter(std::string_view path) const;
    /// The messages switched on for a receiver port ("/msg/nmea/GGA:5"), in the order first named.
    std::vector<std::string> Messages(const std::string& port) const;
    /// Puts a modem straight into a state word ("connect"), its walk forgotten.
    void SetModemState(const std::string& port, const std::string& word);
    /// Table fetches started so far, and the caster requests they sent.
    std::size_t TableFetches() const;
    /// GGA sentences sent out of a port so far.
    std::size_t GgaSent(const std::string& port) const;
    Knobs GetKnobs() const;
    void SetKnobs(const Knobs& knobs);

private:
    enum class Kind { OnOff, Number, Rate, Text, Word, SerialPath, DataPath, ModemMode, StateWord, ErrorText };
    struct Param {
        std::string value;
        Kind kind;
        std::set<std::string> words;  // Kind::Word: the values taken
    };
    struct Modem {
        std::string word = "off";
        std::deque<std::string> walk;  // the words the next polls answer, in order
        bool stuck = false;            // "discon" for ever
    };

    bool FamilyMissing(std::string_view path) const;
    void ChangeModemMode(const std::string& port, const std::string& mode);
    Modem& ModemOf(const std::string& port);
    void FetchTable(const std::string& port);
    void SendGroups(const std::string& port, std::string_view bytes);
    void SendGga(const std::string& port);
    void ScheduleGga(const std::string& port, std::uint64_t periodUs, std::uint64_t generation);

    BenchCore& m_core;
    Knobs m_knobs;
    std::map<std::string, Param, std::less<>> m_params;
    std::map<std::string, Modem> m_modems;
    std::map<std::string, std::vector<std::string>> m_messages;
    Sender m_output;
    std::shared_ptr<BenchNetwork> m_network;
    std::unique_ptr<NetConnection> m_tableConnection;
    std::size_t m_tableFetches = 0;
    std::map<std::string, std::size_t> m_ggaSent;
    std::map<std::string, std::uint64_t> m_ggaGeneration;  // per port; a new em or a dm ends the old
    LifeToken m_token = MakeLifeToken();
};

}  // namespace sim
