// The simulated Satel radio: its command stream, channel table, menu and channel list.
#include "sim/SatelRadio.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

const char kOk[] = "OK\r\n";
const char kError[] = "ERROR\r\n";
const char kEsc = '\x1B';
/// Commands that end by their length, not by a carriage return.
const char kStoreChannel[] = "SLS0S";
const char kWake[] = "SL+++";
// These texts are arrays, so sizeof counts the ending zero. Here it gives 5, which is also the
// length of the whole command: four fixed characters and the code.
const char kSelectChannel[] = "SLC0";  // followed by the channel code
const char kSetFrequency[] = "SL&F=";
const char kTakeFrequency[] = "SL**>";
const char kQueryFrequency[] = "SL&F?";
const char kQueryVersion[] = "SL%V?";
const char kMenuMode[] = "SL%P=1";
const char kQueryCount[] = "SL!C?";
const char kQueryEntry[] = "SL!F?";
/// Longest command kept while waiting for its end; longer input is dropped.
constexpr std::size_t kMaxCommand = 256;
/// A partial command followed by this much silence is forgotten (the radio's command buffer
/// times out, so the tail of someone else's text never sticks to the next command).
constexpr std::uint64_t kCommandIdleUs = 100000;

// The sixteen presets, as the radio's channel plan has them: 469.775 MHz down in 25 kHz steps.
constexpr double kFirstPresetMHz = 469.775;
constexpr double kPresetStepMHz = 0.025;

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Mhz(double mhz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f\r\n", mhz);
    return text;
}

// A whole decimal number, nothing else but trailing blanks.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, and what is left may only be blanks:
    // "450.1 " passes, "450.1x" does not.
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    while (*end == ' ') ++end;
    return *end == 0;
}

}  // namespace

double SatelRadio::PresetFrequency(char code) {
    int index = -1;
    if (code >= '0' && code <= '9') index = code - '0';
    if (code >= 'A' && code <= 'F') index = code - 'A' + 10;
    if (index < 0) return 0.0;
    // Rounded to the kHz, as the channel plan lists them.
    return static_cast<double>(static_cast<long>((kFirstPresetMHz - kPresetStepMHz * index) * 1000.0 + 0.5)) / 1000.0;
}

SatelRadio::SatelRadio(BenchCore& core, const Options& options)
    : RadioPeer(core, options.name, options.config),
      m_options(options),
      m_frequency(PresetFrequency('0')),
      m_correction(options.errorCorrection),
      m_check(options.errorCheck) {
    // Only an empty list from the options is filled with the presets, in code order, so entry 10
    // is the preset 'A'.
    if (m_options.channelList.empty()) {
        for (char c : std::string("0123456789ABCDEF")) m_options.channelList.push_back(PresetFrequency(c));
    }
}

double SatelRadio::Frequency() const {
    BenchLock lock(Core().mutex);
    return m_frequency;
}

char SatelRadio::Channel() const {
    BenchLock lock(Core().mutex);
    return m_channel;
}

bool SatelRadio::ChannelStored() const {
    BenchLock lock(Core().mutex);
    return m_stored;
}

bool SatelRadio::ErrorCorrection() const {
    BenchLock lock(Core().mutex);
    return m_correction;
}

bool SatelRadio::ErrorCheck() const {
    BenchLock lock(Core().mutex);
    return m_check;
}

int SatelRadio::MenuLevel() const {
    BenchLock lock(Core().mutex);
    return m_menu;
}

void SatelRadio::SetVersion(const std::string& version) {
    BenchLock lock(Core().mutex);
    m_options.version = version;
}

void SatelRadio::SetReadBackOffset(double mhz) {
    BenchLock lock(Core().mutex);
    m_options.readBackOffsetMHz = mhz;
}

void SatelRadio::SetMenuRefusal(const std::string& text) {
    BenchLock lock(Core().mutex);
    m_options.menuRefusal = text;
}

// Changes the live switches, the same ones the menu toggles; the values in m_options are read only
// at construction.
void SatelRadio::SetFcs(bool correction, bool check) {
    BenchLock lock(Core().mutex);
    m_correction = correction;
    m_check = check;
}

// An empty list is not replaced by the presets here: the count query then answers 0 and each entry
// query gets ERROR.
void SatelRadio::SetChannelList(const std::vector<double>& list) {
    BenchLock lock(Core().mutex);
    m_options.channelList = list;
}

void SatelRadio::OnReceive(const Arrival& arrival) {
    RecordByte(arrival);
    // Must run before m_lastByteUs is updated, since it measures the gap in front of this byte. A
    // gap of exactly 100 ms still continues the command. The buffer serves both modes, so a
    // half-typed menu line is forgotten in the same way.
    if (!m_buffer.empty() && arrival.atUs - m_lastByteUs > kCommandIdleUs) m_buffer.clear();
    m_lastByteUs = arrival.atUs;
    const char c = static_cast<char>(arrival.byte);
    if (m_menu == 0) {
        OnStandardByte(c, arrival.atUs);
        return;
    }
    // Menu keys are lines ended by CR; a line feed after it is nothing.
    if (c == '\n') return;
    if (c != '\r') {
        // Menu lines that are too long lose only their tail, while OnStandardByte drops the whole
        // buffer.
        if (m_buffer.size() < kMaxCommand) m_buffer.push_back(c);
        return;
    }
    const std::string line = m_buffer;
    m_buffer.clear();
    OnMenuLine(line, arrival.atUs);
}

