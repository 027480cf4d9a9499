// The framing of the Vantor laser sensor's and transmitter's commands and replies, and the
// calibration table the two devices share. A command body such as "z,5," travels as one checked
// ASCII line ("#VNTS:z,5,*AF3E" CR LF); the device answers a line that names the command and says
// OK or ER ("$VNTS:z,5:OK*..."). docs/VANTOR_FRAMING.md describes the lines, the parse results and
// the read limits, with worked examples.
#pragma once
#include "qivutils/QivString.h"

namespace VantorParams {

/// Rows and columns of the calibration table, and the bytes of one entry's text (NUL included).
inline constexpr int kRows = 4;
inline constexpr int kColumns = 4;
inline constexpr int kTextBytes = 100;

/// One calibration entry: a presence byte (non-zero: the entry holds data) and its text, a
/// NUL-terminated string of up to kTextBytes - 1 characters.
struct CalibrationEntry {
    unsigned char present;
    char text[kTextBytes];
};

/// The 4 x 4 calibration table of a Vantor sensor; the transmitter fills row 1 (entries[0]).
/// Value-initialise it (`CalibrationData data{};`) for an empty table.
struct CalibrationData {
    CalibrationEntry entries[kRows][kColumns];
};

/// Results of the reply parsers (docs/VANTOR_FRAMING.md, "What the parsers give").
enum ParseResult : int {
    kReplyOk = 0,            ///< an OK reply of the device, naming the command
    kNotReply = 1,           ///< empty, too short, not printable ASCII, or not a reply of this device
    kCommandError = 2,       ///< an ER reply of the device, naming the command
    kBadCheck = 3,           ///< the shape of a reply with a check that does not match
    kOtherCommand = 4,       ///< a good reply naming another command
    kMalformed = 5,          ///< no result, an unknown result word, or stray characters after it
    kBadData = 6,            ///< the reply's data is missing or cannot be read as asked
};

/// Longest command body that is framed.
inline constexpr int kMaxBodyLength = 140;
/// Shortest reply line (without CR LF); every piece of a measurement frame is shorter.
inline constexpr int kShortestReply = 15;

/// The sensor command line for body ("P," -> "#VNTS:P,*89FA\r\n"). Empty when the body is null,
/// empty, longer than kMaxBodyLength or holds a character outside printable ASCII.
qiv_text::CQivStringT<char> MakeSensorCommand(const char* body);
/// The transmitter command line for body ("Z,1," -> "#VNTT:Z,1,*9CF5\r\n"); empty as above.
qiv_text::CQivStringT<char> MakeTransmitterCommand(const char* body);

/// The name a reply to body carries: the body up to its third comma; with fewer than three commas
/// without its trailing comma ("Y,1,2,TEXT" -> "Y,1,2", "P," -> "P").
qiv_text::CQivStringT<char> ReplyName(const char* body);

/// Judges a sensor reply line (without its CR LF) as the answer to body (null: any command).
/// Returns a ParseResult.
int ParseSensorData(const char* reply, const char* body = nullptr);
/// Judges a transmitter reply line as the answer to body (null: any command). With index non-null
/// an OK reply must carry "INDEX,TEXT": index receives the number and text (textSize bytes) the text
/// with its NUL; otherwise kBadData and neither is touched. Returns a ParseResult.
int ParseTransmitterData(const char* reply, const char* body, int* index = nullptr, char* text = nullptr,
                         int textSize = 0);
/// The version text of the sensor's reply to "P,": 0 and version set for an OK reply with data;
/// otherwise the parse result (kBadData without data) and version unchanged.
int ParseSensorVersion(const char* reply, qiv_text::CQivStringW& version);
/// As ParseSensorVersion, for the transmitter's reply to "P,".
int ParseTransmitterVersion(const char* reply, qiv_text::CQivStringW& version);

}  // namespace VantorParams
