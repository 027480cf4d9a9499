// CSessions: a recording plan as the host prepares it for a Vesk receiver: 16 timed jobs, 8 stored
// command lines and 16 active flags, in the order and widths CSetupSessions reads them. Whatever
// the host keeps beside the plan (names, notes, the file it came from) goes in a class of its own
// that derives from this one or holds it; the library reads only the fields below.
#pragma once
#include <cstdint>

/// A recording plan (see the top of this file).
class CSessions {
public:
    /// Timed jobs, session commands and active flags the receiver keeps.
    static constexpr int kJobCount = 16;
    static constexpr int kCommandCount = 8;
    static constexpr int kActiveCount = 16;
    /// Units of a command text the receiver takes; the field holds one more for the NUL.
    static constexpr int kCommandTextUnits = 64;
    static constexpr int kCommandFieldUnits = kCommandTextUnits + 1;

    /// One timed job: its time in days, hours, minutes and seconds, and its value.
    struct Job {
        std::int32_t value = 0;  // sent as a signed decimal
        std::int32_t days = 0;
        std::uint8_t hours = 0;  // sent as written, 0-255
        std::uint8_t minutes = 0;
        std::uint8_t seconds = 0;
        /// Non-zero: the job is written; zero: its slot is cleared.
        std::uint8_t enabled = 0;
    };

    /// One stored command line.
    struct Command {
        /// 16-bit text units, NUL-terminated; at most kCommandTextUnits are read, and a NUL ends
        /// the text earlier.
        unsigned short text[kCommandFieldUnits] = {};
        /// Non-zero: the text is written; zero: its slot is cleared.
        std::uint8_t enabled = 0;
    };

    /// The slots, 0-based as on the wire.
    Job jobs[kJobCount] = {};
    Command commands[kCommandCount] = {};
    /// Non-zero: that slot of the receiver's active table is "y".
    std::uint8_t active[kActiveCount] = {};
};
