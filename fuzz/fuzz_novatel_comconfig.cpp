// Feeds arbitrary COMCONFIGA logs to the Novatel queries that read it: the master port (from the
// log's header), a port's rate and its input mode (from the port's entry). The first byte picks the
// query and the port; the rest is what the receiver answers to "LOG COMCONFIGA ONCE". A master port
// is always one of the receiver's own names, found in the log; a rate is never 0 and stands in the
// log; command mode is only read from a log that says NOVATEL.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzBench.h"
#include "periphery/link/NovatelCommonFunc.h"

namespace {

const char* const kPorts[] = {"COM1", "COM2", "COM3", "AUX"};

// The log as the lookup reads it: without blanks and line ends, upper case.
std::string Squeezed(std::string text, bool upper) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }),
               text.end());
    if (upper)
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024) return 0;
    const std::uint8_t selector = data[0];
    const std::string log = fuzzbench::Text(data + 1, size - 1);
    fuzzbench::AnsweringPeer<CNovatelCommonFunc> peer(data + 1, size - 1);
    CNovatelCommonFunc& cmd = peer.Cmd();
    HANDLE h = peer.Port();
    const char* port = kPorts[(selector >> 2) & 3];
    switch (selector & 3) {
        case 0: {
            CNovatelCommonFunc::CStringA name;
            if (cmd.GetMasterPort(h, name)) {
                if (!CNovatelCommonFunc::IsKnownPortName(name)) std::abort();
                if (log.find(static_cast<const char*>(name)) == std::string::npos) std::abort();
            }
            break;
        }
        case 1: {
            unsigned long rate = 0;
            if (cmd.GetPortRate(h, port, rate)) {
                const std::string squeezed = Squeezed(log, false);
                if (rate == 0 || squeezed.find(std::to_string(rate)) == std::string::npos ||
                    squeezed.find(port) == std::string::npos)
                    std::abort();
            }
            break;
        }
        default: {
            int mode = 7;
            if (cmd.GetPortInputMode(h, port, mode)) {
                if (mode != 0 && mode != -1) std::abort();
                if (mode == 0 && Squeezed(log, true).find("NOVATEL") == std::string::npos) std::abort();
            }
            break;
        }
    }
    return 0;
}
