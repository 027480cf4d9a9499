// Feeds arbitrary receiver replies to the reply readers of the receiver-networking classes: the
// modem's state word, the split of a reply into lines, and the refusal test of the shared exchange.
// Checks that a state word is one the receiver can name and stands in the reply (none when no word
// does), that the lines hold exactly the reply's text without line ends, and that a reply is a
// refusal exactly when one of its lines begins with "ER".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/SetupGSM.h"

namespace {

const char* const kWords[] = {"off", "registration", "detected", "detect", "ready", "dialling", "discon", "connect", "err"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));  // what a read leaves in a C buffer

    const char* word = ModemStateWord(text.c_str());
    bool any = false;
    for (const char* w : kWords) any = any || text.find(w) != std::string::npos;
    if (any != (word != nullptr)) std::abort();
    if (word && text.find(word) == std::string::npos) std::abort();

    const auto lines = periphery_network::ReplyLines(bytes);
    std::string joined, stripped;
    bool refused = false;
    for (const auto& line : lines) {
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) std::abort();
        joined += line;
        refused = refused || line.compare(0, 2, "ER") == 0;
    }
    for (char c : bytes)
        if (c != '\r' && c != '\n') stripped += c;
    if (joined != stripped) std::abort();
    if (periphery_network::IsRefusal(bytes) != refused) std::abort();
    return 0;
}
