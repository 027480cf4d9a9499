// The bounded record of what a peer port received and sent.
#include "sim/LineRecorder.h"

#include <algorithm>

namespace sim {

LineRecorder::LineRecorder(bool crEndsLine, bool recordBytes) : m_recordBytes(recordBytes), m_lines(crEndsLine) {}

bool LineRecorder::Feed(const Arrival& arrival, std::string& line) {
    RecordByte(arrival);
    return FeedLine(arrival, line);
}

void LineRecorder::RecordByte(const Arrival& arrival) {
    if (!m_recordBytes) return;
    // A full record keeps its oldest bytes: byte number kMaxBytes + 1 and later ones only raise
    // the counter, so the record is the start of the traffic and not its latest part.
    if (m_bytes.size() < kMaxBytes) {
        m_bytes.push_back({arrival.byte, arrival.atUs, arrival.garbled});
    } else {
        ++m_unrecordedBytes;
    }
}

bool LineRecorder::FeedLine(const Arrival& arrival, std::string& line) {
    // The splitter gets the byte even when the line record is full, because callers still need
    // each completed line in order to answer it. The cap limits what is stored, not what is
    // returned.
    if (!m_lines.Feed(arrival.byte, line)) return false;
    if (m_received.size() < kMaxLines) {
        m_received.push_back({line, arrival.atUs});
    } else {
        ++m_unrecordedLines;
    }
    return true;
}

void LineRecorder::RecordSent(std::string_view text) {
    // This check also keeps the subtraction below from wrapping round. With 10 bytes of room, a
    // 25-byte text leaves its first 10 bytes, and the rest is not counted anywhere.
    if (m_sent.size() >= kMaxBytes) return;
    m_sent.append(text.substr(0, kMaxBytes - m_sent.size()));
}

std::vector<std::string> LineRecorder::LineTexts() const {
    std::vector<std::string> texts;
    texts.reserve(m_received.size());
    for (const Line& l : m_received) texts.push_back(l.text);
    return texts;
}

std::string LineRecorder::ReceivedText() const {
    std::string text;
    text.reserve(m_bytes.size());
    for (const Byte& b : m_bytes) text.push_back(static_cast<char>(b.byte));
    return text;
}

void LineRecorder::Clear() {
    m_received.clear();
    m_bytes.clear();
    m_sent.clear();
    m_unrecordedLines = 0;
    m_unrecordedBytes = 0;
}

}  // namespace sim
