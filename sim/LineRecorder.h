// What a bench peer received, kept for tests: every byte with its arrival time, the lines those bytes
// make (split by a LineAssembler), and the text the peer sent back. The records are bounded: beyond
// their caps later lines and bytes are only counted, so a peer fed for hours never grows without
// bound. Every table-driven peer keeps one (the scripted test peer, the AT modem, and the radios,
// sensors and casters built on the bench), together with ReplyRules for its canned replies.
//
// A new peer feeds it from OnReceive and answers the lines it completes (all calls under the bench
// lock, as every peer's are):
//
//     void Sensor::OnReceive(const sim::Arrival& a) {
//         std::string line;
//         if (!m_record.Feed(a, line)) return;  // byte recorded; no line complete yet
//         const std::string reply = Answer(line);
//         m_record.RecordSent(reply);
//         SendAt(reply, a.atUs + kReplyDelayUs);
//     }
//     std::vector<std::string> Sensor::ReceivedLines() const {
//         sim::BenchLock lock(Core().mutex);
//         return m_record.LineTexts();
//     }
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PeerPort.h"

namespace sim {

/// The record of one peer port. Not locked: the owning peer calls it with the bench lock held.
class LineRecorder {
public:
    struct Line {
        std::string text;    ///< without its line end
        std::uint64_t atUs;  ///< arrival of the line end
    };
    struct Byte {
        std::uint8_t byte;
        std::uint64_t atUs;
        bool garbled;
    };

    /// Most lines recorded; later lines are counted only.
    static constexpr std::size_t kMaxLines = 1 << 16;
    /// Most bytes recorded, and most bytes kept of the sent text.
    static constexpr std::size_t kMaxBytes = 1 << 20;

    /// crEndsLine: a carriage return ends a line too, as modems and radios take their commands
    /// (see LineAssembler). recordBytes: keep every byte as well as the lines.
    explicit LineRecorder(bool crEndsLine = true, bool recordBytes = true);

    /// Records the byte (when bytes are recorded) and feeds it to the line splitter. True with line set
    /// when the byte ends a line; the line is then recorded with the byte's time.
    bool Feed(const Arrival& arrival, std::string& line);
    /// Only the byte record.
    void RecordByte(const Arrival& arrival);
    /// Only the line splitter and the line record (what Feed does after recording the byte).
    bool FeedLine(const Arrival& arrival, std::string& line);
    /// Appends to the record of what the peer sent.
    void RecordSent(std::string_view text);
    /// Forgets the partial line (noise on the line, a mode change).
    void ResetLine() { m_lines.Reset(); }
    /// Changes what ends a line (and forgets the partial line).
    void SetCrEndsLine(bool on) { m_lines = LineAssembler(on); }
    /// When false, bytes are no longer recorded one by one (lines still are).
    void SetRecordBytes(bool on) { m_recordBytes = on; }

    /// Every line recorded, in order.
    const std::vector<Line>& Lines() const { return m_received; }
    /// The texts of the lines recorded.
    std::vector<std::string> LineTexts() const;
    /// Every byte recorded.
    const std::vector<Byte>& Bytes() const { return m_bytes; }
    /// The bytes recorded, as one string.
    std::string ReceivedText() const;
    /// What the peer sent, as one string (at most kMaxBytes).
    const std::string& SentText() const { return m_sent; }
    /// Lines and bytes that arrived after the records were full.
    std::size_t UnrecordedLines() const { return m_unrecordedLines; }
    std::size_t UnrecordedBytes() const { return m_unrecordedBytes; }
    /// Forgets the lines, bytes and sent text (the partial line stays).
    void Clear();

private:
    bool m_recordBytes;
    LineAssembler m_lines;
    std::vector<Line> m_received;
    std::vector<Byte> m_bytes;
    std::string m_sent;
    std::size_t m_unrecordedLines = 0;
    std::size_t m_unrecordedBytes = 0;
};

}  // namespace sim
