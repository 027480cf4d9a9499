// The misbehaviour knobs, which both receivers share: each knob against each language, with a
// probe command whose good reply is known.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using simtest::Controller;

// One row per receiver language. The tests below are written once against these fields, so a probe
// and its reply must match to the byte.
struct Language {
    const char* name;
    bool vesk;
    const char* port;
    const char* probe;       // a command with a short known reply
    const char* reply;
    const char* valueProbe;  // a command answered with a value
    const char* valueStart;  // how that reply starts
    const char* valueEnd;    // how that reply ends
    const char* stop;        // the receiver's stop-messaging command line (no reply expected for Vesk)
};

const Language kVesk{"vesk", true, "a", "%TEST%\r\n", "RE006%TEST%\r\n", "%%print,/cur/term\n",
                     "RE", "/dev/ser/a\r\n", "\r\ndm\r\n"};
const Language kNovatel{"novatel", false, "COM1", "SEND THISPORT TEST\r\n", "TEST\r\n<OK\r\n",
                        "LOG COMCONFIGA ONCE\r\n", "#COMCONFIGA,COM1,", "\r\n", "\r\nUNLOGALL THISPORT\r\n"};

class Knobs : public ::testing::TestWithParam<Language> {
protected:
    // The receiver belongs to the bench and is held by plain pointer. The controller is made last
    // because it needs the port, and as the last member it is destroyed before the bench.
    Knobs() {
        if (GetParam().vesk) {
            receiver = &bench.AddVeskReceiver();
        } else {
            receiver = &bench.AddNovatelReceiver();
        }
        ctl = std::make_unique<Controller>(bench, receiver->Port(GetParam().port));
    }
    // Changes a copy of the current knobs and writes it back whole, so knobs set by an earlier
    // call keep their values.
    void Set(const std::function<void(sim::Receiver::Knobs&)>& change) {
        sim::Receiver::Knobs k = receiver->GetKnobs();
        change(k);
        receiver->SetKnobs(k);
    }
    const Language& L() { return GetParam(); }

    sim::Bench bench;
    sim::Receiver* receiver = nullptr;
    std::unique_ptr<Controller> ctl;
};

TEST_P(Knobs, SilentSendsNothingButStillListens) {
    Set([](auto& k) { k.silent = true; });
    EXPECT_EQ(ctl->Exchange(L().probe), "");
    // The line is recorded although nothing was sent, so silence affects the output and not the
    // hearing.
    EXPECT_EQ(receiver->ReceivedLines(L().port).size(), 1u);
    Set([](auto& k) { k.silent = false; });
    EXPECT_EQ(ctl->Exchange(L().probe), L().reply);
}

TEST_P(Knobs, ReplyDelayMovesTheFirstByte) {
    Set([](auto& k) { k.replyDelayUs = 150000; });
    const std::uint64_t start = bench.Clock().NowUs();
    ctl->Write(L().probe);
    const std::uint64_t chars = std::strlen(L().probe);
    // A character takes 10 bits, so 115200 baud carries 11520 a second; adding 11519 rounds the
    // division up. The 8 characters of the Vesk probe give 694.4, so 695 us, and the 20 of the
    // NovAtel probe 1736.1, so 1737 us.
    const std::uint64_t lineEnd = start + (chars * 1000000 + 11519) / 11520;  // 86.8 us a character
    // The knob's delay counts from the end of the line and stands in place of the usual one, not
    // on top of it. The 87 us are the first reply character, which counts as received when it has
    // fully arrived.
    EXPECT_EQ(ctl->FirstByteTime(1000000), lineEnd + 150000 + 87);
    EXPECT_EQ(ctl->ReadFor(100000), L().reply);
}

TEST_P(Knobs, GarbledRepliesKeepTheirLengthAndLineEndsOnly) {
    Set([](auto& k) { k.garbleReplies = true; });
    const std::string got = ctl->Exchange(L().probe);
    const std::string good = L().reply;
    ASSERT_EQ(got.size(), good.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (good[i] == '\r' || good[i] == '\n') {
            EXPECT_EQ(got[i], good[i]);
        } else {
            EXPECT_NE(got[i], good[i]);
        }
    }
}

TEST_P(Knobs, TruncatedRepliesStopAfterNBytes) {
    Set([](auto& k) { k.truncateAfter = 5; });
    // The cut goes by bytes, not by lines: Vesk leaves "RE006" and NovAtel "TEST" with a lone CR.
    EXPECT_EQ(ctl->Exchange(L().probe), std::string(L().reply).substr(0, 5));
}

