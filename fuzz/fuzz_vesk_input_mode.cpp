// Feeds arbitrary receiver replies to the Vesk input-mode query ("print,/par/dev/ser/c/imode"): the
// input is the receiver's answer. The mode read is 0 (command mode) or -1, and 0 only from a reply
// that says "cmd".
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
    int mode = 7;
    if (cmd.GetPortInputMode(h, "c", mode)) {
        if (mode != 0 && mode != -1) std::abort();
        if (mode == 0 && fuzzbench::Text(data, size).find("cmd") == std::string::npos) std::abort();
    }
    return 0;
}
