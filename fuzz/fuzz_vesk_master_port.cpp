// Feeds arbitrary receiver replies to the Vesk master-port query ("print,/cur/term"): the input is
// the receiver's answer. The port taken is one letter a-d, named in the reply as "/dev/ser/<letter>",
// so that no garbled reply can become part of a later command.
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
    CVeskCommonFunc::CStringA name;
    if (cmd.GetMasterPort(h, name)) {
        if (name.GetLength() != 1 || name[0] < 'a' || name[0] > 'd') std::abort();
        const std::string path = std::string("/dev/ser/") + name[0];
        if (fuzzbench::Text(data, size).find(path) == std::string::npos) std::abort();
    }
    return 0;
}
