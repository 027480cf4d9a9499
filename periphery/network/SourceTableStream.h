// The caster's source table as it arrives, one read at a time: which of its bytes belong in the
// table file, whether the table's header and end have been seen, and whether the receiver said it
// could not reach the caster. Both ways of fetching a table use it: the caster's own answer read
// through a modem (written as it comes), and the receiver's output when its NTRIP client fetched the
// table (the caster's answer cut into the receiver's reply groups, each opened by "RE", three hex
// digits and "%%" and one more character, which are taken out).
//
// The table runs from the first byte received to the line end of the "ENDSOURCETABLE" line. A
// marker or a reply group may be split between two reads: the last bytes of the previous read are
// searched together with the new ones, and bytes that may begin a reply group are held back until
// the next read shows what they are. Every byte is passed on at most once; caster text that merely
// holds "RE" is kept as it is.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace periphery_network {

/// Where the bytes of a table come from.
enum class TableSource {
    Caster,    ///< the caster's answer itself (through a modem): kept as received
    Receiver,  ///< the receiver's output: reply groups are taken out
};

class CSourceTableStream {
public:
    /// The header line's text, the end marker and the receiver's answer when it cannot fetch the table.
    static constexpr std::string_view kHeader = "SOURCETABLE";
    static constexpr std::string_view kEndMarker = "ENDSOURCETABLE";
    static constexpr std::string_view kReceiverError = "{22,Unable to";
    /// The length of a reply group's opening: "RE", three hex digits, "%%" and one character.
    static constexpr std::size_t kGroupOpening = 8;

    explicit CSourceTableStream(TableSource source);

    /// Takes the bytes of one read and appends to table those that belong in the file. Nothing is
    /// taken once the table has ended or the receiver's error was seen.
    void Feed(std::string_view bytes, std::string& table);
    /// A read brought nothing: an end marker waiting for its line end ends the table where it is.
    void Pause();

    /// "SOURCETABLE" has been seen (also as part of the end marker).
    bool HeaderSeen() const { return m_header; }
    /// The table ended: the end marker and its line end are in.
    bool Ended() const { return m_state == State::Ended; }
    /// The end marker has come (its line end may still be on its way).
    bool MarkerSeen() const { return m_state != State::Reading; }
    /// The receiver answered that it could not fetch the table.
    bool ReceiverError() const { return m_error; }
    /// Bytes held back as a possible reply group's opening (receiver source).
    std::size_t HeldBack() const { return m_held.size(); }

private:
    enum class State { Reading, EndLineEnd, EndAfterCr, Ended };
    /// The bytes of raw without the reply groups; a possible opening at the end is held back.
    std::string StripGroups(std::string_view raw);
    void Scan(std::string_view clean, std::string& table);
    static bool Search(std::string& tail, std::string_view bytes, std::string_view marker, std::size_t& endInBytes);

    TableSource m_source;
    State m_state = State::Reading;
    bool m_header = false;
    bool m_error = false;
    std::string m_held;       // receiver source: bytes that may open a reply group
    std::string m_tail;       // the last clean bytes, for markers split between reads
    std::string m_rawTail;    // the last raw bytes, for the receiver's error split between reads
};

/// The receiver's answer to the table's print at the start of what it sent: the first line that is
/// not empty, without its line end, and the bytes after that line end (the table's). False while the
/// line is not complete: its end has not come, or it ends in a carriage return that may yet be
/// followed by its line feed (unless nothing more will come: last).
bool SplitPrintAnswer(std::string_view received, bool last, std::string& answer, std::string& rest);

}  // namespace periphery_network
