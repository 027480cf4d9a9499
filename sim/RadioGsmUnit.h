// A radio unit with a GSM module for the bench, as it hangs on a receiver port: out of the box it is
// a radio (what arrives is radio data, nothing is answered); "++++" at any time brings it to its
// command mode (one reply line); there "LINK RFSW 1" (or 0) sets its RF switch to the GSM module,
// "LINK RFSW" answers the switch ("1" or "0"), "SAVE" stores it and "DATAMODE" leaves command mode,
// putting the GSM module on the line when the switch says 1. The GSM module answers AT, ATI and
// AT+CSQ. Commands end with a carriage return or a line feed. Knobs make it slow, fragmenting,
// silent, or a unit whose switch never moves.
//
// Also the plain GSM modem some receivers carry on the same port: an AtModem whose identification
// holds "WAVECOM" (PlainGsmModemOptions).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/AtModem.h"
#include "sim/PeerPort.h"

namespace sim {

/// Power-up state of a RadioGsmUnit.
struct RadioGsmUnitOptions {
    std::string name = "unit";
    /// The unit's port settings.
    qiv_platform::LineConfig config = [] {
        qiv_platform::LineConfig c;
        c.baudRate = 38400;
        return c;
    }();
    /// What the GSM module's "ATI" answers.
    std::string gsmModel = "RADIO UNIT GSM MODULE 2.1";
    /// Signal quality of the GSM module's "AT+CSQ".
    int rssi = 17;
    int ber = 0;
};

/// An AtModem that answers "ATI" with a text holding "WAVECOM", its port at rate.
AtModemOptions PlainGsmModemOptions(std::uint32_t rate = 38400);

class RadioGsmUnit final : public Device, public PeerPort {
public:
    using Options = RadioGsmUnitOptions;

    enum class Mode { Radio, Command, Gsm };

    struct Knobs {
        /// Time from a command's line end (or the fourth "+") to the first byte of its reply.
        std::uint32_t replyDelayMs = 5;
        /// When non-zero, replies go out in pieces of this many bytes with fragmentGapMs between.
        std::size_t fragmentBytes = 0;
        std::uint32_t fragmentGapMs = 0;
        /// Answers nothing (commands still take effect).
        bool silent = false;
        /// The RF switch never moves: "LINK RFSW" always answers "0".
        bool switchStuck = false;
    };

    struct ReceivedLine {
        std::string text;
        std::uint64_t atUs;
        Mode mode;  ///< the mode the line arrived in
    };

    explicit RadioGsmUnit(BenchCore& core, const Options& options = {});
    ~RadioGsmUnit() override;
    std::string Name() const override { return m_options.name; }
    PeerPort& Port() { return *this; }

    Knobs GetKnobs() const;
    void SetKnobs(const Knobs& knobs);
    Mode CurrentMode() const;
    /// The RF switch: true on the GSM module.
    bool RfSwitch() const;
    /// True once "SAVE" stored the switch.
    bool Saved() const;
    /// Command lines received in command mode and on the GSM module, in order ("++++" included).
    std::vector<ReceivedLine> Lines() const;
    /// The texts of those lines.
    std::vector<std::string> ReceivedLines() const;
    /// Bytes taken as radio data.
    std::string RadioData() const;
    void SetSignal(int rssi, int ber);

protected:
    void OnReceive(const Arrival& arrival) override;

private:
    void OnLine(const std::string& line, std::uint64_t atUs);
    std::string GsmCommand(const std::string& line);
    void Answer(const std::string& text, std::uint64_t afterUs);

    Options m_options;
    Knobs m_knobs;
    Mode m_mode = Mode::Radio;
    bool m_switch = false;
    bool m_saved = false;
    int m_rssi;
    int m_ber;
    int m_plusRun = 0;
    LineAssembler m_lines{true};
    std::vector<ReceivedLine> m_received;
    std::string m_radioData;
    LifeToken m_token;
};

}  // namespace sim
