// The Vantor command and reply lines as docs/VANTOR_FRAMING.md gives them: its worked examples,
// byte for byte, the parse results, and the two promises the data stop and the retries rely on (a
// garbled reply is never an answer or a command error; no piece of a measurement frame is ever a
// reply).
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qivutils/VantorParams.h"

namespace {

using namespace VantorParams;
using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringW;

std::string Str(const CStringA& s) { return std::string(static_cast<const char*>(s), static_cast<std::size_t>(s.GetLength())); }

// A command line is '#', the device's prefix, the body as given, '*', four upper-case check digits
// and CR LF. A comma at the end of the body is the caller's business: "Y,1,2,K=1.0021;O=-0.013"
// has none and none is added.
TEST(VantorFraming, CommandLinesAreTheDocumentsExamples) {
    struct Case {
        bool sensor;
        const char* body;
        const char* line;
    };
    const Case cases[] = {
        {true, "P,", "#VNTS:P,*89FA\r\n"},
        {true, "C,", "#VNTS:C,*DFDA\r\n"},
        {true, "B,", "#VNTS:B,*ECEB\r\n"},
        {true, "z,5,", "#VNTS:z,5,*AF3E\r\n"},
        {true, "a,1,", "#VNTS:a,1,*6642\r\n"},
        {true, "a,F,", "#VNTS:a,F,*F78C\r\n"},
        {true, "Y,1,2,K=1.0021;O=-0.013", "#VNTS:Y,1,2,K=1.0021;O=-0.013*1808\r\n"},
        {true, "Y,2,3,", "#VNTS:Y,2,3,*C530\r\n"},
        {true, "Q,", "#VNTS:Q,*BACB\r\n"},
        {false, "P,", "#VNTT:P,*D8D7\r\n"},
        {false, "Z,1,", "#VNTT:Z,1,*9CF5\r\n"},
        {false, "Z,2,", "#VNTT:Z,2,*C9A6\r\n"},
        {false, "Z,3,", "#VNTT:Z,3,*FA97\r\n"},
        {false, "Z,4,", "#VNTT:Z,4,*6300\r\n"},
        {false, "J,+12,0,", "#VNTT:J,+12,0,*D740\r\n"},
        {false, "J,0,0,", "#VNTT:J,0,0,*6E77\r\n"},
        {false, "J,0,-5,", "#VNTT:J,0,-5,*A75F\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The body "P," ends in 89FA for the sensor and D8D7 for the transmitter, so the check
        // covers the prefix as well.
        EXPECT_EQ(Str(c.sensor ? MakeSensorCommand(c.body) : MakeTransmitterCommand(c.body)), c.line);
    }
}

// Both builders refuse a body by returning an empty string. The limit is tried on both sides:
// kMaxBodyLength characters are framed, one more is not.
TEST(VantorFraming, BodiesThatCannotTravelAsOneLineAreNotFramed) {
    const std::string longest(kMaxBodyLength, 'x');
    EXPECT_FALSE(MakeSensorCommand(longest.c_str()).IsEmpty());
    const std::string tooLong(kMaxBodyLength + 1, 'x');
    // CR and LF would end the line early on the wire; tab, DEL and the two bytes of a UTF-8 letter
    // show that the body must be printable ASCII.
    for (const char* body : {static_cast<const char*>(nullptr), "", tooLong.c_str(), "Y,1,1,a\rb", "Y,1,1,a\nb",
                             "Y,1,1,\t", "Y,1,1,\x7f", "Y,1,1,\xc3\xa9"}) {
        SCOPED_TRACE(body ? body : "(null)");
        EXPECT_TRUE(MakeSensorCommand(body).IsEmpty());
        EXPECT_TRUE(MakeTransmitterCommand(body).IsEmpty());
    }
}

// The name leaves out the comma it stops at: "z,5," becomes "z,5". With three commas or more the
// cut falls at the third, so "Y,1,2,a,b,c" gives "Y,1,2" and the text after it stays out of the
// name.
TEST(VantorFraming, AReplyIsNamedByTheBodyUpToItsThirdComma) {
    const std::pair<const char*, const char*> cases[] = {
        {"P,", "P"},           {"z,5,", "z,5"},     {"a,F,", "a,F"},         {"Y,1,2,K=1.0021;O=-0.013", "Y,1,2"},
        {"Y,1,2,", "Y,1,2"},   {"Z,3,", "Z,3"},     {"J,+12,0,", "J,+12,0"}, {"Y,1,2,a,b,c", "Y,1,2"},
        {"P", "P"},
    };
    for (const auto& [body, name] : cases) EXPECT_EQ(Str(ReplyName(body)), name) << body;
}

TEST(VantorFraming, SensorRepliesGiveTheDocumentedResults) {
    struct Case {
        const char* reply;
        const char* body;
        int result;
    };
    // The results show the order of the steps. Form comes first: a check digit that is not hex
    // gives kNotReply, not kBadCheck. Then the check: "OJ" gives kBadCheck although its status is
    // unreadable too. The name comes later and is compared whole, so a reply named "Y,1,2" does
    // not answer the body "Y,1,22,".
    const Case cases[] = {
        {"$VNTS:P:OK:VANTOR SENSOR 2.31*EF15", "P,", kReplyOk},
        {"$VNTS:C:OK*664A", "C,", kReplyOk},
        {"$VNTS:C:OK*664a", "C,", kReplyOk},            // either case of the check
        {"$VNTS:C:OK*664A\r\n", "C,", kReplyOk},        // a trailing line end is ignored
        {"$VNTS:B:OK*10FE", "B,", kReplyOk},
        {"$VNTS:Y,1,2:OK*023E", "Y,1,2,K=1.0021;O=-0.013", kReplyOk},
        {"$VNTS:Y,4,4:OK*66A6", "Y,4,4,", kReplyOk},
        {"$VNTS:z,12:OK*ABFD", "z,12,", kReplyOk},
        {"$VNTS:a,4:OK*689A", "a,4,", kReplyOk},
        {"$VNTS:C:OK*664A", nullptr, kReplyOk},         // no command given: any name
        {"$VNTS:z,5:ER:GAIN RANGE*9142", "z,5,", kCommandError},
        {"$VNTS:Q:ER:UNKNOWN COMMAND*9CB0", "Q,", kCommandError},
        {"", "C,", kNotReply},
        {nullptr, "C,", kNotReply},
        {"$VNTS:C:OK*664", "C,", kNotReply},            // 14 characters
        {"$VNTT:P:OK:VANTOR TX 1.4*0104", "P,", kNotReply},  // the transmitter's
        {"#VNTS:P,*89FA", "P,", kNotReply},             // a command, not a reply
        {"$VNTS:C:OK*66G4", "C,", kNotReply},
        {"$VNTS:C:OK-664A", "C,", kNotReply},
        {"x$VNTS:C:OK*664A", "C,", kNotReply},
        {"$VNTS:C:OJ*664A", "C,", kBadCheck},
        {"$VNTS:C:OK*664B", "C,", kBadCheck},
        {"$VNTS:Y,1,2:OK*023E", "Y,1,3,K=1.0021;O=-0.013", kOtherCommand},
        {"$VNTS:Y,1,2:OK*023E", "Y,1,22,", kOtherCommand},
        {"$VNTS:C:OK*664A", "P,", kOtherCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "(null)");
        EXPECT_EQ(ParseSensorData(c.reply, c.body), c.result);
    }
}

// Replies built with a check that matches, to reach the parse steps after the check.
std::string Checked(const std::string& head) {
    // CRC-16/XMODEM, bit by bit (the library's table form is checked against the examples above).
    std::uint16_t crc = 0;
    // The CRC covers the whole head, '$' included, and leaves out the '*'. Reading the characters
    // as unsigned keeps a byte above 0x7F from being sign-extended.
    for (unsigned char ch : head) {
        crc ^= static_cast<std::uint16_t>(ch << 8);
        // Eight shifts move the byte out of the high half, and 0x1021 is folded in when a 1 falls
        // out. For '$' (0x24) from zero: 2400, 4800, 9000, 3021, 6042, C084, 9129, 3273, 64E6.
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    char tail[8];
    // Leading zeros are kept because the check field has a fixed width, as in 023E.
    std::snprintf(tail, sizeof tail, "*%04X", crc);
    return head + tail;
}

// The check matches here, so the refusal comes from the status: it is OKAY, NO, empty or xy
// instead of OK or ER. The last reply also has another name, "C;OK", and is still malformed, so an
// unreadable status outranks a wrong name.
TEST(VantorFraming, WellCheckedButUnreadableRepliesAreMalformed) {
    for (const std::string& head : {std::string("$VNTS:C:OKAY"), std::string("$VNTS:C:NO"), std::string("$VNTS:C::OK"),
                                    std::string("$VNTS:C;OK:xy")}) {
        SCOPED_TRACE(head);
        EXPECT_EQ(ParseSensorData(Checked(head).c_str(), "C,"), kMalformed);
    }
    // With a null body no name can mismatch; the reply fails because no colon follows the name.
    EXPECT_EQ(ParseSensorData(Checked("$VNTS:Cxyzw").c_str(), nullptr), kMalformed);
    EXPECT_EQ(ParseSensorData(Checked("$VNTS:C:OK:").c_str(), "C,"), kReplyOk);
}

// The data splits at its first comma, and later commas and colons stay in the text: "-12,a,b:c"
// gives -12 and "a,b:c". An empty text, as in "5,", is a good answer and not kBadData.
TEST(VantorFraming, TransmitterCalibrationRepliesGiveIndexAndText) {
    int index = -1;
    char text[kTextBytes] = {};
    EXPECT_EQ(ParseTransmitterData("$VNTT:Z,1:OK:7,K=1.0021;O=-0.013*C174", "Z,1,", &index, text, sizeof text), kReplyOk);
    EXPECT_EQ(index, 7);
    EXPECT_STREQ(text, "K=1.0021;O=-0.013");
    EXPECT_EQ(ParseTransmitterData("$VNTT:Z,2:OK:7,K=0.9987;O=0.004*24AA", "Z,2,", &index, text, sizeof text), kReplyOk);
    EXPECT_STREQ(text, "K=0.9987;O=0.004");
    EXPECT_EQ(ParseTransmitterData(Checked("$VNTT:Z,3:OK:-12,a,b:c").c_str(), "Z,3,", &index, text, sizeof text), kReplyOk);
    EXPECT_EQ(index, -12);
    EXPECT_STREQ(text, "a,b:c");
    EXPECT_EQ(ParseTransmitterData(Checked("$VNTT:Z,3:OK:5,").c_str(), "Z,3,", &index, text, sizeof text), kReplyOk);
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(text, "");
    // Without an index asked for, the data is not read (the version reply).
    EXPECT_EQ(ParseTransmitterData("$VNTT:P:OK:VANTOR TX 1.4*0104", "P,"), kReplyOk);
    EXPECT_EQ(ParseTransmitterData("$VNTT:Z,1:ER*933A", "Z,1,", &index, text, sizeof text), kCommandError);
    EXPECT_EQ(ParseTransmitterData("$VNTS:C:OK*664A", "C,"), kNotReply);
}

TEST(VantorFraming, UnreadableCalibrationDataLeavesIndexAndTextAlone) {
    // The longest text the transmitter's 99-byte read passes: the line is 98 characters.
    const std::string longest = Checked("$VNTT:Z,1:OK:7," + std::string(78, 'x'));
    // The head up to the text is 15 characters, the text 78, and the check with its '*' 5.
    ASSERT_EQ(longest.size(), 98u);
    int index = 0;
    char text[kTextBytes];
    EXPECT_EQ(ParseTransmitterData(longest.c_str(), "Z,1,", &index, text, sizeof text), kReplyOk);
    EXPECT_EQ(std::string(text), std::string(78, 'x'));
    char small[8];
    // The data is in turn missing, empty, without a comma, a letter for the index, no index, a
    // lone minus, ten digits (though 1234567890 fits a 32-bit int), a plus sign, and a text of
    // eight characters, which needs nine bytes with its NUL.
    for (const std::string& reply :
         {Checked("$VNTT:Z,1:OK"), Checked("$VNTT:Z,1:OK:"), Checked("$VNTT:Z,1:OK:7"), Checked("$VNTT:Z,1:OK:x,T"),
          Checked("$VNTT:Z,1:OK:,T"), Checked("$VNTT:Z,1:OK:-,T"), Checked("$VNTT:Z,1:OK:1234567890,T"),
          Checked("$VNTT:Z,1:OK:+1,T"), Checked("$VNTT:Z,1:OK:1,12345678")}) {
        SCOPED_TRACE(reply);
        index = 99;
        std::memcpy(small, "before", 7);
        EXPECT_EQ(ParseTransmitterData(reply.c_str(), "Z,1,", &index, small, sizeof small), kBadData);
        // The last reply has a readable index, 1, yet 99 must stand: index and text are written
        // together or not at all.
        EXPECT_EQ(index, 99);
        EXPECT_STREQ(small, "before");
    }
    EXPECT_EQ(ParseTransmitterData(Checked("$VNTT:Z,1:OK:1,1234567").c_str(), "Z,1,", &index, small, sizeof small),
              kReplyOk);
    EXPECT_STREQ(small, "1234567");
}

// The version parsers expect the name P themselves, so a good reply to C is kOtherCommand. An OK
// without data is kBadData, not an empty version.
TEST(VantorFraming, VersionTextsComeOnlyFromOkRepliesWithData) {
    CStringW version(u"unchanged");
    EXPECT_EQ(ParseSensorVersion("$VNTS:P:OK:VANTOR SENSOR 2.31*EF15", version), kReplyOk);
    EXPECT_EQ(version.ToUtf8(), "VANTOR SENSOR 2.31");
    EXPECT_EQ(ParseTransmitterVersion("$VNTT:P:OK:VANTOR TX 1.4*0104", version), kReplyOk);
    EXPECT_EQ(version.ToUtf8(), "VANTOR TX 1.4");
    version = u"unchanged";
    EXPECT_EQ(ParseSensorVersion(Checked("$VNTS:P:OK").c_str(), version), kBadData);
    EXPECT_EQ(ParseSensorVersion(Checked("$VNTS:P:ER:BUSY").c_str(), version), kCommandError);
    EXPECT_EQ(ParseSensorVersion("$VNTS:C:OK*664A", version), kOtherCommand);
    EXPECT_EQ(ParseTransmitterVersion("$VNTS:P:OK:VANTOR SENSOR 2.31*EF15", version), kNotReply);
    EXPECT_EQ(version.ToUtf8(), "unchanged");
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

TEST(VantorFraming, NoSingleCharacterChangeMakesAReplyAnAnswerOrACommandError) {
    const std::pair<std::string, const char*> replies[] = {
        {"$VNTS:P:OK:VANTOR SENSOR 2.31*EF15", "P,"}, {"$VNTS:C:OK*664A", "C,"},
        {"$VNTS:z,5:ER:GAIN RANGE*9142", "z,5,"},     {"$VNTS:Y,1,2:OK*023E", "Y,1,2,"},
    };
    for (const auto& [good, body] : replies) {
        for (std::size_t i = 0; i < good.size(); ++i) {
            // A CRC-16 catches any error confined to 16 adjacent bits, so one changed character in
            // the head cannot keep its check. A changed check digit no longer fits the head, or is
            // not hex at all.
            for (int c = 0x20; c <= 0x7E; ++c) {
                std::string bad = good;
                if (bad[i] == c) continue;
                // Only the case of a check digit may change without changing the reply.
                if (i >= good.size() - 4 && IsHexDigit(bad[i]) && std::tolower(bad[i]) == std::tolower(c)) continue;
                bad[i] = static_cast<char>(c);
                const int r = ParseSensorData(bad.c_str(), body);
                ASSERT_TRUE(r != kReplyOk && r != kCommandError) << bad << " gave " << r;
            }
        }
    }
}

// A measurement frame: "NB013R", the angle, channel, the sensor's 11 bytes, status, check, CR LF.
std::string Frame(std::int32_t angle, std::uint8_t channel, const std::string& own, std::uint8_t status) {
    std::string f = "NB013R";
    const auto a = static_cast<std::uint32_t>(angle);
    // The angle goes low byte first: 123456 is 0x0001E240 and is sent as 40 E2 01 00.
    for (int k = 0; k < 4; ++k) f += static_cast<char>((a >> (8 * k)) & 0xFF);
    f += static_cast<char>(channel);
    f += own;
    f += static_cast<char>(status);
    unsigned v = 0;
    // The check rotates its eight bits left by two, then XORs in the next byte: 'N' gives 4E, and
    // 'B' then gives 39 ^ 42 = 7B. One more rotation follows the last byte.
    for (unsigned char ch : f) v = (((v << 2) | (v >> 6)) & 0xFF) ^ ch;
    f += static_cast<char>(((v << 2) | (v >> 6)) & 0xFF);
    return f + "\r\n";
}

// What the controller's line read makes of the stream from any starting byte: the text up to the
// first line end, as the C string the parser is handed (it ends at a NUL).
std::vector<std::string> Pieces(const std::string& frame) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < frame.size(); ++start) {
        // The closing CR LF means that a line end is found from any start. Data bytes that happen
        // to be CR or LF cut the piece earlier, and a start on a line end gives an empty piece.
        std::size_t end = frame.find_first_of("\r\n", start);
        std::string piece = frame.substr(start, end - start);
        pieces.push_back(std::string(piece.c_str()));
    }
    return pieces;
}

TEST(VantorFraming, NoPieceOfAMeasurementFrameIsEverAReply) {
    std::mt19937 rng(7);
    // A '$' in the channel byte leaves 13 more bytes before CR LF, so 14 characters, one short of
    // "$VNTS:C:OK*664A". It cannot usefully stand earlier, as the angle's top byte is 00 or FF
    // within 3240000 either way. 68109 is 0x00010A0D, which puts CR LF into the angle itself.
    std::vector<std::string> frames = {
        Frame(123456, 1, std::string(11, '\0'), 0x00), Frame(-3240000, 2, std::string(11, '\0'), 0x41),
        // The sensor's own bytes and the status spell as much of a reply as fits after the angle.
        Frame(3240000, 'C', "$VNTS:C:OK*", 'F'), Frame(-1, '$', "VNTS:C:OK*6", '6'),
        Frame(68109, 1, std::string(11, 'A'), 0x0A),
    };
    std::uniform_int_distribution<std::int32_t> angle(-3240000, 3240000);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        std::string own(11, '\0');
        for (char& c : own) c = static_cast<char>(byte(rng));
        frames.push_back(Frame(angle(rng), static_cast<std::uint8_t>(byte(rng)), own, static_cast<std::uint8_t>(byte(rng))));
    }
    for (const std::string& frame : frames) {
        for (const std::string& piece : Pieces(frame)) {
            const int r = ParseSensorData(piece.c_str(), "C,");
            // A null body accepts any name, so this parse also catches a piece that would answer
            // some other command.
            const int any = ParseSensorData(piece.c_str(), nullptr);
            ASSERT_TRUE(r != kReplyOk && r != kCommandError && any != kReplyOk && any != kCommandError) << piece;
        }
    }
}

}  // namespace
