// The caster's source table as it arrives (see SourceTableStream.h).
#include "periphery/network/SourceTableStream.h"

#include <algorithm>

namespace periphery_network {

namespace {

// A reply group's opening: "RE", three hex digits, "%%" (the empty identifier the table's print
// was sent with) and one more character.
constexpr char kGroupR = 'R';
constexpr char kGroupE = 'E';
constexpr char kIdentifier = '%';
constexpr std::size_t kFirstDigit = 2;
constexpr std::size_t kLastDigit = 4;

/// The longest marker less one: what a marker split between two reads can leave in the first.
constexpr std::size_t kTailLength =
    std::max({CSourceTableStream::kHeader.size(), CSourceTableStream::kEndMarker.size(),
              CSourceTableStream::kReceiverError.size()}) -
    1;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

/// True when the n bytes of text from at agree with the start of a group opening.
bool OpeningPrefix(const std::string& text, std::size_t at, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const char c = text[at + k];
        bool ok = true;
        if (k == 0) ok = c == kGroupR;
        else if (k == 1) ok = c == kGroupE;
        else if (k >= kFirstDigit && k <= kLastDigit) ok = IsHex(c);
        else if (k < CSourceTableStream::kGroupOpening - 1) ok = c == kIdentifier;
        if (!ok) return false;
    }
    return true;
}

void KeepTail(std::string& tail, std::string_view bytes) {
    tail.append(bytes.substr(bytes.size() > kTailLength ? bytes.size() - kTailLength : 0));
    if (tail.size() > kTailLength) tail.erase(0, tail.size() - kTailLength);
}

}  // namespace

CSourceTableStream::CSourceTableStream(TableSource source) : m_source(source) {}

bool CSourceTableStream::Search(std::string& tail, std::string_view bytes, std::string_view marker,
                                std::size_t& endInBytes) {
    std::string window = tail;
    window.append(bytes);
    const std::size_t pos = window.find(marker);
    if (pos == std::string::npos) return false;
    // The tail is shorter than every marker, so a marker found ends inside the new bytes.
    endInBytes = pos + marker.size() - tail.size();
    return true;
}

std::string CSourceTableStream::StripGroups(std::string_view raw) {
    std::string in = m_held;
    in.append(raw);
    m_held.clear();
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] == kGroupR) {
            const std::size_t available = in.size() - i;
            if (OpeningPrefix(in, i, std::min(available, kGroupOpening))) {
                if (available >= kGroupOpening) {
                    i += kGroupOpening;
                    continue;
                }
                m_held = in.substr(i);  // the next read shows whether it is an opening
                break;
            }
        }
        out.push_back(in[i]);
        ++i;
    }
    return out;
}

void CSourceTableStream::Feed(std::string_view bytes, std::string& table) {
    if (m_state == State::Ended || m_error) return;
    if (m_source == TableSource::Caster) {
        Scan(bytes, table);
        return;
    }
    // The receiver's error text is looked for in what it sent too: a group opening may have taken
    // its first character. The bytes before the error's last one are read first: when they end the
    // table, the error text belongs to a later reply and is not looked at, as when it comes in a
    // read of its own.
    std::size_t end = 0;
    if (m_state == State::Reading && Search(m_rawTail, bytes, kReceiverError, end)) {
        const std::string_view before = bytes.substr(0, end - 1);
        KeepTail(m_rawTail, before);
        Scan(StripGroups(before), table);
        if (m_error) return;
        if (m_state == State::Reading) {
            m_error = true;
            return;
        }
        bytes = bytes.substr(end - 1);
        if (m_state == State::Ended) return;
    }
    KeepTail(m_rawTail, bytes);
    Scan(StripGroups(bytes), table);
}

void CSourceTableStream::Pause() {
    if (m_state == State::EndLineEnd || m_state == State::EndAfterCr) m_state = State::Ended;
}

void CSourceTableStream::Scan(std::string_view clean, std::string& table) {
    std::size_t at = 0;
    if (m_state == State::Reading) {
        std::size_t errorEnd = 0, markerEnd = 0;
        const bool ended = Search(m_tail, clean, kEndMarker, markerEnd);
        const std::size_t upTo = ended ? markerEnd : clean.size();
        if (Search(m_tail, clean.substr(0, upTo), kReceiverError, errorEnd)) {
            m_error = true;
            return;
        }
        if (!m_header) m_header = Search(m_tail, clean.substr(0, upTo), kHeader, errorEnd);
        table.append(clean.substr(0, upTo));
        KeepTail(m_tail, clean.substr(0, upTo));
        if (!ended) return;
        m_header = true;  // the end marker holds the header's text
        m_state = State::EndLineEnd;
        at = upTo;
    }
    // The marker's line end: CR LF, or a lone LF or CR. Anything else ends the table at the marker.
    if (m_state == State::EndLineEnd && at < clean.size()) {
        const char c = clean[at];
        if (c == '\r') {
            table.push_back(c);
            m_state = State::EndAfterCr;
            ++at;
        } else {
            if (c == '\n') table.push_back(c);
            m_state = State::Ended;
            return;
        }
    }
    if (m_state == State::EndAfterCr && at < clean.size()) {
        if (clean[at] == '\n') table.push_back('\n');
        m_state = State::Ended;
    }
}

bool SplitPrintAnswer(std::string_view received, bool last, std::string& answer, std::string& rest) {
    const std::size_t start = received.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    const std::size_t end = received.find_first_of("\r\n", start);
    if (end == std::string_view::npos) return false;
    std::size_t after = end + 1;
    if (received[end] == '\r') {
        if (after == received.size() && !last) return false;  // its line feed may come in the next read
        if (after < received.size() && received[after] == '\n') ++after;
    }
    answer.assign(received.substr(start, end - start));
    rest.assign(received.substr(after));
    return true;
}

}  // namespace periphery_network
