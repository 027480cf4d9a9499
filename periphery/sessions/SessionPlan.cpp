// The plan file reader: lines to CSessions fields, every mistake reported with its file and line.
#include "periphery/sessions/SessionPlan.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

namespace {

// The keywords of the format.
const char kJob[] = "job";
const char kCommand[] = "command";
const char kActive[] = "active";
// This counts only at the start of a line's first word. In a command text it is ordinary text, and
// after the values of a job it is a surplus word and makes the line an error.
constexpr char kComment = '#';
const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

/// The next blank-separated word of line from pos (pos moves past it); empty at the line end.
std::string_view NextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

/// A decimal whole number in [low, high]: an optional '-' (only where low is negative), then digits.
std::optional<long long> WholeNumber(std::string_view word, long long low, long long high) {
    std::size_t i = 0;
    const bool negative = low < 0 && !word.empty() && word[0] == '-';
    if (negative) ++i;
    // A lone "-" leaves no digits and is refused. The limit of 12 digits keeps value at or below
    // 999999999999, so the loop cannot overflow a long long; leading zeros count towards it.
    if (i >= word.size() || word.size() - i > 12) return std::nullopt;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
        value = value * 10 + (word[i] - '0');
    }
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

/// Strict UTF-8 to code points; nothing for a stray byte, an overlong or truncated sequence, an
/// encoded surrogate or a value above U+10FFFF.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (b < 0x80) {
            extra = 0;
            // C0 and C1 are left out because they could only begin overlong forms; 80 to BF are
            // continuation bytes and cannot start a character.
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return std::nullopt;
        }
        // The last byte needed is at i + extra. For E2 82 at the end of the text, 0 + 2 >= 2, so
        // the sequence is truncated.
        if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes and catches overlong forms: E0
        // 80 80 decodes to 0, below 0x800. F4 90 80 80 gives 0x110000 and fails the upper limit.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

/// The whole plan as it is read: what each slot was set by, for the duplicate messages.
class PlanReader {
public:
    // The reader fills plan as it goes and keeps references to all three arguments, so they must
    // outlive it. Its duplicate tables span the whole text, which is why one reader must serve
    // exactly one plan.
    PlanReader(const std::string& fileName, CSessions& plan, SessionPlanReport& report)
        : m_file(fileName), m_plan(plan), m_report(report) {}

    // Line numbers must start at 1, since 0 in the duplicate tables means that a slot has not been
    // named.
    void Line(std::string_view line, int number) {
        m_number = number;
        // The whole line is checked before anything else, so bad bytes are an error even in a
        // comment. Command relies on this when it decodes its text without testing the result.
        if (!DecodeUtf8(line)) return Error("not UTF-8 text");
        std::size_t pos = 0;
        const std::string_view keyword = NextWord(line, pos);
        if (keyword.empty() || keyword[0] == kComment) return;
        if (keyword == kJob) return Job(line, pos);
        if (keyword == kCommand) return Command(line, pos);
        if (keyword == kActive) return Active(line, pos);
        Error("unknown keyword '" + std::string(keyword) + "' (job, command or active)");
    }

private:
    void Error(const std::string& text) { m_report.errors.push_back(Where() + text); }
    void Warning(const std::string& text) { m_report.warnings.push_back(Where() + text); }
    std::string Where() const { return m_file + ":" + std::to_string(m_number) + ": "; }

    /// The slot a word names, 0 to count - 1, not named before by this kind of item (seen holds
    /// the line of each slot's first mention, 0 for none).
    std::optional<int> Slot(std::string_view word, const char* item, int count, int* seen) {
        // The seen table must have count entries, as the number accepted here becomes its index.
        const auto slot = WholeNumber(word, 0, count - 1);
        if (!slot) {
            Error(std::string(item) + " slot '" + std::string(word) + "' is not one of 0-" + std::to_string(count - 1));
            return std::nullopt;
        }
        const int s = static_cast<int>(*slot);
        if (seen[s] != 0) {
            Error("duplicate " + std::string(item) + " slot " + std::to_string(s) + " (first on line " +
                  std::to_string(seen[s]) + ")");
            return std::nullopt;
        }
        seen[s] = m_number;
        return s;
    }

    void Job(std::string_view line, std::size_t pos) {
        // There is room for one word more than the six a job takes, so that a surplus word shows
        // up as n == 7 while longer lines stay within the array.
        std::string_view words[7];
        int n = 0;
        for (std::string_view w = NextWord(line, pos); !w.empty(); w = NextWord(line, pos)) {
            if (n == 7) break;
            words[n++] = w;
        }
        if (n != 6) return Error("job takes SLOT DAYS HOURS MINUTES SECONDS VALUE");
        struct Field {
            const char* name;
            long long low, high;
        };
        constexpr long long kIntMin = std::numeric_limits<std::int32_t>::min();
        constexpr long long kIntMax = std::numeric_limits<std::int32_t>::max();
        // The entries follow the order of the words after SLOT. The limits are those of the fields
        // in CSessions::Job and not of a clock, so 90 minutes is accepted.
        static const Field fields[5] = {
            {"DAYS", kIntMin, kIntMax}, {"HOURS", 0, 255}, {"MINUTES", 0, 255}, {"SECONDS", 0, 255}, {"VALUE", kIntMin, kIntMax}};
        long long values[5] = {};
        bool ok = true;
        for (int i = 0; i < 5; ++i) {
            const auto v = WholeNumber(words[i + 1], fields[i].low, fields[i].high);
            if (!v) {
                Error(std::string(fields[i].name) + " '" + std::string(words[i + 1]) + "' is not a whole number from " +
                      std::to_string(fields[i].low) + " to " + std::to_string(fields[i].high));
                // Reading goes on after a bad value, so one pass reports each wrong field of the
                // line.
                ok = false;
                continue;
            }
            values[i] = *v;
        }
        // The slot is claimed even when a value was wrong, so a later job for the same slot is
        // still reported as a duplicate.
        const auto slot = Slot(words[0], "job", CSessions::kJobCount, m_jobLines);
        if (!slot || !ok) return;
        CSessions::Job& job = m_plan.jobs[*slot];
        // The casts lose nothing, because each value has been checked against the range of its
        // field.
        job.days = static_cast<std::int32_t>(values[0]);
        job.hours = static_cast<std::uint8_t>(values[1]);
        job.minutes = static_cast<std::uint8_t>(values[2]);
        job.seconds = static_cast<std::uint8_t>(values[3]);
        job.value = static_cast<std::int32_t>(values[4]);
        job.enabled = 1;
    }

