// The Vantor command and reply lines: framing a body into a checked command line, and judging a
// reply line against the command it should answer. The check is CRC-16/XMODEM over the line up to
// its "*", written as four hexadecimal digits; it is tested before anything after the device letter
// is read, so a garbled reply can never be taken for an answer or a command error.
#include "qivutils/VantorParams.h"

#include <cstring>
#include <string_view>

#include "qivutils/CRC16.h"

namespace VantorParams {

namespace {

using CStringA = qiv_text::CQivStringT<char>;

// ---- the wire ------------------------------------------------------------------------------------
constexpr char kCommandStart = '#';
constexpr char kReplyStart = '$';
constexpr char kMaker[] = "VNT";
constexpr char kSensor = 'S';
constexpr char kTransmitter = 'T';
constexpr char kSeparator = ':';
constexpr char kCheckStart = '*';
constexpr char kLineEnd[] = "\r\n";
constexpr char kOk[] = "OK";
constexpr char kError[] = "ER";
constexpr char kVersionBody[] = "P,";

/// "$VNTS:" and the like: start, maker, device letter, separator.
constexpr std::size_t kHeaderLength = 1 + sizeof kMaker - 1 + 1 + 1;
/// "*" and four hexadecimal digits.
constexpr std::size_t kCheckLength = 5;
/// Digits of an index number.
constexpr std::size_t kMaxIndexDigits = 9;

// Bytes from 0x80 up fail whichever way char is defined: they are negative where it is signed and
// above 0x7E where it is not.
bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

unsigned Crc(std::string_view text) {
    static const CCRC16 crc;
    return crc.ComputeCRC16(0, text.data(), static_cast<int>(text.size()));
}

// -1 marks a character that is no hexadecimal digit. Both letter cases count, although Frame
// writes capitals only.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

CStringA Frame(char device, const char* body) {
    if (body == nullptr) return {};
    const std::size_t n = std::strlen(body);
    if (n == 0 || n > static_cast<std::size_t>(kMaxBodyLength)) return {};
    for (std::size_t i = 0; i < n; ++i)
        if (!Printable(body[i])) return {};
    std::string line;
    line += kCommandStart;
    line += kMaker;
    line += device;
    line += kSeparator;
    line += body;
    // The check covers everything from '#' through the body, so it has to be taken before the '*'
    // is appended.
    const unsigned check = Crc(line);
    static const char hex[] = "0123456789ABCDEF";
    line += kCheckStart;
    // Highest digit first, with leading zeros kept, so the check always fills four places: 0x89FA
    // is shifted by 12, 8, 4 and 0 and gives "89FA".
    for (int shift = 12; shift >= 0; shift -= 4) line += hex[(check >> shift) & 0xF];
    line += kLineEnd;
    return CStringA(line.c_str(), static_cast<int>(line.size()));
}

// The returned view points into body. "z,5," has only two commas, so just the trailing one is
// dropped and "z,5" remains, the name that Judge compares with the one in the reply.
std::string_view NameOf(std::string_view body) {
    int commas = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == ',' && ++commas == 3) return body.substr(0, i);
    }
    if (!body.empty() && body.back() == ',') body.remove_suffix(1);
    return body;
}

/// A reply taken apart: its data (when hasData) points into the reply.
struct Reply {
    std::string_view data;
    // Stays false when the line ends right after the result word; "OK:" with nothing behind it
    // sets this with empty data.
    bool hasData = false;
};