void SatelRadio::OnStandardByte(char c, std::uint64_t atUs) {
    // Line ends and menu keys between commands are nothing to the radio.
    if (m_buffer.empty() && (c == '\r' || c == '\n' || c == kEsc)) return;
    m_buffer.push_back(c);
    // These commands run on their last character: "SLC05" is complete at the '5'. The code may be
    // any character, so "SLC0" followed by CR also ends here, with the CR as its code, and gets
    // ERROR.
    const bool byLength = m_buffer == kStoreChannel || m_buffer == kWake ||
                          (m_buffer.size() == sizeof kSelectChannel && StartsWith(m_buffer, kSelectChannel));
    std::string command;
    if (byLength) {
        command = m_buffer;
    } else if (c == '\r') {
        command = m_buffer.substr(0, m_buffer.size() - 1);
    } else {
        // Drops everything gathered so far; the bytes that follow are collected as a new command.
        if (m_buffer.size() > kMaxCommand) m_buffer.clear();
        return;
    }
    m_buffer.clear();
    Answer(command, Execute(command), atUs);
}

std::string SatelRadio::Execute(const std::string& command) {
    if (command.size() == sizeof kSelectChannel && StartsWith(command, kSelectChannel)) {
        const char code = command.back();
        const double mhz = PresetFrequency(code);
        // PresetFrequency returns exactly 0.0 for an unknown code, so the comparison is exact. The
        // channel and frequency in use stay as they were.
        if (mhz == 0.0) return kError;
        m_channel = code;
        m_frequency = mhz;
        return kOk;
    }
    if (command == kStoreChannel) {
        m_stored = true;
        return kOk;
    }
    // Both are only acknowledged: a frequency set with "SL&F=" is already in use by the time it is
    // taken.
    if (command == kWake || command == kTakeFrequency) return kOk;
    if (StartsWith(command, kSetFrequency)) {
        double mhz = 0.0;
        // sizeof less one skips the prefix without its ending zero, so the number starts at index
        // 5. Both band edges are accepted, and a refused value changes nothing.
        if (!ParseNumber(command.substr(sizeof kSetFrequency - 1), mhz) || mhz < m_options.bandLowMHz ||
            mhz > m_options.bandHighMHz)
            return kError;
        m_frequency = mhz;
        // A frequency set directly belongs to no preset, even when it equals one.
        m_channel = '\0';
        return kOk;
    }
    // The offset goes only into the reply; Frequency() still reports the true value.
    if (command == kQueryFrequency) return Mhz(m_frequency + m_options.readBackOffsetMHz);
    if (command == kQueryVersion) return m_options.version + "\r\n";
    if (command == kMenuMode) {
        if (!m_options.menuRefusal.empty()) return m_options.menuRefusal + "\r\n";
        m_menu = 1;
        return MenuListing();
    }
    if (command == kQueryCount) return std::to_string(m_options.channelList.size()) + "\r\n";
    if (StartsWith(command, kQueryEntry)) {
        double n = 0;
        const std::string index = command.substr(sizeof kQueryEntry - 1);
        // ParseNumber alone would accept "1.5" or "-1", so the index must also be all digits.
        // Entries count from 0: with sixteen of them 15 is the last. The bound is checked as a
        // double, before the conversion to an index, so a huge number cannot overflow it.
        if (!ParseNumber(index, n) || index.find_first_not_of("0123456789") != std::string::npos ||
            n >= static_cast<double>(m_options.channelList.size()))
            return kError;
        return Mhz(m_options.channelList[static_cast<std::size_t>(n)]);
    }
    return kError;
}

// Reached only with the menu open, so m_menu is 1 or 2 on entry and the decrement cannot go below
// 0. Leaving level 2 lists the menu again; leaving level 1 gives an empty reply, and the next byte
// is read as a standard command.
void SatelRadio::OnMenuLine(const std::string& line, std::uint64_t atUs) {
    std::string reply;
    if (line == std::string(1, kEsc)) {
        --m_menu;
        if (m_menu == 1) reply = MenuListing();
    } else if (m_menu == 1) {
        if (line == "7") {
            m_menu = 2;
            reply = FcsListing();
        } else {
            // Any other key, an empty line included, just lists the menu again.
            reply = MenuListing();
        }
    } else {
        // A toggle takes effect at once and the listing below already shows it; another key only
        // repeats the listing.
        if (line == "1") m_correction = !m_correction;
        if (line == "2") m_check = !m_check;
        reply = FcsListing();
    }
    Answer(line, reply, atUs);
}

std::string SatelRadio::MenuListing() const {
    // The literals are wrapped in a std::string first because + cannot join two plain character
    // arrays.
    return std::string(
               "\r\nSATEL RADIO MODEM SETUP\r\n"
               "1 Radio frequency\r\n"
               "2 Radio settings\r\n"
               "3 Addressing\r\n"
               "4 Serial port\r\n"
               "5 Handshaking\r\n"
               "6 Test modes\r\n"
               "7 Additional setup\r\n"
               "    Error correction ") +
           (m_correction ? "ON" : "OFF") + "\r\n    Error check " + (m_check ? "ON" : "OFF") + "\r\nESC Exit\r\n>";
}

std::string SatelRadio::FcsListing() const {
    return std::string("\r\nADDITIONAL SETUP\r\n1 Error correction ") + (m_correction ? "ON" : "OFF") +
           "\r\n2 Error check " + (m_check ? "ON" : "OFF") + "\r\nESC Back\r\n>";
}

}  // namespace sim
