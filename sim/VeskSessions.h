// The session branch of the simulated Vesk receiver: the /par/sess part of its parameter tree
// (mode, active, job/0-15, cmds/0-7) and the receiver's command checksum. VeskReceiver hands every
// command line to Take first: a line that ends in "@" and two hexadecimal digits has its checksum
// checked (a wrong one is answered "ER"), and set and print on /par/sess are carried out here, with
// knobs that make single session lines go unanswered, come late or echo another identifier.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/BenchCore.h"

namespace sim {

class VeskSessions {
public:
    /// How the receiver answers a session line.
    enum class Answer {
        Normal,
        /// No reply; the line still takes effect.
        Silent,
        /// The reply comes slowReplyMs after the receiver's usual reply delay.
        Slow,
        /// The reply echoes otherIdentifier instead of the line's own.
        OtherIdentifier,
        /// The line is refused ("ER") and has no effect.
        Refused,
        /// The reply goes in two pieces: its first splitAfter bytes, the rest splitGapMs later.
        Split,
    };
    /// Ways to make the session branch misbehave; the defaults answer every line at once.
    struct Knobs {
        /// The answer to every session line...
        Answer every = Answer::Normal;
        /// ...except these, by the 0-based number of the session line since the knobs were set.
        std::map<int, Answer> lines;
        /// Extra delay of a slow reply: past the first of the controller's 1.2 s read windows.
        std::uint32_t slowReplyMs = 1500;
        /// The identifier a reply echoes instead of the line's own.
        std::string otherIdentifier = "%OTHER%";
        /// Where a split reply is cut, and the pause before its second piece.
        std::size_t splitAfter = 2;
        std::uint32_t splitGapMs = 1500;
    };

    /// What the receiver does with one command line.
    struct Handling {
        /// True when the line was this branch's (a session command or a wrong checksum).
        bool handled = false;
        /// Not handled: the line to carry out, without its checksum.
        std::string line;
        /// A piece of the reply and when it goes, after the receiver's usual reply delay.
        struct Piece {
            std::uint64_t delayUs;
            std::string text;
        };
        /// Handled: the reply (with its line end) in the pieces it is sent in; none for no reply.
        std::vector<Piece> reply;
    };

    /// Session mode off, no slot active, every job and command cleared.
    explicit VeskSessions(BenchCore& core);

    /// Takes one received command line without its line end (bench lock held).
    Handling Take(const std::string& line);

    /// The value of a /par/sess path as print gives it ("/par/sess/mode" -> "off"), or nothing.
    std::optional<std::string> Parameter(std::string_view path) const;
    /// Every /par/sess path with its value: mode, active, job/0-15, cmds/0-7.
    std::vector<std::pair<std::string, std::string>> Tree() const;
    Knobs GetKnobs() const;
    /// Sets the knobs and starts counting session lines from 0.
    void SetKnobs(const Knobs& knobs);
    /// Lines refused for a wrong checksum so far.
    std::size_t ChecksumErrors() const;

    /// The receiver's checksum of a command: two uppercase hexadecimal digits.
    static std::string Checksum(std::string_view command);

private:
    /// Validates and stores a value; false for a value the path does not take.
    bool Set(const std::string& path, const std::string& value);

    BenchCore& m_core;
    std::map<std::string, std::string, std::less<>> m_tree;
    std::vector<std::string> m_order;
    Knobs m_knobs;
    int m_sessionLines = 0;
    std::size_t m_checksumErrors = 0;
};

}  // namespace sim
