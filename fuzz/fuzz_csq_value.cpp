// Feeds arbitrary modem replies to ParseCsqValue, the signal-quality reader of the modem setups:
// as 16-bit text units (the wide reply) and as bytes widened one by one. Checks that a value other
// than -1 only comes from a reply that holds "CSQ:" and a comma after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "periphery/daisy/SetupDevice.h"

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

void Check(const CStringW& reply) {
    const int value = ParseCsqValue(reply);
    const int marker = reply.Find(reinterpret_cast<const unsigned short*>(u"CSQ:"));
    const bool readable = marker >= 0 && reply.Find(static_cast<unsigned short>(','), marker + 4) >= 0;
    if (!readable && value != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    CStringW wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<unsigned short>(data[i] | (data[i + 1] << 8));
        if (unit != 0) wide += static_cast<unsigned short>(unit);
    }
    Check(wide);
    CStringW widened;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0) widened += static_cast<unsigned short>(data[i]);
    Check(widened);
    return 0;
}
