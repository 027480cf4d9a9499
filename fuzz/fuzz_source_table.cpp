// Feeds arbitrary bytes to the source-table stream, as the caster's own answer and as the
// receiver's output, once whole and once cut into reads of arbitrary sizes. Checks that where the
// reads split changes nothing (the same bytes written, the same end, the same receiver error), that
// the caster's answer is written as it came (a prefix of what arrived), that the receiver's output
// only loses bytes, and that a table holding the end marker holds it once, at its end with at most
// its line end after it (an ended table always holds it). The same bytes split into the receiver's
// answer to the print and the table behind it: the answer is the first line that is not empty,
// answer, line end and table give back what arrived, and a split made on the first bytes stays the
// same when more arrive.
//   input: [flags] [seed] bytes...   flags bit 0: the receiver's output; seed: the read sizes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "periphery/network/SourceTableStream.h"

namespace {

using periphery_network::CSourceTableStream;
using periphery_network::TableSource;

struct Outcome {
    std::string table;
    bool ended;
    bool error;
    bool header;
};

Outcome Whole(TableSource source, std::string_view bytes) {
    CSourceTableStream stream(source);
    Outcome o;
    if (!bytes.empty()) stream.Feed(bytes, o.table);
    o.ended = stream.Ended();
    o.error = stream.ReceiverError();
    o.header = stream.HeaderSeen();
    return o;
}

Outcome InReads(TableSource source, std::string_view bytes, std::uint32_t seed) {
    CSourceTableStream stream(source);
    Outcome o;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = 1 + (seed >> 16) % 23;  // reads of 1 to 23 bytes
        stream.Feed(bytes.substr(pos, n), o.table);
        pos += n;
    }
    o.ended = stream.Ended();
    o.error = stream.ReceiverError();
    o.header = stream.HeaderSeen();
    return o;
}

bool EndsAtTheMarker(const std::string& table) {
    const std::string_view marker = CSourceTableStream::kEndMarker;
    const std::size_t at = table.find(marker);
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(table).substr(at + marker.size());
    return rest.empty() || rest == "\r" || rest == "\n" || rest == "\r\n";
}

/// Checks the split of the print's answer from the table, on the whole and on its first n bytes.
void CheckPrintAnswer(std::string_view bytes, std::size_t n) {
    std::string answer, rest;
    for (bool last : {false, true}) {
        if (!periphery_network::SplitPrintAnswer(bytes, last, answer, rest)) continue;
        if (answer.empty() || answer.find_first_of("\r\n") != std::string::npos) std::abort();
        const std::size_t start = bytes.find_first_not_of("\r\n");
        if (bytes.substr(start, answer.size()) != answer) std::abort();
        const std::size_t lineEnd = bytes.size() - rest.size() - (start + answer.size());
        const std::string_view end = bytes.substr(start + answer.size(), lineEnd);
        if (end != "\r\n" && end != "\n" && end != "\r") std::abort();
        if (bytes.substr(bytes.size() - rest.size()) != rest) std::abort();
        if (end == "\r" && !last && (rest.empty() || rest[0] == '\n')) std::abort();
    }
    std::string firstAnswer, firstRest;
    const std::string_view first = bytes.substr(0, n);
    if (periphery_network::SplitPrintAnswer(first, false, firstAnswer, firstRest)) {
        if (!periphery_network::SplitPrintAnswer(bytes, false, answer, rest)) std::abort();
        if (answer != firstAnswer || rest != firstRest + std::string(bytes.substr(n))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 16384) return 0;
    const TableSource source = (data[0] & 1) ? TableSource::Receiver : TableSource::Caster;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    CheckPrintAnswer(bytes, data[1] % (bytes.size() + 1));

    const Outcome whole = Whole(source, bytes);
    const Outcome reads = InReads(source, bytes, data[1] | (std::uint32_t(data[0]) << 8));
    if (whole.error != reads.error) std::abort();
    if (whole.error) return 0;
    if (whole.table != reads.table || whole.ended != reads.ended || whole.header != reads.header) std::abort();

    if (source == TableSource::Caster && bytes.substr(0, whole.table.size()) != whole.table) std::abort();
    if (whole.table.size() > bytes.size()) std::abort();
    // The marker is in the table once it is seen: the table ends there, or waits for its line end.
    const std::size_t marker = whole.table.find(CSourceTableStream::kEndMarker);
    if (whole.ended && marker == std::string::npos) std::abort();
    if (marker != std::string::npos && !EndsAtTheMarker(whole.table)) std::abort();
    if (marker != std::string::npos && !whole.ended) {
        const std::string_view rest = std::string_view(whole.table).substr(marker + CSourceTableStream::kEndMarker.size());
        if (!rest.empty() && rest != "\r") std::abort();
    }
    return 0;
}
