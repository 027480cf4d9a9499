/*
 * Spells the four receiver ports of each language and matches a typed name against them: letters
 * are folded to lower case for Vesk and to upper case otherwise, then compared with that
 * language's table.
 */
#include "cli/ReceiverPorts.h"

#include <cctype>

namespace periphery_cli {

namespace {
const char* const kVeskPorts[kReceiverPortCount] = {"a", "b", "c", "d"};
const char* const kNovatelPorts[kReceiverPortCount] = {"COM1", "COM2", "COM3", "AUX"};
}  // namespace

const char* ReceiverPortAt(EReceiverLanguage language, int index) {
    // An index outside 0 to 3 gives an empty string, not a null pointer, so callers can compare
    // the result.
    if (index < 0 || index >= kReceiverPortCount) return "";
    return language == eLanguageVesk ? kVeskPorts[index] : kNovatelPorts[index];
}

std::string ReceiverPortName(EReceiverLanguage language, std::string name) {
    for (auto& c : name)
        c = static_cast<char>(language == eLanguageVesk ? std::tolower(static_cast<unsigned char>(c))
                                                        : std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < kReceiverPortCount; ++i)
        if (name == ReceiverPortAt(language, i)) return name;
    return "";
}

std::string ReceiverPortList(EReceiverLanguage language) {
    return language == eLanguageVesk ? "a, b, c or d" : "COM1, COM2, COM3 or AUX";
}

}  // namespace periphery_cli
