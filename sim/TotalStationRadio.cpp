// The simulated total-station radio: its two registers and restart.
#include "sim/TotalStationRadio.h"

#include <cstdio>
#include <utility>

namespace sim {
namespace {

const char kAck[] = "P0\r\n";
const char kNak[] = "P1\r\n";
const char kReadChannel[] = "@REG02";
const char kReadGroup[] = "@REG06";
const char kWriteChannel[] = "@REG02:";
const char kWriteGroup[] = "@REG06:";
const char kReset[] = "@RST";
constexpr std::uint8_t kMaxChannel = 20;
constexpr std::uint8_t kMaxGroup = 10;
constexpr std::size_t kMaxLine = 256;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value is padded to two upper-case digits, so 10 comes out as "0AH", and the line end is
// already part of the text, as it is in kAck and kNak.
std::string Register(std::uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02XH\r\n", static_cast<unsigned>(value));
    return text;
}

// "<hh>H": two hexadecimal digits and H.
bool ParseWrite(const std::string& text, std::uint8_t& value) {
    // The size is tested first, so the three characters can then be indexed. "14H" gives 1 * 16 +
    // 4 = 20; small letters are taken as well.
    if (text.size() != 3 || (text[2] != 'H' && text[2] != 'h') || Hex(text[0]) < 0 || Hex(text[1]) < 0) return false;
    value = static_cast<std::uint8_t>(Hex(text[0]) * 16 + Hex(text[1]));
    return true;
}

}  // namespace

TotalStationRadio::TotalStationRadio(BenchCore& core, const Options& options)
    : RadioPeer(core, options.name, options.config),
      m_options(options),
      m_channel(options.channel),
      m_group(options.group) {}

std::uint8_t TotalStationRadio::Channel() const {
    BenchLock lock(Core().mutex);
    return m_channel;
}

std::uint8_t TotalStationRadio::Group() const {
    BenchLock lock(Core().mutex);
    return m_group;
}

int TotalStationRadio::Resets() const {
    BenchLock lock(Core().mutex);
    return m_resets;
}

void TotalStationRadio::SetResetReply(const std::string& reply) {
    BenchLock lock(Core().mutex);
    m_options.resetReply = reply;
}

// Stores both values as given, without the limits Execute puts on a write that comes over the
// line.
void TotalStationRadio::SetRegisters(std::uint8_t channel, std::uint8_t group) {
    BenchLock lock(Core().mutex);
    m_channel = channel;
    m_group = group;
}

void TotalStationRadio::OnReceive(const Arrival& arrival) {
    RecordByte(arrival);
    const char c = static_cast<char>(arrival.byte);
    // The line feed of a CR LF pair is dropped here, while one that comes without a CR still ends
    // a line below.
    if (c == '\n' && m_afterCr) {
        m_afterCr = false;
        return;
    }
    m_afterCr = c == '\r';
    if (c == '\r' || c == '\n') {
        // The buffer is emptied before the line is carried out, so the next byte starts a new
        // line. An empty line is not answered.
        const std::string line = std::exchange(m_line, std::string());
        if (!line.empty()) Answer(line, Execute(line), arrival.atUs);
        return;
    }
    // Bytes past the limit are dropped but the line is not: its first 256 characters are still
    // judged at the line end, and as no command is that long the answer is "P1".
    if (m_line.size() < kMaxLine) m_line.push_back(c);
}

std::string TotalStationRadio::Execute(const std::string& line) {
    if (line == kReadChannel) return Register(m_channel);
    if (line == kReadGroup) return Register(m_group);
    std::uint8_t value = 0;
    if (line.rfind(kWriteChannel, 0) == 0) {
        // sizeof counts the closing zero, so the 1 is taken off to skip just the 7 characters of
        // "@REG02:". A refused value leaves the register as it was.
        if (!ParseWrite(line.substr(sizeof kWriteChannel - 1), value) || value > kMaxChannel) return kNak;
        m_channel = value;
        return kAck;
    }
    if (line.rfind(kWriteGroup, 0) == 0) {
        if (!ParseWrite(line.substr(sizeof kWriteGroup - 1), value) || value > kMaxGroup) return kNak;
        m_group = value;
        return kAck;
    }
    if (line == kReset) {
        // A restart is only counted; channel and group keep their values.
        ++m_resets;
        return m_options.resetReply.empty() ? std::string() : m_options.resetReply + "\r\n";
    }
    return kNak;
}

}  // namespace sim
