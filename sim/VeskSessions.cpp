// The session branch of the simulated Vesk receiver, written from the wire format alone: its own
// checksum code, the /par/sess values it accepts, and the replies it frames.
#include "sim/VeskSessions.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// The wire format of the session branch, in one place.
constexpr char kChecksumMark = '@';
constexpr char kReplyOk[] = "RE";
constexpr char kReplyError[] = "ER";
constexpr char kLineEnd[] = "\r\n";
constexpr char kBranch[] = "/par/sess";
constexpr char kMode[] = "/par/sess/mode";
constexpr char kActive[] = "/par/sess/active";
constexpr char kJobPrefix[] = "/par/sess/job/";
constexpr char kCommandPrefix[] = "/par/sess/cmds/";
constexpr char kClearedJob[] = "{_d_h_m_s,0,0,/dev/null}";
constexpr char kClearedCommand[] = "\"\"";
constexpr int kJobs = 16;
constexpr int kCommands = 8;
constexpr int kActiveSlots = 16;

constexpr char kErrChecksum[] = "checksum error";
constexpr char kErrUnknownPath[] = "unknown parameter";
constexpr char kErrBadValue[] = "invalid value";
constexpr char kErrSyntax[] = "syntax error";

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

/// "RE" or "ER", the length of the body in three hex digits, the body, CR LF.
std::string Frame(const char* kind, const std::string& body) {
    // The count covers the body alone, not the CR LF: the body "%1%off" goes out as "RE006%1%off"
    // and the line end. Capping it at 0xFFF keeps the field to three digits.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03X", static_cast<unsigned>(std::min<std::size_t>(body.size(), 0xFFF)));
    return kind + std::string(digits) + body + kLineEnd;
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

/// A decimal whole number, optionally negative.
bool IsWhole(std::string_view text) {
    // A lone "-" leaves nothing and is refused. The limit of 11 digits applies once the sign is
    // off; the number itself is never computed, so it cannot overflow.
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return !text.empty() && text.size() <= 11 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The slot number after a prefix ("/par/sess/job/12" -> 12), canonical decimal below count; -1 otherwise.
int SlotOf(std::string_view path, std::string_view prefix, int count) {
    if (!StartsWith(path, prefix)) return -1;
    const std::string_view digits = path.substr(prefix.size());
    // One spelling per slot keeps this in step with the tree's keys, which std::to_string makes:
    // "7" passes, "07" does not. Two digits at most keep n below 100.
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n < count ? n : -1;
}

/// The items of a brace list "{a,b,c}"; nothing when text is not one.
std::optional<std::vector<std::string>> BraceList(const std::string& text) {
    // "{}" passes this test and yields one empty item, not an empty list.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == ',') {
            items.push_back(item);
            item.clear();
        } else if (text[i] == '{' || text[i] == '}') {
            return std::nullopt;
        } else {
            item += text[i];
        }
    }
    // The last item has no comma behind it, so it is added here; "{a,}" gives "a" and an empty
    // item.
    items.push_back(item);
    return items;
}

/// A job's time "XdYhZmWs", each part a whole number or "_" (a cleared slot).
bool IsJobTime(const std::string& text) {
    static const char kUnits[] = {'d', 'h', 'm', 's'};
    std::size_t pos = 0;
    for (char unit : kUnits) {
        // Each search starts behind the previous unit, so the units must all be there and in this
        // order: "1d_h30m_s" splits into "1", "_", "30" and "_".
        const std::size_t end = text.find(unit, pos);
        if (end == std::string::npos) return false;
        const std::string_view part = std::string_view(text).substr(pos, end - pos);
        if (part != "_" && !IsWhole(part)) return false;
        pos = end + 1;
    }
    // Text left over after the "s" refuses the time.
    return pos == text.size();
}

/// A job: {TIME,VALUE,FLAG,DESTINATION}.
bool IsJob(const std::string& value) {
    const auto items = BraceList(value);
    // BraceList splits at every comma, so a destination containing one makes a fifth item and is
    // refused here.
    if (!items || items->size() != 4) return false;
    const auto& it = *items;
    return IsJobTime(it[0]) && IsWhole(it[1]) && (it[2] == "0" || it[2] == "1") && StartsWith(it[3], "/") &&
           it[3].find('"') == std::string::npos;
}