// The tests run from shape to check to content, and the first to fail decides the result. out may
// already be filled when kOtherCommand or kCommandError comes back, so callers use it only after
// kReplyOk, and only while text still exists.
int Judge(char device, const char* text, const char* body, Reply& out) {
    if (text == nullptr) return kNotReply;
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // 15 is the 6-character header, a one-character name, ':', a two-letter result and the
    // 5-character check. The fixed positions read below rely on this minimum.
    if (line.size() < static_cast<std::size_t>(kShortestReply)) return kNotReply;
    for (char c : line)
        if (!Printable(c)) return kNotReply;
    if (line[0] != kReplyStart || line.substr(1, sizeof kMaker - 1) != kMaker || line[kHeaderLength - 2] != device ||
        line[kHeaderLength - 1] != kSeparator)
        return kNotReply;
    // Counting from the end of the line lets the data hold a '*' of its own.
    const std::size_t star = line.size() - kCheckLength;
    if (line[star] != kCheckStart) return kNotReply;
    unsigned check = 0;
    for (std::size_t i = star + 1; i < line.size(); ++i) {
        const int v = HexValue(line[i]);
        if (v < 0) return kNotReply;
        // Exactly four digits are read, so the value stays within 0xFFFF and cannot overflow.
        check = check * 16 + static_cast<unsigned>(v);
    }
    if (Crc(line.substr(0, star)) != check) return kBadCheck;

    // Name, result and data lie between the header and the check; a name holds no ':'.
    std::string_view rest = line.substr(kHeaderLength, star - kHeaderLength);
    // The first ':' ends the name; later ones, as in "z,5:OK:a:b", stay in the data, here "a:b".
    const std::size_t afterName = rest.find(kSeparator);
    if (afterName == std::string_view::npos) return kMalformed;
    const std::string_view name = rest.substr(0, afterName);
    rest.remove_prefix(afterName + 1);
    // With fewer than two characters left, substr gives a shorter view, which matches neither word
    // and ends as kMalformed.
    const std::string_view result = rest.substr(0, 2);
    if (result != kOk && result != kError) return kMalformed;
    rest.remove_prefix(result.size());
    if (!rest.empty()) {
        if (rest[0] != kSeparator) return kMalformed;
        out.data = rest.substr(1);
        out.hasData = true;
    }
    // The name is compared before OK and ER are told apart, so an error reply to a different
    // command is kOtherCommand, not kCommandError.
    if (body != nullptr && name != NameOf(body)) return kOtherCommand;
    return result == kOk ? kReplyOk : kCommandError;
}

/// "INDEX,TEXT": an optional '-', 1 to 9 digits, a comma, the text.
bool SplitIndexed(std::string_view data, int& index, std::string_view& text) {
    // Only the first comma splits: "-5,a,b" gives the index -5 and the text "a,b".
    const std::size_t comma = data.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view number = data.substr(0, comma);
    const bool negative = !number.empty() && number[0] == '-';
    if (negative) number.remove_prefix(1);
    // Nine digits reach 999999999 at most, which fits a 32-bit int and long. A lone "-" is refused
    // here too, as nothing is left once the sign is removed.
    if (number.empty() || number.size() > kMaxIndexDigits) return false;
    long value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    index = static_cast<int>(negative ? -value : value);
    text = data.substr(comma + 1);
    return true;
}

int Version(char device, const char* reply, qiv_text::CQivStringW& version) {
    Reply r;
    const int result = Judge(device, reply, kVersionBody, r);
    if (result != kReplyOk) return result;
    if (!r.hasData || r.data.empty()) return kBadData;
    // The view is not NUL-terminated, as the '*' and the check follow it in the reply; the
    // explicit length keeps them out of the version.
    version = qiv_text::CQivStringW(CStringA(r.data.data(), static_cast<int>(r.data.size())));
    return kReplyOk;
}

}  // namespace

CStringA MakeSensorCommand(const char* body) { return Frame(kSensor, body); }

CStringA MakeTransmitterCommand(const char* body) { return Frame(kTransmitter, body); }

CStringA ReplyName(const char* body) {
    if (body == nullptr) return {};
    const std::string_view name = NameOf(body);
    return CStringA(name.data(), static_cast<int>(name.size()));
}

int ParseSensorData(const char* reply, const char* body) {
    Reply r;
    return Judge(kSensor, reply, body, r);
}

int ParseTransmitterData(const char* reply, const char* body, int* index, char* text, int textSize) {
    Reply r;
    const int result = Judge(kTransmitter, reply, body, r);
    // Without an index the data is not examined, and text is left alone even when a buffer was
    // passed.
    if (result != kReplyOk || index == nullptr) return result;
    int number = 0;
    std::string_view entry;
    if (!r.hasData || !SplitIndexed(r.data, number, entry)) return kBadData;
    if (text != nullptr) {
        // One byte is kept for the NUL, so a textSize of 100 takes at most 99 characters; a longer
        // entry is refused, not cut. Every test comes before the first write, which leaves both
        // outputs untouched on failure.
        if (textSize < 1 || entry.size() > static_cast<std::size_t>(textSize - 1)) return kBadData;
        std::memcpy(text, entry.data(), entry.size());
        text[entry.size()] = 0;
    }
    *index = number;
    return kReplyOk;
}

int ParseSensorVersion(const char* reply, qiv_text::CQivStringW& version) { return Version(kSensor, reply, version); }

int ParseTransmitterVersion(const char* reply, qiv_text::CQivStringW& version) {
    return Version(kTransmitter, reply, version);
}

}  // namespace VantorParams
