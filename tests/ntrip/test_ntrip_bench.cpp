// The bench peers of the NTRIP slice, driven from their wire formats without the library: the bench
// caster's answers and knobs, the modem's data calls through the bench's network (dial, bytes both
// ways at the line's rate, the escape with its guard time, the held call, hang-up, the far end's
// close, the knobs), and the receiver's table fetch and NMEA output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/AtModem.h"
#include "sim/BenchNetwork.h"
#include "sim/NtripCaster.h"
#include "tests/sim/SimTestUtil.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using simtest::Controller;

namespace {

constexpr std::uint16_t kPort = 2101;
const char kTableRequest[] = "GET / HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n";
// "user:pass" in Base64, worked out by hand.
const char kStreamRequest[] = "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP test\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
// The bench caster's table with its default mount point, written out once: 249 bytes of records and
// end marker.
const char kTable[] =
    "SOURCETABLE 200 OK\r\nServer: PERIPHERY-BENCH-CASTER/1.0\r\nContent-Type: text/plain\r\nContent-Length: 249\r\n\r\n"
    "CAS;127.0.0.1;2101;PERIPHERY BENCH CASTER;periphery;0;DEU;50.00;8.00;0.0.0.0;0;none\r\n"
    "NET;BENCH;periphery;B;N;none;none;none;none\r\n"
    "STR;MOUNT;MOUNT;RTCM 3.2;1004(1),1005(10);2;GPS;BENCH;DEU;50.00;8.00;0;0;periphery;none;B;N;9600;none\r\n"
    "ENDSOURCETABLE\r\n";

/// A client of the bench's network, as a bench device holds it.
struct NetClient {
    NetClient(sim::Bench& bench, const std::string& host, std::uint16_t port) : core(bench.Core()) {
        sim::BenchLock lock(core.mutex);
        std::string why;
        connection = sim::BenchNetwork::Of(core)->Connect(host, port, why);
        if (!connection) return;
        connection->SetHandlers({[this](std::string_view bytes) { got.append(bytes); }, [this] { closed = true; }});
    }
    void Send(const std::string& bytes) {
        sim::BenchLock lock(core.mutex);
        connection->Send(bytes);
    }
    sim::BenchCore& core;
    std::unique_ptr<sim::NetConnection> connection;
    std::string got;
    bool closed = false;
};

class BenchCaster : public ::testing::Test {
protected:
    sim::Bench bench;
    sim::NtripCaster& caster = bench.AddDevice<sim::NtripCaster>();
    BenchCaster() { caster.ListenOnBench(kPort); }
    std::string Ask(const std::string& request, bool* closed = nullptr) {
        NetClient client(bench, "127.0.0.1", kPort);
        EXPECT_TRUE(client.connection);
        client.Send(request);
        bench.Advance(100000);
        if (closed) *closed = client.closed;
        return client.got;
    }
};

struct AnswerCase {
    const char* name;
    std::string request;
    std::string answer;  // the start of the answer
    bool closed;
    const char* path;
    const char* user;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CasterAnswers : public BenchCaster, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CasterAnswers, AsARevisionOneCasterDoes) {
    const AnswerCase& c = GetParam();
    bool closed = false;
    const std::string got = Ask(c.request, &closed);
    EXPECT_THAT(got, StartsWith(c.answer));
    EXPECT_EQ(closed, c.closed);
    ASSERT_EQ(caster.Sessions().size(), 1u);
    EXPECT_EQ(caster.Sessions()[0].request, c.request);
    EXPECT_EQ(caster.Sessions()[0].path, c.path);
    EXPECT_EQ(caster.Sessions()[0].user, c.user);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CasterAnswers,
    ::testing::Values(
        AnswerCase{"table", kTableRequest, kTable, true, "/", ""},
        AnswerCase{"stream", kStreamRequest, "ICY 200 OK\r\n", false, "/MOUNT", "user"},
        AnswerCase{"wrong_password",
                   "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP test\r\nAuthorization: Basic dXNlcjpwYXNx\r\n\r\n",
                   "HTTP/1.0 401 Unauthorized\r\n", true, "/MOUNT", "user"},
        AnswerCase{"no_credentials", "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n",
                   "HTTP/1.0 401 Unauthorized\r\n", true, "/MOUNT", ""},
        AnswerCase{"unknown_mount_gets_the_table", "GET /OTHER HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n",
                   "SOURCETABLE 200 OK\r\n", true, "/OTHER", ""},
        AnswerCase{"no_ntrip_client", "GET / HTTP/1.0\r\nUser-Agent: curl\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", true,
                   "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BenchCaster, StreamsWhatItIsFedAndRecordsWhatFollowsTheRequest) {
    NetClient rover(bench, "127.0.0.1", kPort);
    NetClient table(bench, "127.0.0.1", kPort);
    rover.Send(std::string(kStreamRequest) + "$GPGGA,1*00\r\n");
    table.Send(kTableRequest);
    bench.Advance(100000);
    caster.Feed("MOUNT", "RTCM");
    caster.Feed("OTHER", "none");
    bench.Advance(100000);
    EXPECT_EQ(rover.got, "ICY 200 OK\r\nRTCM");
    EXPECT_EQ(table.got, kTable) << "a table client gets no corrections";
    rover.Send("$GPGGA,2*00\r\n");
    bench.Advance(100000);
    EXPECT_EQ(caster.Sessions()[0].after, "$GPGGA,1*00\r\n$GPGGA,2*00\r\n");
    EXPECT_EQ(caster.BytesFed(), 4u);

    // The correction generator: one RTCM 3 frame each period; its CRC-24Q is worked out by hand for
    // the 19-byte station message.
    caster.StartCorrections("MOUNT", 1000);
    bench.Advance(3000000 + 1000);  // the third frame's 1 ms across the bench network
    const std::string frame = sim::NtripCaster::CorrectionFrame();
    ASSERT_EQ(frame.size(), 25u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xD3);
    EXPECT_EQ(rover.got.size(), std::string("ICY 200 OK\r\nRTCM").size() + 3 * frame.size());
}

TEST_F(BenchCaster, KnobsShapeTheTable) {
    sim::NtripCaster::Knobs k;
    k.noEndMarker = true;
    k.textWithRE = true;
    k.tableBytes = 20000;
    caster.SetKnobs(k);
    const std::string table = Ask(kTableRequest);
    EXPECT_EQ(table, caster.TableAnswer());
    EXPECT_GE(table.size(), 20000u);
    EXPECT_EQ(table.find("ENDSOURCETABLE"), std::string::npos);
    EXPECT_THAT(table, HasSubstr("REFERENCE NETWORK RE123 BREMEN"));
}

TEST_F(BenchCaster, PiecesComeWithTheirPausesAndASilentCasterAnswersNothing) {
    sim::NtripCaster::Knobs k;
    k.pieceBytes = 100;
    k.pauseMs = 300;
    caster.SetKnobs(k);
    NetClient client(bench, "127.0.0.1", kPort);
    client.Send(kTableRequest);
    // 354 bytes in pieces of 100: the fourth piece leaves 3 pauses after the first; each way of the
    // bench network takes 1 ms.
    bench.Advance(2000 + 899000);
    EXPECT_EQ(client.got.size(), 300u);
    bench.Advance(2000);
    EXPECT_EQ(client.got, kTable);

    k = {};
    k.silent = true;
    caster.SetKnobs(k);
    bool closed = true;
    EXPECT_EQ(Ask(kStreamRequest, &closed), "");
    EXPECT_FALSE(closed);
    EXPECT_EQ(caster.Sessions().back().request, kStreamRequest);
}

// ---- the modem's data calls -------------------------------------------------------------------

class DataCall : public BenchCaster {
protected:
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(ModemAt38400());
    static sim::AtModemOptions ModemAt38400() {
        sim::AtModemOptions o;
        o.config.baudRate = 38400;
        return o;
    }
    Controller line{bench, modem.Port(), 38400};
    /// Dials and waits past the default two seconds of the dial.
    std::string DialCaster(const std::string& target = "127.0.0.1/2101") {
        return line.Exchange("ATDT" + target + "\r", 2100000);
    }
};

TEST_F(DataCall, ConnectsPassesBytesAtTheLineRateAndEndsWithTheFarEnd) {
    EXPECT_EQ(DialCaster(), "\r\nCONNECT\r\n");
    EXPECT_THAT(modem.CallPeer(), HasSubstr("127.0.0.1:2101 (bench caster)"));
    EXPECT_THAT(modem.DialledNumbers(), ElementsAre("127.0.0.1/2101"));
    line.Write(kTableRequest);
    // The table comes back and the far end's close follows its last byte.
    bench.Advance(1000000);
    EXPECT_EQ(line.Take(), std::string(kTable) + "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.InCall());
    ASSERT_EQ(caster.Sessions().size(), 1u);
    EXPECT_EQ(caster.Sessions()[0].request, kTableRequest);

    EXPECT_EQ(modem.CallData(), kTableRequest);
    EXPECT_EQ(modem.BytesFromNetwork(), std::string(kTable).size());
}

TEST_F(DataCall, TheLineRateSetsTheTimeTheAnswerTakes) {
    DialCaster();
    line.Write(kTableRequest);
    const std::uint64_t sent = bench.Clock().NowUs();
    // 42 characters to the modem, the packet assembler's 20 ms of quiet line, 1 ms to the caster,
    // 1 ms back, 354 characters to the controller.
    const double last = sent + (42 + 354) * simtest::CharUs(38400) + 20000 + 2000;
    bench.Advance(static_cast<std::uint64_t>(last) - sent - 100);
    EXPECT_EQ(line.Take().size(), std::string(kTable).size() - 1);
    bench.Advance(200);
    EXPECT_EQ(line.Take().size(), 1u);
}

TEST_F(DataCall, TheEscapeHoldsTheCallUntilItResumesOrHangsUp) {
    DialCaster();
    line.Write(kStreamRequest);
    bench.Advance(1100000);
    EXPECT_EQ(line.Take(), "ICY 200 OK\r\n");
    // "+++" between a second of silence on either side: "OK" a guard time after the third "+".
    line.Write("+++");
    const std::uint64_t third = bench.Clock().NowUs() + 3 * static_cast<std::uint64_t>(simtest::CharUs(38400));
    const std::uint64_t ok = line.FirstByteTime(2000000);
    EXPECT_NEAR(static_cast<double>(ok), third + 1000000 + simtest::CharUs(38400), 2 * simtest::CharUs(38400));
    EXPECT_EQ(line.ReadFor(10000), "\r\nOK\r\n");
    EXPECT_TRUE(modem.InCall());
    EXPECT_FALSE(modem.InDataMode());
    // What the caster sends meanwhile waits for ATO.
    caster.Feed("MOUNT", "HELD");
    bench.Advance(10000);
    EXPECT_EQ(line.Take(), "");
    EXPECT_EQ(line.Exchange("ATO\r"), "\r\nCONNECT\r\nHELD");
    // The caster took the "+++" as data, as a modem cannot hold it back.
    EXPECT_EQ(caster.Sessions()[0].after, "+++");
    line.ReadFor(1100000);
    line.Write("+++");
    line.ReadFor(1100000);
    EXPECT_EQ(line.Exchange("ATH\r"), "\r\nOK\r\n");
    EXPECT_FALSE(modem.InCall());
    EXPECT_EQ(modem.CallPeer(), "");
    caster.Feed("MOUNT", "GONE");
    EXPECT_EQ(caster.BytesFed(), 4u) << "the caster has no client of the mount after the hang-up";
}

/// A bench server that keeps every piece the network brings it apart.
class PieceRecorder final : public sim::NetServer {
public:
    void Accept(std::unique_ptr<sim::NetConnection> connection) override {
        m_connection = std::move(connection);
        m_connection->SetHandlers({[this](std::string_view bytes) { pieces.emplace_back(bytes); }, [] {}});
    }
    std::string ServerName() const override { return "piece recorder"; }
    std::vector<std::string> pieces;

private:
    std::unique_ptr<sim::NetConnection> m_connection;
};

TEST_F(DataCall, TheLineBytesReachTheFarEndInSegmentsAsAModemAssemblesThem) {
    // A caster reads a request in one piece: the modem sends what the line brought once the line
    // has been quiet for 20 ms, or 1460 bytes at a time while it keeps coming.
    PieceRecorder recorder;
    {
        sim::BenchLock lock(bench.Core().mutex);
        sim::BenchNetwork::Of(bench.Core())->Listen(2110, recorder);
    }
    EXPECT_EQ(DialCaster("127.0.0.1/2110"), "\r\nCONNECT\r\n");
    line.Write(kStreamRequest);
    bench.Advance(19000 + static_cast<std::uint64_t>(sizeof kStreamRequest * simtest::CharUs(38400)));
    EXPECT_TRUE(recorder.pieces.empty()) << "still within the 20 ms after the last byte";
    bench.Advance(3000);
    EXPECT_THAT(recorder.pieces, ElementsAre(kStreamRequest));
    const std::string burst(3000, 'x');
    line.Write(burst);
    bench.Advance(1100000);
    EXPECT_THAT(recorder.pieces, ElementsAre(kStreamRequest, burst.substr(0, 1460), burst.substr(1460, 1460),
                                             burst.substr(2920)));
    {
        sim::BenchLock lock(bench.Core().mutex);
        sim::BenchNetwork::Of(bench.Core())->Unlisten(2110, recorder);
    }
}

struct DialCase {
    const char* name;
    std::string target;
    std::string answer;
};
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class DialTargets : public DataCall, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialTargets, ReachOnlyLoopbackServers) {
    EXPECT_EQ(DialCaster(GetParam().target), GetParam().answer);
    EXPECT_FALSE(modem.InCall() && GetParam().answer != "\r\nCONNECT\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DialTargets,
    ::testing::Values(DialCase{"bench_caster", "127.0.0.1/2101", "\r\nCONNECT\r\n"},
                      DialCase{"localhost", "localhost/2101", "\r\nCONNECT\r\n"},
                      DialCase{"another_loopback_address", "127.0.0.2/2101", "\r\nCONNECT\r\n"},
                      DialCase{"not_loopback", "192.0.2.10/2101", "\r\nNO CARRIER\r\n"},
                      DialCase{"host_name", "caster.example.com/2101", "\r\nNO CARRIER\r\n"},
                      // Port 1 on loopback: nobody listens on this machine, the connection is refused.
                      DialCase{"refused", "127.0.0.1/1", "\r\nNO CARRIER\r\n"},
                      DialCase{"port_out_of_range", "127.0.0.1/65536", "\r\nERROR\r\n"},
                      DialCase{"no_port", "127.0.0.1/", "\r\nERROR\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataCall, KnobsMakeTheModemMisbehave) {
    // "ATS211=1" refused; other registers taken and read back.
    EXPECT_EQ(line.Exchange("ATS211=1\r"), "\r\nOK\r\n");
    EXPECT_EQ(line.Exchange("ATS211?\r"), "\r\n1\r\n\r\nOK\r\n");
    sim::AtModem::DataCallKnobs knobs;
    knobs.refuseS211 = true;
    modem.SetDataCallKnobs(knobs);
    EXPECT_EQ(line.Exchange("ATS211=1\r"), "\r\nERROR\r\n");
    EXPECT_EQ(line.Exchange("ATS0=2\r"), "\r\nOK\r\n");
    // Several basic settings in one line.
    EXPECT_EQ(line.Exchange("ATE1V1\r"), "\r\nOK\r\n");
    EXPECT_EQ(line.Exchange("ATE0V1\r"), "ATE0V1\r\r\nOK\r\n");
    EXPECT_FALSE(modem.Echo());
    EXPECT_EQ(line.Exchange("ATE0V0\r"), "\r\nERROR\r\n") << "numeric results are not offered";

    // A late CONNECT, then a call that drops after five bytes from the far end.
    modem.SetDialResult("127.0.0.1/2101", sim::AtModem::DialResult::Connect, 30000);
    knobs.dropAfterBytes = 5;
    modem.SetDataCallKnobs(knobs);
    EXPECT_EQ(DialCaster(), "");
    EXPECT_EQ(line.ReadFor(28000000), "\r\nCONNECT\r\n");
    line.Write(kStreamRequest);
    EXPECT_EQ(line.ReadFor(1100000), "ICY 2\r\nNO CARRIER\r\n");

    // No result at all after the dial, until a key ends it.
    modem.SetDialResult("", sim::AtModem::DialResult::Nothing);
    EXPECT_EQ(line.Exchange("ATDT127.0.0.1/2102\r", 100000000), "");
    EXPECT_EQ(line.Exchange("\r"), "") << "a line end alone abandons nothing";
    EXPECT_EQ(line.Exchange("A"), "\r\nNO CARRIER\r\n");

    // A call left up by an earlier session: the escape takes it back to command mode.
    modem.StartHeldCall();
    EXPECT_EQ(line.Exchange("AT\r"), "") << "data, not a command";
    line.ReadFor(1100000);
    line.Write("+++");
    EXPECT_EQ(line.ReadFor(1200000), "\r\nOK\r\n");
    EXPECT_EQ(line.Exchange("ATDT127.0.0.1/2101\r"), "\r\nERROR\r\n") << "a held call refuses a new dial";
}

// ---- the receiver's table fetch and NMEA output -------------------------------------------------

class ReceiverFirmware : public BenchCaster {
protected:
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    Controller a{bench, rx.Port("a")};
    Controller c{bench, rx.Port("c")};
    void SetCaster(const std::string& address) {
        rx.SetParameter("/par/ntrip/caster/addr", address);
        rx.SetParameter("/par/ntrip/caster/port", "2101");
    }
};

TEST_F(ReceiverFirmware, PrintsTheTableInReplyGroupsAfterItsAnswer) {
    SetCaster("127.0.0.1");
    sim::VeskFirmware::Knobs k;
    k.tableGroupBytes = 100;
    rx.Firmware().SetKnobs(k);
    const std::string out = a.Exchange("%%print,/par/ntrip/caster/table\n", 500000);
    // The answer first; then groups: "RE", the hex length of what follows ("%%", LF, the data), "%%", LF.
    ASSERT_THAT(out, StartsWith("RE002%%\r\n"));
    std::string rest = out.substr(9), table;
    int groups = 0;
    while (!rest.empty()) {
        ASSERT_GE(rest.size(), 8u);
        ASSERT_EQ(rest.substr(0, 2), "RE");
        ASSERT_EQ(rest.substr(5, 3), "%%\n");
        const std::size_t length = std::stoul(rest.substr(2, 3), nullptr, 16);
        table += rest.substr(8, length - 3);
        rest.erase(0, 5 + length);
        ++groups;
    }
    EXPECT_EQ(table, kTable);
    EXPECT_EQ(groups, 4) << "354 bytes in groups of 100";
    EXPECT_EQ(rx.Firmware().TableFetches(), 1u);
    EXPECT_THAT(caster.Sessions()[0].request, StartsWith("GET / HTTP/1.0\r\nUser-Agent: NTRIP "));
}

TEST_F(ReceiverFirmware, ACasterItCannotReachIsSaidInAGroup) {
    for (const char* address : {"192.0.2.10", "127.0.0.1:x"}) {
        SetCaster(address);
        EXPECT_EQ(a.Exchange("%%print,/par/ntrip/caster/table\n", 500000),
                  "RE002%%\r\nRE01B%%\n{22,Unable to connect}\r\n") << address;
    }
}

TEST_F(ReceiverFirmware, SendsGgaOnceOrPeriodicallyOutOfThePortNamed) {
    EXPECT_EQ(a.Exchange("%G%out,/dev/ser/c,/msg/nmea/GGA\n"), "RE003%G%\r\n");
    EXPECT_EQ(c.Take(), sim::VeskFirmware::kGga);
    EXPECT_EQ(a.Exchange("%G%out,/dev/ser/c,/msg/nmea/XYZ\n"), "ER010%G%invalid value\r\n");
    EXPECT_EQ(a.Exchange("%E%em,/dev/ser/c,/msg/nmea/GGA:5\n"), "RE003%E%\r\n");
    EXPECT_EQ(c.ReadFor(4800000), "");
    EXPECT_EQ(c.ReadFor(400000), sim::VeskFirmware::kGga) << "the first 5 s after the command";
    EXPECT_EQ(c.ReadFor(5000000), sim::VeskFirmware::kGga);
    a.Exchange("%%dm,/dev/ser/c\n");
    EXPECT_EQ(c.ReadFor(20000000), "");
    EXPECT_EQ(rx.Firmware().GgaSent("c"), 3u);
    // A port in a correction input mode counts what comes in as corrections.
    a.Exchange("%%set,/par/dev/ser/c/imode,rtcm3\n");
    c.Write(std::string("\xD3\x00\x13", 3));
    bench.Advance(10000);
    EXPECT_EQ(rx.DataBytes("c"), 3u);
}

}  // namespace
