// The table reader's stream, read by read: what of the caster's answer (or of the receiver's reply
// groups around it) goes into the file, for reads split at every byte; the end marker's line end;
// the receiver's error; caster text that holds "RE"; and that no byte is written twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "periphery/network/SourceTableStream.h"

using periphery_network::CSourceTableStream;
using periphery_network::TableSource;

namespace {

const std::string kTable =
    "SOURCETABLE 200 OK\r\nServer: test\r\n\r\n"
    "CAS;caster.example.com;2101;Example;x;0;DEU;50.00;8.00;0.0.0.0;0;none\r\n"
    "NET;REGIONAL;REFERENCE NETWORK RE123 BREMEN;B;N;none;none;none;none\r\n"
    "STR;MOUNT;MOUNT;RTCM 3.2;1004(1);2;GPS;NET;DEU;50.00;8.00;0;0;x;none;B;N;9600;none\r\n"
    "ENDSOURCETABLE\r\n";
// What a modem sends once the caster has closed the connection.
const std::string kAfterTable = "\r\nNO CARRIER\r\n";

/// The receiver's output for data: reply groups of at most group bytes of data, each opened by "RE",
/// the hex length of what follows ("%%", LF and the data), "%%" and LF.
std::string Groups(const std::string& data, std::size_t group) {
    std::string out;
    for (std::size_t pos = 0; pos < data.size(); pos += group) {
        const std::string piece = data.substr(pos, group);
        char count[8];
        std::snprintf(count, sizeof count, "%03X", static_cast<unsigned>(piece.size() + 3));
        out += "RE" + std::string(count) + "%%\n" + piece;
    }
    return out;
}

/// Feeds the reads in order; the bytes written.
std::string Read(CSourceTableStream& stream, const std::vector<std::string>& reads) {
    std::string table;
    for (const std::string& r : reads) {
        if (r.empty())
            stream.Pause();
        else
            stream.Feed(r, table);
    }
    return table;
}

TEST(SourceTableStream, TheCastersAnswerIsWrittenAsItCameUpToTheMarkersLineEndWhereverTheReadsSplit) {
    const std::string answer = kTable + kAfterTable;
    for (std::size_t split = 0; split <= answer.size(); ++split) {
        CSourceTableStream stream(TableSource::Caster);
        const std::string table = Read(stream, {answer.substr(0, split), answer.substr(split)});
        ASSERT_EQ(table, kTable) << "split at " << split;
        ASSERT_TRUE(stream.Ended()) << split;
        ASSERT_TRUE(stream.HeaderSeen()) << split;
    }
}

TEST(SourceTableStream, TheReceiversReplyGroupsAreTakenOutWhereverGroupsAndReadsSplit) {
    for (std::size_t group : {1u, 3u, 8u, 14u, 100u, 4092u}) {
        const std::string output = Groups(kTable + kAfterTable, group);
        for (std::size_t split = 0; split <= output.size(); split += (group < 8 ? 7 : 1)) {
            CSourceTableStream stream(TableSource::Receiver);
            const std::string table = Read(stream, {output.substr(0, split), output.substr(split)});
            ASSERT_EQ(table, kTable) << "groups of " << group << ", split at " << split;
            ASSERT_TRUE(stream.Ended());
        }
    }
}

TEST(SourceTableStream, ReadsOfOneByteEachWriteEveryByteOnce) {
    for (TableSource source : {TableSource::Caster, TableSource::Receiver}) {
        const std::string input = source == TableSource::Caster ? kTable : Groups(kTable, 50);
        CSourceTableStream stream(source);
        std::string table;
        for (char c : input) stream.Feed(std::string(1, c), table);
        EXPECT_EQ(table, kTable);
        EXPECT_TRUE(stream.Ended());
    }
}

struct EndCase {
    const char* name;
    std::vector<std::string> reads;  // an empty read is a read that brought nothing
    std::string table;
    bool ended;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MarkerLineEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(MarkerLineEnds, EndTheTable) {
    CSourceTableStream stream(TableSource::Caster);
    EXPECT_EQ(Read(stream, GetParam().reads), GetParam().table);
    EXPECT_EQ(stream.Ended(), GetParam().ended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerLineEnds,
    ::testing::Values(EndCase{"cr_lf", {"x\r\nENDSOURCETABLE\r\nNO"}, "x\r\nENDSOURCETABLE\r\n", true},
                      EndCase{"lf_alone", {"x\nENDSOURCETABLE\nNO"}, "x\nENDSOURCETABLE\n", true},
                      EndCase{"cr_then_a_pause", {"ENDSOURCETABLE\r", "", "\nlate"}, "ENDSOURCETABLE\r", true},
                      EndCase{"marker_then_a_pause", {"ENDSOURCETABLE", "", "\r\n"}, "ENDSOURCETABLE", true},
                      EndCase{"marker_then_text", {"ENDSOURCETABLEX\r\n"}, "ENDSOURCETABLE", true},
                      EndCase{"line_end_in_the_next_read", {"ENDSOURCETABLE", "\r", "\nmore"}, "ENDSOURCETABLE\r\n", true},
                      EndCase{"no_marker", {"SOURCETABLE 200 OK\r\n", "", "STR;A\r\n"}, "SOURCETABLE 200 OK\r\nSTR;A\r\n",
                              false},
                      EndCase{"nothing_after_the_end_is_taken", {"ENDSOURCETABLE\r\n", "again ENDSOURCETABLE\r\n"},
                              "ENDSOURCETABLE\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceTableStream, CasterTextHoldingREIsKeptOnBothPaths) {
    // A reply group's opening is "RE", three hex digits and "%%": "REFERENCE", "RE123 B" and a
    // lone "RE" at a read's end are the caster's text.
    const std::string text = "NET;REFERENCE NETWORK RE123 BREMEN;RE";
    for (TableSource source : {TableSource::Caster, TableSource::Receiver}) {
        CSourceTableStream stream(source);
        const std::string input = source == TableSource::Caster ? text : Groups(text, 20);
        EXPECT_EQ(Read(stream, {input, " more"}), text + " more");
    }
}

TEST(SourceTableStream, AnOpeningAtTheEndOfAReadWaitsForTheNext) {
    CSourceTableStream stream(TableSource::Receiver);
    std::string table;
    stream.Feed("abcRE0", table);
    EXPECT_EQ(table, "abc");
    EXPECT_EQ(stream.HeldBack(), 3u);
    stream.Feed("1x", table);  // not an opening after all
    EXPECT_EQ(table, "abcRE01x");
    stream.Feed("RE004%%\nZ", table);
    EXPECT_EQ(table, "abcRE01xZ");
}

struct ErrorCase {
    const char* name;
    TableSource source;
    std::string output;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ReceiverErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReceiverErrors, AreSeenWhereverTheReadsSplit) {
    const std::string& output = GetParam().output;
    for (std::size_t split = 0; split <= output.size(); ++split) {
        CSourceTableStream stream(GetParam().source);
        Read(stream, {output.substr(0, split), output.substr(split)});
        ASSERT_TRUE(stream.ReceiverError()) << split;
        ASSERT_FALSE(stream.Ended());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverErrors,
    ::testing::Values(ErrorCase{"in_a_group", TableSource::Receiver, Groups("{22,Unable to connect}\r\n", 4092)},
                      ErrorCase{"its_brace_in_the_opening", TableSource::Receiver, "RE01A%%{22,Unable to connect}\r\n"},
                      ErrorCase{"from_the_caster_path", TableSource::Caster, "{22,Unable to connect}\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceTableStream, AnErrorTextAfterTheEndMarkerIsNotTheReceiversError) {
    // The table ends at its marker's line end: a later reply in the same read or a later one is not
    // looked at, on either path and wherever the reads split.
    for (TableSource source : {TableSource::Caster, TableSource::Receiver}) {
        const std::string after = "{22,Unable to connect}\r\n";
        const std::string output = source == TableSource::Caster ? kTable + after : Groups(kTable + after, 4092);
        for (std::size_t split = 0; split <= output.size(); ++split) {
            CSourceTableStream stream(source);
            ASSERT_EQ(Read(stream, {output.substr(0, split), output.substr(split)}), kTable) << split;
            ASSERT_TRUE(stream.Ended()) << split;
            ASSERT_FALSE(stream.ReceiverError()) << split;
        }
    }
}

struct AnswerCase {
    const char* name;
    std::string received;
    bool last;
    bool split;
    std::string answer;
    std::string rest;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PrintAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PrintAnswers, SplitFromTheTableAtTheirLineEnd) {
    const AnswerCase& c = GetParam();
    std::string answer = "unchanged", rest = "unchanged";
    EXPECT_EQ(periphery_network::SplitPrintAnswer(c.received, c.last, answer, rest), c.split);
    if (c.split) {
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(rest, c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintAnswers,
    ::testing::Values(AnswerCase{"cr_lf_then_the_table", "RE002%%\r\nRE005%%\nab", false, true, "RE002%%", "RE005%%\nab"},
                      AnswerCase{"lf_alone", "RE002%%\nSOURCETABLE", false, true, "RE002%%", "SOURCETABLE"},
                      AnswerCase{"empty_lines_first", "\r\n\nRE002%%\r\n", false, true, "RE002%%", ""},
                      // A carriage return at the end of a read may have its line feed in the next one.
                      AnswerCase{"cr_at_the_end_of_a_read", "RE002%%\r", false, false, "", ""},
                      AnswerCase{"cr_at_the_end_of_the_last_read", "RE002%%\r", true, true, "RE002%%", ""},
                      AnswerCase{"cr_then_the_table", "RE002%%\rRE005%%\nab", false, true, "RE002%%", "RE005%%\nab"},
                      AnswerCase{"no_line_end_yet", "RE002%", true, false, "", ""},
                      AnswerCase{"nothing_but_line_ends", "\r\n", true, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
