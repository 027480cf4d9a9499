// The networking branches of a simulated Vesk receiver's parameter tree: its modems (/par/modem/x,
// with the state word a modem walks through as it registers and dials), its NTRIP client
// (/par/ntrip), its PPP sessions over GPRS, CDMA and dial-up (/par/ppp), its mobile-internet service
// as TCP client, direct-IP base or rover (/par/mobile), the identifiers of its NMEA UID message
// (/par/nmea) and its internal radio modem (/par/dev/modem/a). The receiver hands every set and
// print of these paths to this object; values are kept as sent (surrounding quotes taken off, so a
// quoted and an unquoted value are the same) and print answers them, so tests read the receiver's
// state. Knobs make it a receiver without one of these families, one that refuses to start its
// NTRIP client or mobile service, or one whose modem never gets to "off" or reports an error.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/BenchCore.h"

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
    };

    /// How a set or print went.
    enum class Status { Ok, UnknownPath, BadValue };
    struct Result {
        Status status = Status::Ok;
        std::string value;  ///< what print answers
    };

    /// The tree in its power-up state: NTRIP client, mobile service and modems off. core's lock
    /// guards it; the receiver calls in with it held, the accessors take it themselves.
    explicit VeskFirmware(BenchCore& core);

    /// True when path (a full /par path) belongs to one of these branches.
    static bool Owns(std::string_view path);
    /// A set arriving at the receiver.
    Result Set(const std::string& path, std::string value);
    /// A print arriving at the receiver; a modem's state word moves on by one step per print.
    Result Print(const std::string& path);
    /// Messages switched on ("em,/dev/ser/x,WHAT") or off ("dm,/dev/ser/x") on receiver port port.
    void NoteMessages(const std::string& port, bool on, const std::string& what);

    // ---- for tests (each takes the bench lock) -------------------------------------------------
    /// The stored value of a path, as print would give it without moving a state word on; nothing
    /// for a path of no branch.
    std::optional<std::string> Parameter(std::string_view path) const;
    /// The messages switched on for a receiver port ("/msg/nmea/GGA:5"), in the order first named.
    std::vector<std::string> Messages(const std::string& port) const;
    /// Puts a modem straight into a state word ("connect"), its walk forgotten.
    void SetModemState(const std::string& port, const std::string& word);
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

    BenchCore& m_core;
    Knobs m_knobs;
    std::map<std::string, Param, std::less<>> m_params;
    std::map<std::string, Modem> m_modems;
    std::map<std::string, std::vector<std::string>> m_messages;
};

}  // namespace sim
