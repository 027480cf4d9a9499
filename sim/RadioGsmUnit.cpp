// The radio unit with a GSM module, and the plain GSM modem's options (see RadioGsmUnit.h).
#include "sim/RadioGsmUnit.h"

#include <cctype>

namespace sim {

namespace {

// The unit's wire texts.
constexpr char kEscape[] = "++++";
// Must stay equal to the length of kEscape; OnReceive counts pluses against it and does not
// compare the text.
constexpr int kEscapeLength = 4;
constexpr char kOk[] = "\r\nOK\r\n";
constexpr char kError[] = "\r\nERROR\r\n";
constexpr char kSwitchOn[] = "LINK RFSW 1";
constexpr char kSwitchOff[] = "LINK RFSW 0";
constexpr char kSwitchQuery[] = "LINK RFSW";
constexpr char kSave[] = "SAVE";
constexpr char kDataMode[] = "DATAMODE";
// Limits the line log and the radio data separately. At the limit new entries are dropped and the
// old ones stay.
constexpr std::size_t kMaxRecorded = 1 << 16;

// The plain modem's identification.
constexpr char kWavecomModel[] = "WAVECOM MODEM MULTIBAND 900E 1800";

// Trims blanks at both ends and raises the case, so " link rfsw 1 " matches kSwitchOn. Blanks
// inside stay: two spaces after LINK would not match.
std::string Normalised(const std::string& line) {
    std::size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    std::string out = line.substr(b, e - b);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

AtModemOptions PlainGsmModemOptions(std::uint32_t rate) {
    AtModemOptions options;
    options.name = "gsm-modem";
    options.config.baudRate = rate;
    options.model = kWavecomModel;
    options.manufacturer = "WAVECOM";
    return options;
}

RadioGsmUnit::RadioGsmUnit(BenchCore& core, const Options& options)
    : PeerPort(core, options.name, options.config),
      m_options(options),
      m_rssi(options.rssi),
      m_ber(options.ber),
      m_token(MakeLifeToken()) {}

RadioGsmUnit::~RadioGsmUnit() {
    // Replies still scheduled hold a pointer to this unit; giving up the token under the lock
    // keeps them from running after it is gone.
    BenchLock lock(Core().mutex);
    m_token.reset();
}

RadioGsmUnit::Knobs RadioGsmUnit::GetKnobs() const {
    BenchLock lock(Core().mutex);
    return m_knobs;
}

void RadioGsmUnit::SetKnobs(const Knobs& knobs) {
    BenchLock lock(Core().mutex);
    m_knobs = knobs;
}

RadioGsmUnit::Mode RadioGsmUnit::CurrentMode() const {
    BenchLock lock(Core().mutex);
    return m_mode;
}

bool RadioGsmUnit::RfSwitch() const {
    BenchLock lock(Core().mutex);
    return m_switch;
}

bool RadioGsmUnit::Saved() const {
    BenchLock lock(Core().mutex);
    return m_saved;
}

std::vector<RadioGsmUnit::ReceivedLine> RadioGsmUnit::Lines() const {
    BenchLock lock(Core().mutex);
    return m_received;
}

std::vector<std::string> RadioGsmUnit::ReceivedLines() const {
    BenchLock lock(Core().mutex);
    std::vector<std::string> texts;
    for (const auto& l : m_received) texts.push_back(l.text);
    return texts;
}

std::string RadioGsmUnit::RadioData() const {
    BenchLock lock(Core().mutex);
    return m_radioData;
}

void RadioGsmUnit::SetSignal(int rssi, int ber) {
    BenchLock lock(Core().mutex);
    // Only the live values change; m_options keeps the ones given at construction.
    m_rssi = rssi;
    m_ber = ber;
}

// Schedules a reply and does not send it at once. The fragment knobs are read here, so a later
// SetKnobs does not alter a reply already on its way.
void RadioGsmUnit::Answer(const std::string& text, std::uint64_t afterUs) {
    if (m_knobs.silent || text.empty()) return;
    // Widened before multiplying: in 32 bits, a delay above 4294967 ms would overflow once turned
    // into microseconds.
    const std::uint64_t at = SatAdd(afterUs, std::uint64_t(m_knobs.replyDelayMs) * 1000);
    const std::size_t fragment = m_knobs.fragmentBytes;
    const std::uint64_t gapUs = std::uint64_t(m_knobs.fragmentGapMs) * 1000;
    Schedule(Core(), at, m_token, [this, text, fragment, gapUs] {
        if (fragment == 0 || fragment >= text.size()) {
            Send(text);
            return;
        }
        std::uint64_t start = NowUs();
        // SendAt gives the time from which the gap to the next piece is counted. With
        // fragmentBytes 4, the six bytes of kOk go out as 4 and then 2.
        for (std::size_t pos = 0; pos < text.size(); pos += fragment)
            start = SatAdd(SendAt(std::string_view(text).substr(pos, fragment), start), gapUs);
    });
}

// Watches for the escape in every mode, then treats the byte as radio data or as part of a line.
// In radio mode a plus is only counted at first: for "a++b" the two pluses are stored when "b"
// arrives, just before it. In the other modes pluses also go into the line, as "AT+CSQ" needs.
void RadioGsmUnit::OnReceive(const Arrival& arrival) {
    if (arrival.garbled) {
        m_lines.Reset();
        m_plusRun = 0;
        return;
    }
    const char byte = static_cast<char>(arrival.byte);
    // "++++" reaches the unit's command mode whatever it is doing; the pluses of a run that does not
    // get to four are radio data after all.
    if (byte != '+' && m_plusRun > 0 && m_mode == Mode::Radio && m_radioData.size() < kMaxRecorded)
        m_radioData.append(static_cast<std::size_t>(m_plusRun), '+');
    // Must follow the test above, which still needs the length of the run that this byte ends.
    m_plusRun = byte == '+' ? m_plusRun + 1 : 0;
    if (m_plusRun == kEscapeLength) {
        m_plusRun = 0;
        m_mode = Mode::Command;
        // Outside radio mode the first three pluses are already in the line assembler; without the
        // reset they would stand before the next command. A fifth plus starts a new run.
        m_lines.Reset();
        if (m_received.size() < kMaxRecorded) m_received.push_back({kEscape, arrival.atUs, m_mode});
        Answer(kOk, arrival.atUs);
        return;
    }
    if (m_mode == Mode::Radio) {
        if (byte != '+' && m_radioData.size() < kMaxRecorded) m_radioData.push_back(byte);
        return;
    }
    std::string line;
    if (m_lines.Feed(arrival.byte, line)) OnLine(line, arrival.atUs);
}

void RadioGsmUnit::OnLine(const std::string& line, std::uint64_t atUs) {
    const std::string command = Normalised(line);
    if (command.empty()) return;
    // Logs the line as received, not the normalised form. Blank lines were dropped above and get
    // neither an entry nor a reply.
    if (m_received.size() < kMaxRecorded) m_received.push_back({line, atUs, m_mode});
    // On the GSM module the LINK and SAVE commands are not seen as such; only the escape leads
    // back to the unit.
    if (m_mode == Mode::Gsm) {
        Answer(GsmCommand(command), atUs);
        return;
    }
    if (command == kSwitchOn || command == kSwitchOff) {
        // A stuck switch still answers OK, so only the query shows that nothing moved. The switch
        // does not change the mode until DATAMODE.
        if (!m_knobs.switchStuck) m_switch = command == kSwitchOn;
        Answer(kOk, atUs);
    } else if (command == kSwitchQuery) {
        Answer(std::string("\r\n") + (m_switch ? "1" : "0") + "\r\n", atUs);
    } else if (command == kSave) {
        m_saved = true;
        Answer(kOk, atUs);
    } else if (command == kDataMode) {
        Answer(kOk, atUs);
        // The switch decides where the line goes: "LINK RFSW 1" then "DATAMODE" leads to the GSM
        // module, while a switch still at its initial 0 leads back to radio.
        m_mode = m_switch ? Mode::Gsm : Mode::Radio;
    } else {
        Answer(kError, atUs);
    }
}

std::string RadioGsmUnit::GsmCommand(const std::string& command) {
    // Characters before the first "AT" are skipped, so "XXAT+CSQ" is read as "+CSQ". Without "AT"
    // the result is empty, and Answer sends nothing for that.
    const std::size_t at = command.find("AT");
    if (at == std::string::npos) return {};
    const std::string body = command.substr(at + 2);
    // The echo settings and the reset are accepted but change nothing here.
    if (body.empty() || body == "E0" || body == "E1" || body == "Z") return kOk;
    if (body == "I") return "\r\n" + m_options.gsmModel + "\r\n" + kOk;
    // With the default signal the reply holds "+CSQ: 17,0" on a line of its own, followed by OK.
    if (body == "+CSQ") return "\r\n+CSQ: " + std::to_string(m_rssi) + "," + std::to_string(m_ber) + "\r\n" + kOk;
    return kError;
}

}  // namespace sim
