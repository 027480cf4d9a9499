// The simulated internal spread-spectrum modem: escape, command lines, parameter tables.
#include "sim/SpreadSpectrumModem.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace sim {
namespace {

const char kOk[] = "OK\r\n";
const char kErrorInCommand[] = "Error in Command\r\n";
const char kErrorInArgument[] = "Error in Argument\r\n";
constexpr std::uint64_t kGuardUs = 1000000;
constexpr std::size_t kMaxLine = 256;

// For a parameter with named values the number is an index into the names, so max must be the last
// index: LINKRATE has five names and runs from 0 to 4.
struct Parameter {
    int number;
    const char* name;
    std::vector<const char*> values;  // empty: a number from min to max
    int min, max;
};

const std::vector<Parameter>& Parameters() {
    static const std::vector<Parameter> table = {
        {101, "POWER", {"1 W", "250 mW"}, 0, 1},
        {102, "LINKRATE", {"9600", "12000", "17000", "24000", "51000"}, 0, 4},
        {103, "MODE", {"OFF", "Receiver", "Transmitter"}, 0, 2},
        {104, "CHANNEL", {}, 0, 63},
        {105, "NETWORK", {}, 0, 9999},
    };
    return table;
}

const Parameter* Find(int number) {
    for (const Parameter& p : Parameters())
        if (p.number == number) return &p;
    return nullptr;
}

// Digits only, at least one, with an optional minus in front.
bool ParseInt(const std::string& text, int& value) {
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a lone minus. Nine characters at most keep the value within an
    // int, the largest being 999999999.
    if (i >= text.size() || text.size() > 9) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

}  // namespace

SpreadSpectrumModem::SpreadSpectrumModem(BenchCore& core, const Options& options)
    : RadioPeer(core, options.name, options.config), m_options(options) {}

bool SpreadSpectrumModem::InCommandMode() const {
    BenchLock lock(Core().mutex);
    return m_commandMode;
}

int SpreadSpectrumModem::Value(int parameter) const {
    BenchLock lock(Core().mutex);
    auto it = m_options.values.find(parameter);
    return it == m_options.values.end() ? -1 : it->second;
}

std::uint64_t SpreadSpectrumModem::DataBytes() const {
    BenchLock lock(Core().mutex);
    return m_dataBytes;
}

void SpreadSpectrumModem::RequireRtsCts(const PeerPort* hostPort) {
    BenchLock lock(Core().mutex);
    // The pointer is kept and followed whenever Hears is asked, so the port must live as long as
    // it is set here; null lifts the requirement.
    m_rtsCtsPort = hostPort;
}

// Decides only whether replies are sent. Bytes are still taken in and commands still carried out
// while the host port runs without RTS/CTS flow control.
bool SpreadSpectrumModem::Hears() const { return m_rtsCtsPort == nullptr || m_rtsCtsPort->Config().rtsCtsFlow; }

void SpreadSpectrumModem::OnReceive(const Arrival& arrival) {
    RecordByte(arrival);
    // The first byte ever received counts as having a full second of silence before it, so an
    // escape can open the session.
    const std::uint64_t gap = m_anyByte ? arrival.atUs - m_lastByteUs : kGuardUs;
    m_lastByteUs = arrival.atUs;
    m_anyByte = true;

    // "+++" framed by a second of silence on each side is the escape, in either mode.
    if (arrival.byte == '+') {
        // The silence that matters is the one before the first plus, so it is kept until the third
        // arrives. A "+++" sent 0.2 s after other data has 200000 here and is no escape.
        if (m_plus == 0) m_plusStartGapUs = gap;
        if (++m_plus == 3) {
            m_plus = 0;
        }
        // After a plus the count is 0 only when it was the third one, which has just reset it.
        if (m_plus == 0 && m_plusStartGapUs >= kGuardUs) {
            const std::uint64_t at = arrival.atUs;
            At(at + kGuardUs, [this, at] {
                // Any later byte breaks the silence after the pluses and cancels the escape.
                if (m_lastByteUs != at) return;
                m_commandMode = true;
                // In command mode the pluses were also gathered in m_line, and they must not stay
                // in front of the next command.
                m_line.clear();
                // An "ATO" ended by CR leaves this flag set; kept, it could swallow a line feed of
                // the new session.
                m_afterCr = false;
                if (Hears()) Answer("+++", kOk, NowUs());
            });
        }
    } else {
        m_plus = 0;
    }

    // The pluses of an escape sent in data mode are counted as data too.
    if (!m_commandMode) {
        ++m_dataBytes;
        return;
    }
    const char c = static_cast<char>(arrival.byte);
    // Returns before m_afterCr is touched, so zeros between a CR and its LF do not split the pair.
    if (c == 0) return;  // the zero fill of a command block
    if (c == '\n' && m_afterCr) {
        m_afterCr = false;
        return;
    }
    m_afterCr = c == '\r';
    if (c == '\r' || c == '\n') {
        // Emptied before the line is run, so the next byte starts a new one. Blank lines get no
        // answer.
        const std::string line = std::exchange(m_line, std::string());
        if (!line.empty()) OnLine(line, arrival.atUs);
        return;
    }
    if (m_line.size() < kMaxLine) m_line.push_back(c);
}

void SpreadSpectrumModem::OnLine(const std::string& line, std::uint64_t atUs) {
    // A "+++" still under way is not a command.
    if (line == "+++" || line == "++" || line == "+") return;
    // The command runs before Hears is consulted, so a parameter can change although the reply is
    // withheld.
    const std::string reply = Execute(line);
    Answer(line, Hears() ? reply : std::string(), atUs);
}

std::string SpreadSpectrumModem::Execute(const std::string& line) {
    if (line == "AT") return kOk;
    if (line == "ATI") return m_options.identification + "\r\n";
    if (line == "ATO") {
        m_commandMode = false;
        return kOk;
    }
    if (line.rfind("ATS", 0) != 0) return kErrorInCommand;
    // The search starts behind "ATS". In "ATS104=5" the operator is at index 6, and the three
    // characters before it give the number 104.
    const std::size_t op = line.find_first_of("?=", 3);
    int number = 0;
    if (op == std::string::npos || !ParseInt(line.substr(3, op - 3), number)) return kErrorInCommand;
    const Parameter* p = Find(number);
    if (!p) return kErrorInCommand;
    // A known parameter missing from the table is added with value 0 here, even by a query, and
    // Value() then returns 0 instead of -1.
    int& value = m_options.values[number];
    if (line[op] == '?') {
        if (op + 1 != line.size()) return kErrorInCommand;
        // With value 1, "ATS103?" answers "MODE=Receiver". A value from the options that has no
        // name is shown as "?".
        const std::string shown = p->values.empty() ? std::to_string(value)
                                                    : (value >= 0 && value < static_cast<int>(p->values.size())
                                                           ? p->values[static_cast<std::size_t>(value)]
                                                           : "?");
        return std::string(p->name) + "=" + shown + "\r\n";
    }
    int wanted = 0;
    // A bad value is an argument error, unlike an unknown number or a malformed command, and
    // leaves the parameter as it was: "ATS104=64" is refused because channels end at 63.
    if (!ParseInt(line.substr(op + 1), wanted) || wanted < p->min || wanted > p->max) return kErrorInArgument;
    value = wanted;
    return kOk;
}

}  // namespace sim