/// A quoted value: "..." with no quote inside (commas are the value's own).
bool IsQuoted(const std::string& value) {
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. The first quote after the opening must be the last character, so an empty pair
    // passes.
    return value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
           value.find('"', 1) == value.size() - 1;
}

}  // namespace

// Fills the tree with every path it will ever have. m_order keeps the order of adding for Tree,
// because the map sorts by text and would put job/10 before job/2.
VeskSessions::VeskSessions(BenchCore& core) : m_core(core) {
    auto add = [this](std::string path, std::string value) {
        m_order.push_back(path);
        m_tree[std::move(path)] = std::move(value);
    };
    add(kMode, "off");
    std::string none = "{";
    for (int i = 0; i < kActiveSlots; ++i) none += i + 1 < kActiveSlots ? "n," : "n}";
    add(kActive, none);
    for (int i = 0; i < kJobs; ++i) add(kJobPrefix + std::to_string(i), kClearedJob);
    for (int i = 0; i < kCommands; ++i) add(kCommandPrefix + std::to_string(i), kClearedCommand);
}

std::string VeskSessions::Checksum(std::string_view command) {
    // Rotate left by two within a byte, then exclusive-or each character; 0x40 and two more
    // rotations close it.
    auto rotate = [](unsigned c) { return ((c << 2) | (c >> 6)) & 0xFFu; };
    // For "A" (0x41) the loop leaves 0x41; rotated that is 0x05, with 0x40 mixed in 0x45, rotated
    // again 0x15, so the result is "15". An empty command gives "01".
    unsigned c = 0;
    for (char ch : command) c = rotate(c) ^ static_cast<unsigned char>(ch);
    c = rotate(rotate(c) ^ 0x40u);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", c);
    return digits;
}

// Takes no lock itself: Take calls it with the bench lock held. It overwrites existing entries and
// never adds one, and a refused value leaves the old one in place.
bool VeskSessions::Set(const std::string& path, const std::string& value) {
    auto it = m_tree.find(path);
    if (it == m_tree.end()) return false;
    if (path == kMode) {
        if (value != "on" && value != "off") return false;
        it->second = value;
        return true;
    }
    if (path == kActive) {
        // One letter sets every slot; a list names all sixteen.
        std::string list = "{";
        if (value == "y" || value == "n") {
            for (int i = 0; i < kActiveSlots; ++i) list += value + (i + 1 < kActiveSlots ? "," : "}");
        } else {
            const auto items = BraceList(value);
            // The whole list is checked before anything is stored, so a bad flag cannot leave the
            // slots half changed.
            if (!items || items->size() != static_cast<std::size_t>(kActiveSlots)) return false;
            for (const auto& flag : *items)
                if (flag != "y" && flag != "n") return false;
            list = value;
        }
        it->second = list;
        return true;
    }
    if (SlotOf(path, kJobPrefix, kJobs) >= 0) {
        if (!IsJob(value)) return false;
        it->second = value;
        return true;
    }
    if (SlotOf(path, kCommandPrefix, kCommands) >= 0) {
        if (!IsQuoted(value)) return false;
        it->second = value;
        return true;
    }
    return false;
}

