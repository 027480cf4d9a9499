// The table-driven test peer and the pair it is built from (ReplyRules, LineRecorder): matching,
// delays, fragments, repeats, silence, timed emission, and what it records within bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using sim::ScriptedPeer;
using simtest::Controller;

// The input is sent as it stands, so it must bring its own line end when the rule compares lines.
// As plain C strings, pattern and input can't hold a zero byte.
struct MatchCase {
    const char* name;
    ScriptedPeer::Match match;
    const char* pattern;
    const char* input;
    bool answers;
};

class ScriptedPeerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ScriptedPeerMatch, AnswersOnlyWhatTheRuleMatches) {
    const MatchCase& c = GetParam();
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer();
    ScriptedPeer::Rule rule;
    rule.match = c.match;
    rule.pattern = c.pattern;
    rule.reply = "REPLY\r\n";
    peer.AddRule(rule);
    Controller ctl(bench, peer);
    EXPECT_EQ(ctl.Exchange(c.input), c.answers ? "REPLY\r\n" : "");
}

// Line rules compare the text without its line end, while a Bytes rule looks at the raw stream:
// "+++" answers with no CR, and "++-+" misses because the three plus signs are not adjacent. A hex
// escape takes in every hex digit that follows it, so the text after \x10 has to start with
// something else, here a y.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptedPeerMatch,
    ::testing::Values(MatchCase{"exact", ScriptedPeer::Match::Exact, "AT+CSQ", "AT+CSQ\r", true},
                      MatchCase{"exact_is_whole_line", ScriptedPeer::Match::Exact, "AT", "AT+CSQ\r", false},
                      MatchCase{"exact_lf_end", ScriptedPeer::Match::Exact, "AT", "AT\r\n", true},
                      MatchCase{"prefix", ScriptedPeer::Match::Prefix, "AT+", "AT+CPIN?\r", true},
                      MatchCase{"prefix_miss", ScriptedPeer::Match::Prefix, "AT+", "ATZ\r", false},
                      MatchCase{"substring", ScriptedPeer::Match::Substring, "CPIN", "AT+CPIN=1234\r", true},
                      MatchCase{"substring_miss", ScriptedPeer::Match::Substring, "CPIN", "AT+CSQ\r", false},
                      MatchCase{"bytes_without_line_end", ScriptedPeer::Match::Bytes, "+++", "+++", true},
                      MatchCase{"bytes_inside_stream", ScriptedPeer::Match::Bytes, "\x02\x10", "xx\x02\x10yy", true},
                      MatchCase{"bytes_miss", ScriptedPeer::Match::Bytes, "+++", "++-+", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, ReplyStartsItsDelayAfterTheLineEndAndCanComeInFragments) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer", {});
    ScriptedPeer::Rule rule;
    rule.pattern = "GO";
    rule.reply = "ABCDEFGH";
    rule.delayMs = 7;
    rule.fragmentBytes = 3;
    rule.fragmentGapMs = 10;
    peer.AddRule(rule);
    Controller ctl(bench, peer);
    ctl.Write("GO\r");
    // 3 x 86.8 us is 260.4, rounded up to 261.
    const std::uint64_t lineEnd = 261;  // three characters at 115200
    std::vector<std::uint64_t> times;
    std::string got;
    while (got.size() < 8) {
        const std::uint64_t t = ctl.FirstByteTime(1000000);
        ASSERT_NE(t, 0u);
        const std::string chunk = ctl.Take();
        got += chunk;
        // The arrival time is stored once for each byte of the chunk, which keeps the index into
        // times equal to the index into the text.
        for (std::size_t i = 0; i < chunk.size(); ++i) times.push_back(t);
    }
    EXPECT_EQ(got, "ABCDEFGH");
    // The first byte is complete at 261 + 7000 + 87 = 7348 us, and the third, two characters
    // later, at 7522 us.
    EXPECT_EQ(times[0], lineEnd + 7000 + 87);
    EXPECT_EQ(times[2], lineEnd + 7000 + 261);
    // "DEF" starts 10 ms after "ABC" ended, "GH" 10 ms after "DEF".
    EXPECT_EQ(times[3], times[2] + 10000 + 87);
    // In numbers: "F" ends at 17783 us, and "G" is complete 10087 us later, at 27870 us.
    EXPECT_EQ(times[6], times[5] + 10000 + 87);
}

TEST(ScriptedPeer, RepeatCountsLimitARuleAndTheNextMatchingRuleTakesOver) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer();
    ScriptedPeer::Rule busy;
    busy.pattern = "ATD";
    busy.match = ScriptedPeer::Match::Prefix;
    busy.reply = "BUSY\r\n";
    busy.repeat = 2;
    // AddRule returns the rule's index, and the rule added next has the following one; Hits relies
    // on this below.
    const std::size_t first = peer.AddRule(busy);
    peer.AddRule({ScriptedPeer::Match::Prefix, "ATD", "CONNECT\r\n"});
    Controller ctl(bench, peer);
    EXPECT_EQ(ctl.Exchange("ATD123\r"), "BUSY\r\n");
    EXPECT_EQ(ctl.Exchange("ATD123\r"), "BUSY\r\n");
    // Both rules match, and the one added first wins while it has repeats left. After two answers
    // it is passed over and collects no more hits.
    EXPECT_EQ(ctl.Exchange("ATD123\r"), "CONNECT\r\n");
    EXPECT_EQ(peer.Hits(first), 2u);
    EXPECT_EQ(peer.Hits(first + 1), 1u);
}

