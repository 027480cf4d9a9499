/*
 * Answers the transmitter's three commands from its options and its stored pair of offsets. The
 * base class delivers the checked body to Execute, which matches it by exact shape, so a malformed
 * command falls through to the unknown-command refusal unless its shape fits and only an argument
 * is wrong.
 */
#include "sim/VantorTransmitter.h"

#include "sim/VantorLine.h"

namespace sim {

namespace {

constexpr char kUnknown[] = "UNKNOWN COMMAND";
constexpr char kChannelRange[] = "CHANNEL RANGE";
constexpr char kOffsetForm[] = "OFFSET FORM";

/// "0", or '+' or '-' and 1 to 9 digits.
bool OffsetText(const std::string& text) {
    if (text == "0") return true;
    if (text.size() < 2 || text.size() > 11 || (text[0] != '+' && text[0] != '-')) return false;
    return text.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

VantorTransmitter::VantorTransmitter(BenchCore& core, const Options& options)
    : VantorPeer(core, options.name, vantor::kTransmitter, options.config), m_options(options) {}

void VantorTransmitter::SetChannel(int k, int index, std::string text) {
    BenchLock lock(Core().mutex);
    // An out-of-range k is ignored without any sign to the caller.
    if (k < 1 || k > 4) return;
    m_options.channels[static_cast<std::size_t>(k - 1)] = {index, std::move(text)};
}

std::pair<std::string, std::string> VantorTransmitter::Offsets() const {
    BenchLock lock(Core().mutex);
    return m_offsets;
}

VantorTransmitter::Answer VantorTransmitter::Execute(const std::string& body, std::uint64_t) {
    Answer answer;
    if (body == "P,") {
        answer.data = m_options.version;
        answer.hasData = true;
        return answer;
    }
    if (body.size() == 4 && body[0] == 'Z' && body[1] == ',' && body[3] == ',') {
        // A character that is no digit also lands outside 1 to 4. "Z,9," is a range error, while
        // "Z,12," is too long for this branch and counts as unknown.
        const int k = body[2] - '0';
        if (k < 1 || k > 4) return Refusal(kChannelRange);
        const auto& channel = m_options.channels[static_cast<std::size_t>(k - 1)];
        answer.data = std::to_string(channel.index) + "," + channel.text;
        answer.hasData = true;
        return answer;
    }
    if (body.size() > 2 && body[0] == 'J' && body[1] == ',' && body.back() == ',') {
        // "J,+5,-3," leaves "+5,-3". The size test above keeps "J," out, where size() - 3 would
        // wrap around.
        const std::string args = body.substr(2, body.size() - 3);
        const std::size_t comma = args.find(',');
        if (comma == std::string::npos) return Refusal(kOffsetForm);
        const std::string a = args.substr(0, comma), b = args.substr(comma + 1);
        // A surplus comma ends up in b and fails here; neither offset changes unless both are
        // good.
        if (!OffsetText(a) || !OffsetText(b)) return Refusal(kOffsetForm);
        m_offsets = {a, b};
        return answer;
    }
    return Refusal(kUnknown);
}

}  // namespace sim
