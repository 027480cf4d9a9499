// The simulated Vesk receiver: exact reply bytes for every command the library sends, what a line
// without an identifier does, re-rating, input modes and pass-through, periodic messages, bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using simtest::Controller;

// The members are built in the order they are declared: the bench, then the receiver it owns, then
// the controller on port a. Port c gets 38400 baud so that its rate can be told from the 115200 of
// port a.
class VeskTest : public ::testing::Test {
protected:
    sim::VeskReceiver::Options Options() {
        sim::VeskReceiver::Options o;
        o.portRates["c"] = 38400;
        return o;
    }
    sim::Bench bench;
    sim::VeskReceiver& receiver = bench.AddVeskReceiver(Options());
    Controller ctl{bench, receiver.Port("a")};
};

struct ReplyCase {
    const char* name;
    const char* command;
    const char* reply;
};

// The base is already a gtest fixture, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class VeskReplies : public VeskTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VeskReplies, AnswersWithExactlyOneFrame) {
    EXPECT_EQ(ctl.Exchange(GetParam().command), GetParam().reply);
}

// A frame is RE for success or ER for an error, then three hex digits, then the identifier between
// its percent signs and the text. The digits count all that follows them except the line end:
// "%%unknown parameter" is 2 + 17 = 19 characters, so 013. The same identifier comes back, which
// lets a caller pair a reply with its command. A path without its leading "/par/" names the same
// parameter.
INSTANTIATE_TEST_SUITE_P(
    Commands, VeskReplies,
    ::testing::Values(
        ReplyCase{"test", "%TEST%\r\n", "RE006%TEST%\r\n"},
        ReplyCase{"empty_identifier_alone", "%%\n", "RE002%%\r\n"},
        ReplyCase{"print_cur_term", "%%print,/cur/term\n", "RE00C%%/dev/ser/a\r\n"},
        ReplyCase{"print_rate", "%%print,/par/dev/ser/a/rate\n", "RE008%%115200\r\n"},
        ReplyCase{"print_rate_of_other_port", "%%print,/par/dev/ser/c/rate\n", "RE007%%38400\r\n"},
        ReplyCase{"print_imode", "%%print,/par/dev/ser/b/imode\r\n", "RE005%%cmd\r\n"},
        ReplyCase{"print_cur_term_imode", "%%print,/par/cur/term/imode\n", "RE005%%cmd\r\n"},
        ReplyCase{"print_echo", "%%print,cur/term/echo\n", "RE00B%%/dev/null\r\n"},
        ReplyCase{"print_switch", "%%print,/par/pwr/switch\n", "RE009%%{n,n,n}\r\n"},
        ReplyCase{"set_rate", "%%set,/par/dev/ser/c/rate,9600\n", "RE002%%\r\n"},
        ReplyCase{"set_imode_setcmd", "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n", "RE008%setcmd%\r\n"},
        ReplyCase{"set_rtscts", "%setrtscts%set,/par/dev/ser/c/rtscts,on\r\n", "RE00B%setrtscts%\r\n"},
        ReplyCase{"set_switch_one", "%%set,/par/pwr/switch,{y}\n", "RE002%%\r\n"},
        ReplyCase{"set_switch_three", "%%set,/par/pwr/switch,{y,n,y}\n", "RE002%%\r\n"},
        ReplyCase{"set_slots", "%%set,/par/pwr/slots,on\n", "RE002%%\r\n"},
        ReplyCase{"ntrip_off", "%%set,/par/ntrip/mode,off\n", "RE002%%\r\n"},
        ReplyCase{"modem_off", "%%set,/par/modem/c/mode,off\n", "RE002%%\r\n"},
        ReplyCase{"eoff_quoted", "%%set,cur/term/eoff,\"#OFF#\"\n", "RE002%%\r\n"},
        ReplyCase{"cur_term_echo", "%%set,/par/cur/term/echo,/dev/null\n", "RE002%%\r\n"},
        ReplyCase{"cur_term_imode", "%%set,cur/term/imode,cmd\n", "RE002%%\r\n"},
        ReplyCase{"dm_port", "%%dm,/dev/ser/c\n", "RE002%%\r\n"},
        ReplyCase{"dm_alone", "%%dm\n", "RE002%%\r\n"},
        ReplyCase{"em_port", "%%em,/dev/ser/c,/msg/nmea/GGA\n", "RE002%%\r\n"},
        ReplyCase{"em_relative_port", "%%em,dev/ser/c,vbf/RT:1\r\n", "RE002%%\r\n"},
        ReplyCase{"set_relative_path", "%%set,dev/ser/c/imode,cmd\r\n", "RE002%%\r\n"},
        ReplyCase{"print_relative_path", "%%print,dev/ser/c/rate\n", "RE007%%38400\r\n"},
        ReplyCase{"unknown_relative_path", "%%print,dev/ser/e/rate\n", "ER013%%unknown parameter\r\n"},
        ReplyCase{"numbered_1", "%1%set,/par/dev/ser/c/ewrap,off\n", "RE003%1%\r\n"},
        ReplyCase{"numbered_4_cur_term", "%4%set,/par/dev/ser/c/echo,/cur/term\n", "RE003%4%\r\n"},
        ReplyCase{"numbered_slave_echo_port", "%6%set,/par/cur/term/echo,/dev/ser/c\n", "RE003%6%\r\n"},
        ReplyCase{"unknown_verb", "%%bogus,/par/pwr/slots\n", "ER011%%unknown command\r\n"},
        ReplyCase{"off_marker_in_command_mode", "%%#OFF#\n", "ER011%%unknown command\r\n"},
        ReplyCase{"upper_case_verb", "%%SET,/par/pwr/slots,on\n", "ER011%%unknown command\r\n"},
        ReplyCase{"unknown_path", "%%print,/par/dev/ser/e/rate\n", "ER013%%unknown parameter\r\n"},
        ReplyCase{"unknown_set_path", "%%set,/par/nothing,1\n", "ER013%%unknown parameter\r\n"},
        ReplyCase{"bad_rate", "%%set,/par/dev/ser/c/rate,12345\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_rate_text", "%%set,/par/dev/ser/c/rate,fast\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_imode", "%%set,/par/dev/ser/c/imode,turbo\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_echo", "%%set,/par/dev/ser/c/echo,/dev/ser/q\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_switch", "%%set,/par/pwr/switch,{y,x}\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"switch_too_long", "%%set,/par/pwr/switch,{y,n,y,y}\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_on_off", "%%set,/par/pwr/slots,maybe\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"bad_dm_port", "%%dm,/dev/ser/z\n", "ER00F%%invalid value\r\n"},
        ReplyCase{"set_without_value", "%%set,/par/pwr/slots\n", "ER00E%%syntax error\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The setup lines carry no identifier, so their effect can be seen only through the probe, which
// does carry one.
struct StateCase {
    const char* name;
    std::vector<const char*> setup;  // sent first, without identifiers: no replies
    const char* probe;
    const char* reply;
};

class VeskState : public VeskTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(VeskState, SetTakesEffectWithoutAReplyAndPrintShowsIt) {
    // Asking for an empty reply to each setup line also makes sure the line has been handled
    // before the next one goes out.
    for (const char* line : GetParam().setup) EXPECT_EQ(ctl.Exchange(line), "") << line;
    EXPECT_EQ(ctl.Exchange(GetParam().probe), GetParam().reply);
}

// Some rows show how a value is stored. A short switch list changes only the entries it names, so
// {y,y,y} followed by {n} reads {n,y,y}. An echo to /cur/term is kept as the port that sent the
// command, here /dev/ser/a. The quotes around the eoff text are not part of it. A refused rate
// such as 7 leaves 38400 in place.
INSTANTIATE_TEST_SUITE_P(
    Paths, VeskState,
    ::testing::Values(
        StateCase{"rate", {"set,/par/dev/ser/c/rate,115200\n"}, "%%print,/par/dev/ser/c/rate\n", "RE008%%115200\r\n"},
        StateCase{"relative_path", {"set,dev/ser/b/imode,rtcm3\r\n"}, "%%print,/par/dev/ser/b/imode\n",
                  "RE007%%rtcm3\r\n"},
        StateCase{"imode_via_cur_term", {"set,/par/dev/ser/b/imode,rtcm3\n"}, "%%print,/par/dev/ser/b/imode\n",
                  "RE007%%rtcm3\r\n"},
        StateCase{"echo_cur_term_is_the_sending_port", {"set,/par/dev/ser/c/echo,/cur/term\n"},
                  "%%print,/par/dev/ser/c/echo\n", "RE00C%%/dev/ser/a\r\n"},
        StateCase{"switch_partial_list", {"set,/par/pwr/switch,{y,y,y}\n", "set,/par/pwr/switch,{n}\n"},
                  "%%print,/par/pwr/switch\n", "RE009%%{n,y,y}\r\n"},
        StateCase{"eoff_unquoted", {"set,cur/term/eoff,\"#OFF#\"\n"}, "%%print,/par/dev/ser/a/eoff\n",
                  "RE007%%#OFF#\r\n"},
        StateCase{"modem_mode", {"set,/par/modem/d/mode,gsm\n"}, "%%print,/par/modem/d/mode\n", "RE005%%gsm\r\n"},
        StateCase{"ntrip", {"set,/par/ntrip/mode,on\n"}, "%%print,/par/ntrip/mode\n", "RE004%%on\r\n"},
        StateCase{"bad_value_keeps_old", {"set,/par/dev/ser/c/rate,7\n"}, "%%print,/par/dev/ser/c/rate\n",
                  "RE007%%38400\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// "%abc" opens an identifier but lacks the second percent sign, so it counts as a line without
// one. Errors stay silent too: "bogus" gets no ER frame, though the same verb after %% would.
TEST_F(VeskTest, LinesWithoutAnIdentifierNeverGetAReply) {
    for (const char* line : {"\r\ndm\r\n", "set,/par/pwr/slots,on\n", "print,/cur/term\n", "bogus\n", "%abc\n",
                             "#EOFF#\n", "\r\n\r\n", "\n"}) {
        EXPECT_EQ(ctl.Exchange(line), "") << line;
    }
    // The set line took effect although nothing was sent back.
    EXPECT_EQ(receiver.Parameter("/par/pwr/slots"), "on");
    // Lines are recorded without their ends; empty lines are not lines.
    EXPECT_EQ(receiver.ReceivedLines("a"),
              (std::vector<std::string>{"dm", "set,/par/pwr/slots,on", "print,/cur/term", "bogus", "%abc", "#EOFF#"}));
}

TEST_F(VeskTest, ReplyStartsTwoMillisecondsAfterTheLineEndsAndTheTranscriptShowsBoth) {
    ctl.Write("%TEST%\r\n");
    const std::uint64_t lineEnd = 695;  // 8 characters of 86.8 us
    // The first byte is seen at 695 + 2000 + 87 = 2782 us: line end, reply delay, and one
    // character on the wire.
    EXPECT_EQ(ctl.FirstByteTime(1000000), lineEnd + 2000 + 87);
    bench.Advance(10000);
    EXPECT_EQ(ctl.Take(), "RE006%TEST%\r\n");

    // A received line is stamped when it ends and kept without its line end. A sent text is
    // stamped when it starts, at 2695 us, one character before the controller has its first byte,
    // and keeps its line end.
    const auto t = receiver.Transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].direction, sim::Receiver::Direction::Received);
    EXPECT_EQ(t[0].atUs, lineEnd);
    EXPECT_EQ(t[0].port, "a");
    EXPECT_EQ(t[0].text, "%TEST%");
    EXPECT_EQ(t[1].direction, sim::Receiver::Direction::Sent);
    EXPECT_EQ(t[1].atUs, lineEnd + 2000);
    EXPECT_EQ(t[1].text, "RE006%TEST%\r\n");
}

TEST_F(VeskTest, ReRatingTheOwnPortAnswersAtTheOldRateThenSwitches) {
    // The reply must still leave at 115200, because the controller changes its own rate only after
    // reading it. Switching first would garble the confirmation.
    EXPECT_EQ(ctl.Exchange("%%set,/par/dev/ser/a/rate,9600\n"), "RE002%%\r\n");
    EXPECT_EQ(receiver.Port("a").Config().baudRate, 9600u);
    EXPECT_EQ(ctl.Exchange("%TEST%\r\n"), "") << "the controller still at 115200 is not understood";

    ctl.SetBaud(9600);
    const std::uint64_t start = bench.Clock().NowUs();
    ctl.Write("%TEST%\r\n");
    // At 9600 baud a character takes 1041.7 us: the 8 of the command make 8334 us and the first of
    // the reply 1042 us, both rounded up. The delay of 2000 us between them does not depend on the
    // rate.
    EXPECT_EQ(ctl.FirstByteTime(1000000), start + 8334 + 2000 + 1042);
    EXPECT_EQ(ctl.ReadFor(100000), "RE006%TEST%\r\n");

    // Another port switches at once.
    EXPECT_EQ(ctl.Exchange("%%set,/par/dev/ser/c/rate,57600\n"), "RE002%%\r\n");
    EXPECT_EQ(receiver.Port("c").Config().baudRate, 57600u);
    EXPECT_EQ(ctl.Exchange("%%print,/par/dev/ser/c/rate\n"), "RE007%%57600\r\n");
}

TEST_F(VeskTest, ADataModePortTakesNoCommandsUntilAnotherPortSetsItBack) {
    // The command is answered although it ends command mode on the very port it came from.
    EXPECT_EQ(ctl.Exchange("%%set,/par/cur/term/imode,rtcm\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%TEST%\r\n"), "");
    // All 8 bytes of the test line count as data, its CR and LF included.
    EXPECT_EQ(receiver.DataBytes("a"), 8u);

    // Port a no longer parses what it receives, so the way back leads through another port, which
    // has to name port a in full: /cur/term would mean port b, as the last check shows.
    Controller other(bench, receiver.Port("b"));
    EXPECT_EQ(other.Exchange("%%print,/par/dev/ser/a/imode\n"), "RE006%%rtcm\r\n");
    EXPECT_EQ(other.Exchange("%setcmd%set,/par/dev/ser/a/imode,cmd\r\n"), "RE008%setcmd%\r\n");
    EXPECT_EQ(ctl.Exchange("%TEST%\r\n"), "RE006%TEST%\r\n");
    EXPECT_EQ(other.Exchange("%%print,/cur/term\n"), "RE00C%%/dev/ser/b\r\n");
}

TEST_F(VeskTest, DaisyChainPassesThroughToTheDeviceAndTheEoffTextEndsIt) {
    // The modem gets the 38400 baud of port c; with another rate, the bytes between them would
    // arrive garbled.
    auto& modem = bench.AddScriptedPeer("modem", [] {
        qiv_platform::LineConfig c;
        c.baudRate = 38400;
        return c;
    }());
    modem.On("AT", "OK\r\n");
    bench.ConnectPeers(receiver.Port("c"), modem);

    // The library's sequence for master a, slave c.
    const std::vector<std::pair<const char*, const char*>> open = {
        {"%%set,cur/term/eoff,\"#OFF#\"\n", "RE002%%\r\n"},
        {"%%set,cur/term/echo,/dev/null\n", "RE002%%\r\n"},
        {"%%set,cur/term/imode,cmd\n", "RE002%%\r\n"},
        {"%%dm,/dev/ser/c\n", "RE002%%\r\n"},
        {"%1%set,/par/dev/ser/c/ewrap,off\n", "RE003%1%\r\n"},
        {"%2%set,/par/dev/ser/c/echo,/dev/null\n", "RE003%2%\r\n"},
        {"%3%set,/par/dev/ser/c/imode,echo\n", "RE003%3%\r\n"},
        {"%4%set,/par/dev/ser/c/echo,/cur/term\n", "RE003%4%\r\n"},
        {"%5%set,/par/cur/term/imode,echo\n", "RE003%5%\r\n"},
        {"%6%set,/par/cur/term/echo,/dev/ser/c\n", "RE003%6%\r\n"},
    };
    // The order matters. The eoff text is set while port a still parses commands, and the slave
    // port is prepared before the master. After step 5 port a is in echo mode but its echo still
    // goes to /dev/null, so it goes on parsing and can answer step 6. Step 6 must be last: once
    // the echo names port c, whatever port a receives goes to the device.
    for (const auto& [command, reply] : open) EXPECT_EQ(ctl.Exchange(command), reply) << command;
    // None of the opening commands leaked to the device.
    EXPECT_EQ(modem.ReceivedText(), "");

    // The command goes in at port a and out at port c, and the answer comes back the same way,
    // because each port's echo names the other.
    EXPECT_EQ(ctl.Exchange("AT\r"), "OK\r\n");
    EXPECT_EQ(modem.LineTexts(), std::vector<std::string>{"AT"});
    EXPECT_EQ(ctl.Exchange("%%print,/cur/term\n"), "") << "in pass-through commands are data";

    // Closing: the eoff text ends the pass-through; what follows it is parsed again.
    EXPECT_EQ(ctl.Exchange("%%#OFF#\n#EOFF#\n"), "");
    EXPECT_EQ(ctl.Exchange("%%set,/par/cur/term/echo,/dev/null\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%%set,cur/term/imode,cmd\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%%print,/par/dev/ser/a/imode\n"), "RE005%%cmd\r\n");
    // The device sees the print command sent during the pass-through and the eoff text too,
    // because the text is passed on as well as acted upon.
    EXPECT_NE(modem.ReceivedText().find("%%print,/cur/term\n%%#OFF#"), std::string::npos);

    // The device's own output still comes back through the slave port until that is restored.
    modem.Emit("RING\r\n");
    EXPECT_EQ(ctl.ReadFor(100000), "RING\r\n");
    // Both settings of port c are put back from port a. After that the device's "RING" is parsed
    // on port c as a line without an identifier, so nothing reaches port a.
    EXPECT_EQ(ctl.Exchange("%%set,/par/dev/ser/c/echo,/dev/null\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%%set,/par/dev/ser/c/imode,cmd\n"), "RE002%%\r\n");
    modem.Emit("RING\r\n");
    EXPECT_EQ(ctl.ReadFor(100000), "");
}

TEST_F(VeskTest, PeriodicMessagesRunUntilDmStopsThemAndEmResumesThem) {
    receiver.StartPeriodicMessage("a", "$GPGGA,1\r\n", 100);
    receiver.StartPeriodicMessage("b", "$GPGGA,2\r\n", 100);
    // With a period of 100 ms the messages start at 100, 200 and 300 ms, so three fit into 350 ms.
    // Those of port b go out on its own line and don't show here.
    EXPECT_EQ(ctl.ReadFor(350000), "$GPGGA,1\r\n$GPGGA,1\r\n$GPGGA,1\r\n");
    // A bare dm stops the port it arrives on and no other. The next message was due at 400 ms, so
    // the empty second shows that it was cancelled.
    EXPECT_EQ(ctl.Exchange("\r\ndm\r\n", 1000000), "");
    EXPECT_FALSE(receiver.IsMessaging("a"));
    EXPECT_TRUE(receiver.IsMessaging("b"));

    // With a port named, dm sent on port a stops the messages of port b.
    EXPECT_EQ(ctl.Exchange("%%dm,/dev/ser/b\n"), "RE002%%\r\n");
    EXPECT_FALSE(receiver.IsMessaging("b"));

    // Messaging resumes with the text and period given to StartPeriodicMessage. The 150 ms leave
    // room for the reply and one message, but not for a second.
    EXPECT_EQ(ctl.Exchange("%%em,/dev/ser/a,/msg/nmea/GGA\n", 150000), "RE002%%\r\n$GPGGA,1\r\n");
    EXPECT_TRUE(receiver.IsMessaging("a"));
}

TEST_F(VeskTest, GarbageAndOverlongLinesAreSurvivedAndTheNextCommandIsAnswered) {
    std::string garbage;
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A linear congruential generator with a fixed start value gives the same garbage on every
        // run, so a failure can be repeated. Unsigned arithmetic wraps by definition, and the
        // shift takes the top byte.
        x = x * 1103515245u + 12345u;
        garbage.push_back(static_cast<char>(x >> 24));
    }
    ctl.Write(garbage);
    // Ends whatever line the garbage left open, so that it can't run into the next test text.
    ctl.Write("\n");
    // 20000 characters at 115200 baud take about 1.74 s, so after 3 s the whole garbage has
    // arrived and been handled.
    bench.Advance(3000000);
    ctl.Take();  // whatever error frames the garbage earned

    ctl.Write(std::string(10000, 'x'));  // no line end: discarded, never buffered whole
    // The LF in front ends the overlong line. The expected text holds the test reply alone, so the
    // discarded line must not earn an error frame either. Sending the 10000 characters takes about
    // 0.87 s of the 2 s allowed.
    EXPECT_EQ(ctl.Exchange("\n%TEST%\r\n", 2000000), "RE006%TEST%\r\n");
    EXPECT_EQ(receiver.ReceivedLines("a").back(), "%TEST%");
}

}  // namespace

namespace {

TEST_F(VeskTest, AtTheEndOfVirtualTimeNothingWrapsOrRunsForever) {
    // A read without time-outs on a silent line moves the virtual clock to its very end; the
    // receiver must still answer and its periodic message must not spin at the last instant.
    bench.Clock().AdvanceTo(UINT64_MAX - 100);
    receiver.StartPeriodicMessage("a", "$GPGGA\r\n", 100);
    // The line needs 695 us and only 100 are left, and the message is due after 100 ms. The times
    // of both lie past the largest value, so they have to stop at the end instead of wrapping
    // round to small numbers.
    ctl.Write("%TEST%\r\n");
    bench.Clock().AdvanceTo(UINT64_MAX);
    EXPECT_EQ(bench.Clock().NowUs(), UINT64_MAX);
    const std::string got = ctl.Take();
    // The two texts are searched for one by one, because their order at the last instant is not
    // part of the check.
    EXPECT_NE(got.find("RE006%TEST%\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("$GPGGA\r\n"), std::string::npos) << got;
    // An empty queue shows that the message did not schedule itself again; at a time that can't
    // move on, each repeat would be due at once and AdvanceTo would not return.
    EXPECT_EQ(bench.Clock().PendingEvents(), 0u);
}

}  // namespace