    void Command(std::string_view line, std::size_t pos) {
        const std::string_view slotWord = NextWord(line, pos);
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        // Blanks before the text are dropped, but those inside it and at its end are kept.
        const std::string_view text = line.substr(pos);
        if (slotWord.empty() || text.empty()) return Error("command takes SLOT TEXT");
        const auto slot = Slot(slotWord, "command", CSessions::kCommandCount, m_commandLines);
        if (!slot) return;
        // Line has already accepted the whole line as UTF-8 and the text begins at a character
        // boundary, so this decoding cannot fail.
        std::vector<char32_t> units = *DecodeUtf8(text);
        // Length is counted in characters, not bytes: 64 characters of two bytes each still fit.
        if (units.size() > static_cast<std::size_t>(CSessions::kCommandTextUnits)) {
            Warning("command " + std::to_string(*slot) + " text of " + std::to_string(units.size()) +
                    " characters cut to " + std::to_string(CSessions::kCommandTextUnits) +
                    " (the receiver's field holds no more)");
            // Cutting comes before the character check, so a double quote in position 65 is
            // dropped with the warning and causes no error.
            units.resize(CSessions::kCommandTextUnits);
        }
        // The text goes on the wire as one byte per character inside a quoted value.
        for (char32_t u : units) {
            const char* why = u == '"'    ? "a double quote"
                              : u == 0    ? "a NUL"
                              : u == '\r' ? "a carriage return"
                              : u > 0xFF  ? "a character above U+00FF"
                                          : nullptr;
            // Only the first unusable character is reported, and the slot in the plan is left
            // untouched.
            if (why) return Error("command text holds " + std::string(why) + ", which the receiver cannot take");
        }
        CSessions::Command& command = m_plan.commands[*slot];
        for (std::size_t i = 0; i < units.size(); ++i) command.text[i] = static_cast<unsigned short>(units[i]);
        // At most 64 units remain, so the terminator goes no further than index 64, the last of
        // the 65 in the field.
        command.text[units.size()] = 0;
        command.enabled = 1;
    }

    void Active(std::string_view line, std::size_t pos) {
        int named = 0;
        for (std::string_view w = NextWord(line, pos); !w.empty(); w = NextWord(line, pos)) {
            ++named;
            // A bad slot is reported without stopping the loop, so the other slots on the line are
            // still read. A repeat within one line is a duplicate too.
            if (const auto slot = Slot(w, "active", CSessions::kActiveCount, m_activeLines)) m_plan.active[*slot] = 1;
        }
        if (named == 0) Error("active takes one or more SLOTs");
    }

    const std::string& m_file;
    CSessions& m_plan;
    SessionPlanReport& m_report;
    int m_number = 0;
    // Each kind of item has its own table, so job 3 and command 3 do not clash.
    int m_jobLines[CSessions::kJobCount] = {};
    int m_commandLines[CSessions::kCommandCount] = {};
    int m_activeLines[CSessions::kActiveCount] = {};
};

}  // namespace

SessionPlanReport ParseSessionPlan(std::string_view text, const std::string& fileName, CSessions& plan) {
    SessionPlanReport report;
    plan = CSessions();
    // The mark must go before the first line is read, or it would become part of the first
    // keyword. A text shorter than three bytes simply does not match.
    if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    PlanReader reader(fileName, plan, report);
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line end is still read, and a final line end does not produce an
        // extra empty line. Empty text yields no lines and so a valid plan with every slot
        // disabled.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only one carriage return is removed; another one before it stays in the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        reader.Line(line, ++number);
    }
    // The reader may have filled some slots before or after a mistake, so the plan is cleared to
    // keep a partial one from being used.
    if (!report.Ok()) plan = CSessions();
    return report;
}

SessionPlanReport LoadSessionPlan(const std::string& path, CSessions& plan) {
    // Clearing first means that the early returns below also leave the plan disabled.
    plan = CSessions();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SessionPlanReport report;
        report.errors.push_back(path + ": cannot read: " + std::strerror(errno));
        return report;
    }
    // One byte more than the limit is asked for, so a file that is too large is recognised without
    // knowing its size: 1048577 bytes read means it exceeds 1048576.
    std::string text(kMaxPlanFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early and sets the stream's fail state, which
    // is normal here; gcount gives the real length, and only bad() below is taken as a read error.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPlanFileBytes) {
        SessionPlanReport report;
        report.errors.push_back(path + ": larger than " + std::to_string(kMaxPlanFileBytes) + " bytes, not a plan file");
        return report;
    }
    if (in.bad()) {
        SessionPlanReport report;
        report.errors.push_back(path + ": cannot read: " + std::strerror(errno));
        return report;
    }
    return ParseSessionPlan(text, path, plan);
}