TEST_P(Knobs, FragmentedRepliesComeInPiecesWithGaps) {
    Set([](auto& k) {
        k.fragmentBytes = 4;
        k.fragmentGapMs = 30;
    });
    ctl->Write(L().probe);
    std::string got;
    std::vector<std::uint64_t> times;
    while (got.size() < std::strlen(L().reply)) {
        // The clock stops at the first arrival, so each round takes one byte and times[i] belongs
        // to byte i. A zero means nothing came, and the assertion then ends what would be an
        // endless loop.
        const std::uint64_t t = ctl->FirstByteTime(1000000);
        ASSERT_NE(t, 0u);
        got += ctl->Take();
        times.push_back(t);
    }
    EXPECT_EQ(got, L().reply);
    // Byte 4 starts a new piece 30 ms after byte 3 ended.
    EXPECT_EQ(times[4], times[3] + 30000 + 87);
    // Bytes 2 and 3 lie in the same piece and follow each other without a gap, one character time
    // apart.
    EXPECT_EQ(times[3], times[2] + 87);
}

TEST_P(Knobs, LeadingEmptyLinesPrecedeTheReply) {
    Set([](auto& k) { k.leadingEmptyLines = 2; });
    EXPECT_EQ(ctl->Exchange(L().probe), std::string("\r\n\r\n") + L().reply);
}

TEST_P(Knobs, AnswersOnlyFromTheKthAttemptOfTheSameCommand) {
    Set([](auto& k) { k.answerOnAttempt = 3; });
    EXPECT_EQ(ctl->Exchange(L().probe), "");
    EXPECT_EQ(ctl->Exchange(L().probe), "");
    EXPECT_EQ(ctl->Exchange(L().probe), L().reply);
    EXPECT_EQ(ctl->Exchange(L().probe), L().reply);
    // An ignored command leaves no sent entry behind it, so the first three entries are the three
    // receptions, and the third is the first one answered.
    const auto t = receiver->Transcript();
    ASSERT_GE(t.size(), 3u);
    EXPECT_TRUE(t[0].ignored);
    EXPECT_TRUE(t[1].ignored);
    EXPECT_FALSE(t[2].ignored);
}

TEST_P(Knobs, AnIgnoredStopCommandLeavesMessagesRunningUntilItIsRepeated) {
    receiver->StartPeriodicMessage(L().port, "$GPGGA\r\n", 100);
    // The first stop line counts as an ignored attempt, so the 100 ms message must still turn up
    // in the 300 ms read; the second stop line takes effect.
    Set([](auto& k) { k.answerOnAttempt = 2; });
    ctl->Write(L().stop);
    EXPECT_NE(ctl->ReadFor(300000).find("$GPGGA\r\n"), std::string::npos);
    EXPECT_TRUE(receiver->IsMessaging(L().port));
    ctl->Write(L().stop);
    bench.Advance(50000);
    EXPECT_FALSE(receiver->IsMessaging(L().port));
    // Throws away messages and replies sent before the stop took effect, so that the silent second
    // that follows is judged on new bytes alone.
    ctl->Take();
    EXPECT_EQ(ctl->ReadFor(1000000).find("$GPGGA"), std::string::npos);
}

TEST_P(Knobs, HugeValueRepliesArePaddedToTheSize) {
    Set([](auto& k) { k.hugeReplyBytes = 12000; });
    // 12000 characters at 115200 baud take about 1.04 s, hence the limit of 3 s. The size asked
    // for covers the whole reply, its start and line end included.
    const std::string got = ctl->Exchange(L().valueProbe, 3000000);
    ASSERT_EQ(got.size(), 12000u);
    EXPECT_EQ(got.rfind(L().valueStart, 0), 0u);
    EXPECT_EQ(got.substr(got.size() - std::strlen(L().valueEnd)), L().valueEnd);
    EXPECT_EQ(got.find('\n'), got.size() - 1) << "one line";
}

TEST_P(Knobs, StopsHearingAfterNCommands) {
    Set([](auto& k) { k.stopAfterCommands = 2; });
    EXPECT_EQ(ctl->Exchange(L().probe), L().reply);
    EXPECT_EQ(ctl->Exchange(L().probe), L().reply);
    EXPECT_EQ(ctl->Exchange(L().probe), "");
    EXPECT_EQ(ctl->Exchange(L().valueProbe), "");
    // All four commands count as heard, though only the first two were answered.
    EXPECT_EQ(receiver->CommandsHeard(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Languages, Knobs, ::testing::Values(kVesk, kNovatel),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