// Works in a fixed order: find the identifier, check and strip the checksum, then decide whether
// the line belongs to this branch. Lines that do not go back to the caller in out.line, with their
// identifier still on.
VeskSessions::Handling VeskSessions::Take(const std::string& received) {
    Handling out;
    std::string line = received;
    // An identifier between percent signs at the start asks for a reply.
    std::string id;
    if (!line.empty() && line.front() == '%') {
        // Without a closing percent sign id stays empty, and the text is treated as part of the
        // command.
        const std::size_t close = line.find('%', 1);
        if (close != std::string::npos) id = line.substr(0, close + 1);
    }

    // "@" and two uppercase hexadecimal digits at the end: the checksum of everything before.
    const std::size_t n = line.size();
    // Lowercase digits do not match, so "@1f" stays in the line unchecked. An identifier ends in
    // "%", so it cannot reach into these three characters and is always whole in what remains.
    if (n >= 3 && line[n - 3] == kChecksumMark && IsUpperHex(line[n - 2]) && IsUpperHex(line[n - 1])) {
        // The checksum covers the identifier too, so it is computed before the identifier is cut
        // off.
        const std::string command = line.substr(0, n - 3);
        if (Checksum(command) != line.substr(n - 2)) {
            ++m_checksumErrors;
            out.handled = true;
            if (!id.empty()) out.reply.push_back({0, Frame(kReplyError, id + kErrChecksum)});
            return out;
        }
        line = command;
        if (line.empty()) {
            out.handled = true;  // a checksum alone: nothing to carry out
            return out;
        }
    }

    const std::string command = line.substr(id.size());
    const std::size_t comma = command.find(',');
    const std::string verb = command.substr(0, comma);
    const std::string args = comma == std::string::npos ? std::string() : command.substr(comma + 1);
    const std::string path = args.substr(0, args.find(','));
    // The added slash keeps out paths that merely begin alike, such as "/par/sessions".
    const bool ours = (verb == "set" || verb == "print") && (path == kBranch || StartsWith(path, std::string(kBranch) + "/"));
    if (!ours) {
        out.line = line;
        return out;
    }

    out.handled = true;
    // Counts every session line, even one that then fails or has no identifier; lines with a wrong
    // checksum never get here. The count picks the entry in the knobs' lines, otherwise every
    // applies.
    const auto chosen = m_knobs.lines.find(m_sessionLines++);
    const Answer answer = chosen != m_knobs.lines.end() ? chosen->second : m_knobs.every;
    std::string body;
    const char* kind = kReplyOk;
    if (answer == Answer::Refused) {
        kind = kReplyError;
        body = kErrBadValue;
    } else if (verb == "print") {
        // Looks up everything after the verb, so a print with a further argument finds no path.
        // "/par/sess" itself has no entry either and is answered as unknown.
        auto it = m_tree.find(args);
        if (it == m_tree.end()) {
            kind = kReplyError;
            body = kErrUnknownPath;
        } else {
            body = it->second;
        }
    } else if (args.find(',') == std::string::npos) {
        kind = kReplyError;
        body = kErrSyntax;
    } else if (m_tree.count(path) == 0) {
        kind = kReplyError;
        // The value is all that follows the path's comma, so the commas inside a job or a list
        // survive.
        body = kErrUnknownPath;
    } else if (!Set(path, args.substr(path.size() + 1))) {
        kind = kReplyError;
        body = kErrBadValue;
    }

    // Placed after the work, so a Silent line or one without an identifier still changes the tree.
    if (id.empty() || answer == Answer::Silent) return out;
    const std::string echoed = answer == Answer::OtherIdentifier ? m_knobs.otherIdentifier : id;
    // The length is taken with the echoed identifier, so the frame stays well formed when
    // OtherIdentifier swaps it.
    std::string reply = Frame(kind, echoed + body);
    // With splitAfter 2, "RE" goes at once and the rest after splitGapMs. A cut at or beyond the
    // end falls through to one undelayed piece.
    if (answer == Answer::Split && m_knobs.splitAfter < reply.size()) {
        out.reply.push_back({0, reply.substr(0, m_knobs.splitAfter)});
        out.reply.push_back({std::uint64_t(m_knobs.splitGapMs) * 1000, reply.substr(m_knobs.splitAfter)});
        return out;
    }
    out.reply.push_back({answer == Answer::Slow ? std::uint64_t(m_knobs.slowReplyMs) * 1000 : 0, std::move(reply)});
    return out;
}

std::optional<std::string> VeskSessions::Parameter(std::string_view path) const {
    BenchLock lock(m_core.mutex);
    auto it = m_tree.find(path);
    if (it == m_tree.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, std::string>> VeskSessions::Tree() const {
    BenchLock lock(m_core.mutex);
    std::vector<std::pair<std::string, std::string>> tree;
    // The lookup cannot fail: the constructor enters each path in both containers and nothing
    // removes one.
    for (const std::string& path : m_order) tree.emplace_back(path, m_tree.find(path)->second);
    return tree;
}

VeskSessions::Knobs VeskSessions::GetKnobs() const {
    BenchLock lock(m_core.mutex);
    return m_knobs;
}

void VeskSessions::SetKnobs(const Knobs& knobs) {
    BenchLock lock(m_core.mutex);
    m_knobs = knobs;
    // Restarting the count makes the numbers in the new knobs' lines relative to this call. The
    // checksum error count carries on.
    m_sessionLines = 0;
}

std::size_t VeskSessions::ChecksumErrors() const {
    BenchLock lock(m_core.mutex);
    return m_checksumErrors;
}

}  // namespace sim