TEST(ScriptedPeer, SilentPeerRecordsButNeverAnswers) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer();
    peer.On("AT", "OK\r\n");
    peer.SetSilent(true);
    Controller ctl(bench, peer);
    EXPECT_EQ(ctl.Exchange("AT\r"), "");
    // The silent peer still records the line, so a test can tell a command that was not answered
    // from one that did not arrive.
    EXPECT_EQ(peer.LineTexts(), std::vector<std::string>{"AT"});
    peer.SetSilent(false);
    EXPECT_EQ(ctl.Exchange("AT\r"), "OK\r\n");
}

TEST(ScriptedPeer, EmitPushesBytesAtChosenTimesWhateverWasReceived) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer();
    Controller ctl(bench, peer);
    const std::string big(12000, 'x');
    // Both delays are in microseconds and count from now, which is time 0 on a fresh bench, so the
    // two texts start at 10 ms and 50 ms.
    peer.Emit("\r\n\r\nRE002%%\r\n", 10000);
    peer.Emit(big, 50000);
    EXPECT_EQ(ctl.FirstByteTime(1000000), 10000u + 87u);
    // The clock stands at 10087, so this step ends at exactly 50000 us. The big text is only
    // starting then and its first byte is complete at 50087, so Take gets the short text alone.
    bench.Advance(40000 - 87);
    EXPECT_EQ(ctl.Take(), "\r\n\r\nRE002%%\r\n");
    EXPECT_EQ(ctl.ReadFor(2000000), big);
}

TEST(ScriptedPeer, RecordsLinesBytesAndTheirTimes) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer();
    Controller ctl(bench, peer);
    ctl.Write("\r\ndm\r\nAT\r");
    bench.Advance(10000);
    const auto lines = peer.Lines();
    // The LF right after a CR belongs to the same line end; counted as an end of its own, it would
    // add two more empty lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[1].text, "dm");
    EXPECT_EQ(lines[2].text, "AT");
    EXPECT_EQ(lines[1].atUs, 435u);  // its CR is the fifth character: 5 x 86.8 us
    EXPECT_EQ(peer.ReceivedText(), "\r\ndm\r\nAT\r");
    EXPECT_EQ(peer.Bytes().size(), 9u);

    // With this off, a CR is ordinary text and stays inside the recorded line.
    peer.SetCrEndsLine(false);  // only LF ends a line now
    peer.ClearRecord();
    ctl.Write("a\rb\n");
    bench.Advance(10000);
    EXPECT_EQ(peer.LineTexts(), std::vector<std::string>{"a\rb"});
}

TEST(ScriptedPeer, OverlongLinesAreDiscardedWhole) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("peer");
    peer.On("AT", "OK\r\n");
    Controller ctl(bench, peer);
    // The excess must be dropped up to the line end. If a new line began once the limit was
    // reached, the rest of the A's and the T would be recorded as a line in front of "AT".
    ctl.Write(std::string(sim::LineAssembler::kMaxLine + 10, 'A') + "T\rAT\r");
    EXPECT_EQ(ctl.ReadFor(2000000), "OK\r\n");
    EXPECT_EQ(peer.LineTexts(), std::vector<std::string>{"AT"});
}

TEST(LineRecorder, RecordsAreBoundedAndWhatFollowsIsCounted) {
    sim::LineRecorder record;
    sim::Arrival a;
    std::string line;
    const std::size_t extraLines = 3;
    for (std::size_t i = 0; i < sim::LineRecorder::kMaxLines + extraLines; ++i) {
        a.byte = '\r';
        a.atUs = i;
        // A CR on its own completes an empty line, so each pass adds one line and one byte, and
        // Feed returns true for it.
        ASSERT_TRUE(record.Feed(a, line));
    }
    EXPECT_EQ(record.Lines().size(), sim::LineRecorder::kMaxLines);
    EXPECT_EQ(record.UnrecordedLines(), extraLines);
    // The CRs fed above already count as bytes, so the loop starts from their number. That makes
    // kMaxBytes + 5 bytes in all, of which the last 5 are counted but not kept.
    for (std::size_t i = record.Bytes().size(); i < sim::LineRecorder::kMaxBytes + 5; ++i) {
        a.byte = 'x';
        record.Feed(a, line);
    }
    EXPECT_EQ(record.Bytes().size(), sim::LineRecorder::kMaxBytes);
    EXPECT_EQ(record.UnrecordedBytes(), 5u);
    // Leaves room for two bytes, so of "OK\r\n" only "OK" is kept: a text that does not fit is
    // cut, not refused whole.
    record.RecordSent(std::string(sim::LineRecorder::kMaxBytes - 2, 's'));
    record.RecordSent("OK\r\n");
    EXPECT_EQ(record.SentText().size(), sim::LineRecorder::kMaxBytes);
    EXPECT_EQ(record.SentText().substr(record.SentText().size() - 2), "OK");
    // Clearing also sets the counts of unrecorded lines and bytes back to zero.
    record.Clear();
    EXPECT_TRUE(record.Lines().empty() && record.Bytes().empty() && record.SentText().empty());
    EXPECT_EQ(record.UnrecordedLines() + record.UnrecordedBytes(), 0u);
}

}  // namespace
