// Feeds arbitrary receiver replies to the Vesk port-rate query: the input is what the receiver
// answers to "print,/par/dev/ser/c/rate", 1 ms after the command. A rate is only taken from a reply
// that holds "RE" and the rate's digits, and is never 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzBench.h"
#include "periphery/link/VeskCommonFunc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    fuzzbench::AnsweringPeer<CVeskCommonFunc> peer(data, size);
    CVeskCommonFunc& cmd = peer.Cmd();
    HANDLE h = peer.Port();
    unsigned long rate = 0;
    if (cmd.GetPortRate(h, "c", rate)) {
        const std::string reply = fuzzbench::Text(data, size);
        if (rate == 0 || reply.find("RE") == std::string::npos || reply.find(std::to_string(rate)) == std::string::npos)
            std::abort();
    }
    return 0;
}
