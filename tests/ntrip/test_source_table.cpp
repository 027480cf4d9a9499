// The caster's source table into a file, through the modem and through the receiver's own NTRIP
// client: the file equals the caster's answer up to the end marker's line end, for tables in pieces,
// of several chunks, with caster text holding "RE" and markers split between reads; the time-outs;
// the receiver's error; and that a failure never leaves a partial table under the real name (an
// earlier table stays).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ntrip/NtripFixture.h"

using namespace ntriptest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// What the receiver's own client is told before the table's print (Dial{}; data port d).
const std::vector<std::string> kFirmwareFetch = {
    "%%set,/par/ntrip/mode,off",
    "%%set,/par/dev/ser/d/imode,cmd",
    "%%set,/par/ntrip/debug,off",
    "%1%set,/par/ntrip/caster/addr,\"127.0.0.1\"",
    "%2%set,/par/ntrip/caster/port,2101",
    "%3%set,/par/ntrip/caster/user,\"user\"",
    "%4%set,/par/ntrip/caster/passwd,\"pass\"",
    "%5%set,/par/ntrip/data/port,/dev/ser/d",
    "%%print,/par/ntrip/caster/table",
};

enum class Path { Modem, Firmware };

class TableBench : public VeskDial {
protected:
    std::string file = folder.Path("table.txt");
    int Fetch(Path path, const Dial& d = {}) {
        auto client = Make(d);
        const CStringW name = Wide(file);
        return path == Path::Modem ? client->DirectDialFunc(true, name.GetString())
                                   : client->GetSourceTable(name.GetString());
    }
    bool LoggedTimeout() const { return !NotLogged("CSetupNtripClient::ReadSourceTableData: Timeout"); }
};

struct TableCase {
    const char* name;
    Path path;
    sim::NtripCaster::Knobs caster;
    std::size_t groupBytes;  // the receiver's reply groups (firmware)
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

sim::NtripCaster::Knobs Table(std::size_t piece, std::uint32_t pause, bool re, std::size_t bytes) {
    sim::NtripCaster::Knobs k;
    k.pieceBytes = piece;
    k.pauseMs = pause;
    k.textWithRE = re;
    k.tableBytes = bytes;
    return k;
}

class Tables : public TableBench, public ::testing::WithParamInterface<TableCase> {};

TEST_P(Tables, AreWrittenAsTheCasterAnsweredThem) {
    const TableCase& c = GetParam();
    caster.SetKnobs(c.caster);
    sim::VeskFirmware::Knobs f;
    f.tableGroupBytes = c.groupBytes;
    Firmware().SetKnobs(f);
    ASSERT_EQ(Fetch(c.path), 1) << ::testing::PrintToString(Failures());
    EXPECT_EQ(ReadFile(file), caster.TableAnswer());
    EXPECT_THAT(folder.Names(), ElementsAre("table.txt")) << "no temporary file left";
    EXPECT_THAT(Texts(), Not(Contains("Can not retrieve sourcetable")));
}

// The default table is 354 bytes; its end marker starts 16 bytes before its end. Pieces with
// pauses longer than a read waits end the reader's chunks where the pieces end.
INSTANTIATE_TEST_SUITE_P(
    Answers, Tables,
    ::testing::Values(TableCase{"modem_plain", Path::Modem, {}, 1024},
                      TableCase{"modem_caster_text_with_RE", Path::Modem, Table(0, 0, true, 0), 1024},
                      TableCase{"modem_several_chunks", Path::Modem, Table(0, 0, true, 30000), 1024},
                      TableCase{"modem_marker_split_between_chunks", Path::Modem, Table(343, 1500, false, 0), 1024},
                      TableCase{"modem_line_end_split_between_chunks", Path::Modem, Table(353, 1500, false, 0), 1024},
                      TableCase{"modem_odd_pieces", Path::Modem, Table(7, 60, true, 0), 1024},
                      // Pauses longer than a chunk's reads: the reader waits for the next byte.
                      TableCase{"modem_pauses_longer_than_a_chunk", Path::Modem, Table(100, 3000, true, 0), 1024},
                      TableCase{"firmware_plain", Path::Firmware, {}, 1024},
                      TableCase{"firmware_caster_text_with_RE", Path::Firmware, Table(0, 0, true, 0), 1024},
                      TableCase{"firmware_groups_across_chunks", Path::Firmware, Table(0, 0, true, 30000), 333},
                      TableCase{"firmware_marker_split_between_chunks", Path::Firmware, Table(343, 1500, false, 0), 1024},
                      TableCase{"firmware_odd_groups", Path::Firmware, Table(0, 0, true, 0), 7},
                      TableCase{"firmware_pauses_longer_than_a_chunk", Path::Firmware, Table(100, 3000, true, 0), 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableBench, TheFirmwarePathTellsTheReceiverItsCasterThenPrintsTheTable) {
    ASSERT_EQ(Fetch(Path::Firmware), 1);
    EXPECT_THAT(nettest::Without(nettest::kVeskOpening, Lines()), ElementsAreArray(kFirmwareFetch));
    EXPECT_EQ(Firmware().TableFetches(), 1u);
    ASSERT_EQ(caster.Sessions().size(), 1u);
    EXPECT_EQ(caster.Sessions()[0].path, "/");
}

TEST_F(TableBench, TheModemPathSendsTheTableRequestWithoutCredentialsAndClosesTheChain) {
    auto client = Make();
    ASSERT_EQ(client->DirectDialFunc(true, Wide(file).GetString()), 1);
    ASSERT_EQ(caster.Sessions().size(), 1u);
    EXPECT_EQ(caster.Sessions()[0].request,
              "GET / HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(client->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_THAT(Texts(), ElementsAre("Dialing Server, timeout = 100", "Dialing Server, timeout = 99",
                                     "Get Answer From Server"));
}

struct PaceCase {
    const char* name;
    std::uint32_t lateMs;
    std::size_t piece;
    std::uint32_t gapMs;
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class FirmwarePaces : public TableBench, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(FirmwarePaces, LoseNoByteOfTheTable) {
    // The table follows the receiver's answer to the print at once, often in the same read.
    sim::Receiver::Knobs k = rx.GetKnobs();
    k.replyDelayUs = GetParam().lateMs * 1000;
    k.fragmentBytes = GetParam().piece;
    k.fragmentGapMs = GetParam().gapMs;
    rx.SetKnobs(k);
    ASSERT_EQ(Fetch(Path::Firmware), 1) << ::testing::PrintToString(Failures());
    EXPECT_EQ(ReadFile(file), caster.TableAnswer());
}

INSTANTIATE_TEST_SUITE_P(Receivers, FirmwarePaces,
                         ::testing::Values(PaceCase{"prompt", 2, 0, 0}, PaceCase{"late250_pieces", 250, 3, 40},
                                           PaceCase{"late550_pieces", 550, 5, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    Path path;
    sim::NtripCaster::Knobs caster;
    const char* address;
    bool timeout;           // the reader's time-out ended it (else the receiver's error)
    double minSeconds;      // reading took at least this long (from the request)
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

sim::NtripCaster::Knobs NoEnd() {
    sim::NtripCaster::Knobs k;
    k.noEndMarker = true;
    return k;
}

class TableFailures : public TableBench, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TableFailures, LeaveTheEarlierTableAndNoPartOfTheNewOne) {
    const FailureCase& c = GetParam();
    {
        std::ofstream old(file);
        old << "the table of yesterday\n";
    }
    caster.SetKnobs(c.caster);
    Dial d;
    d.address = c.address;
    const std::uint64_t t0 = Now();
    EXPECT_EQ(Fetch(c.path, d), 0);
    EXPECT_EQ(ReadFile(file), "the table of yesterday\n");
    EXPECT_THAT(folder.Names(), ElementsAre("table.txt"));
    EXPECT_EQ(Texts().back(), "Can not retrieve sourcetable");
    EXPECT_EQ(LoggedTimeout(), c.timeout);
    EXPECT_GE(ElapsedMs(t0), c.minSeconds * 1000);
}

// A table without end marker is read for 40 s; a caster that says nothing for 15 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableFailures,
    ::testing::Values(FailureCase{"modem_no_end_marker", Path::Modem, NoEnd(), "127.0.0.1", true, 40},
                      FailureCase{"modem_silent_caster", Path::Modem, SilentCaster(), "127.0.0.1", true, 15},
                      FailureCase{"firmware_no_end_marker", Path::Firmware, NoEnd(), "127.0.0.1", true, 40},
                      FailureCase{"firmware_silent_caster", Path::Firmware, SilentCaster(), "127.0.0.1", true, 15},
                      FailureCase{"firmware_unreachable_caster", Path::Firmware, {}, "192.0.2.10", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    sim::NtripCaster::Knobs caster;
    std::uint64_t limitUs;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TableLimits : public TableBench, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TableLimits, TimeOutsComeAfterTheirLimitsAndNoLater) {
    // From the reader's start. Once a chunk has brought nothing, one read waits for the next byte
    // until the limit has passed, so the time-out comes within a few milliseconds of it.
    caster.SetKnobs(GetParam().caster);
    auto client = Make();
    const CStringW name = Wide(file);
    std::uint64_t start = 0, end = 0;
    auto previous = qiv_logging::SetLogListener([&](const qiv_logging::LogRecord& r) {
        if (r.text.find("NTRIP Client: get source table into:") != std::string::npos) start = Now();
        if (r.text == "CSetupNtripClient::ReadSourceTableData: Timeout") end = Now();
    });
    client->DirectDialFunc(true, name.GetString());
    qiv_logging::SetLogListener(std::move(previous));
    ASSERT_GT(end, start);
    EXPECT_GT(end - start, GetParam().limitUs);
    EXPECT_LE(end - start, GetParam().limitUs + 10000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableLimits,
                         ::testing::Values(LimitCase{"no_header_in_15_s", SilentCaster(), 15000000u},
                                           LimitCase{"no_end_marker_in_40_s", NoEnd(), 40000000u}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    Path path;
    std::string target;  // under the test's folder
    const char* log;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UnwritableTargets : public TableBench, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UnwritableTargets, AreReadToTheEndAndFail) {
    std::filesystem::create_directory(folder.Path("a_folder"));
    file = folder.Path(GetParam().target);
    EXPECT_EQ(Fetch(GetParam().path), 0);
    EXPECT_THAT(NetworkFailures(), Contains(HasSubstr(GetParam().log)));
    EXPECT_FALSE(LoggedTimeout()) << "the table was read to its end";
    EXPECT_THAT(Texts(), Not(Contains("Can not retrieve sourcetable")));
    EXPECT_THAT(folder.Names(), ElementsAre("a_folder")) << "no temporary file left";
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("a_folder")));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, UnwritableTargets,
    ::testing::Values(FolderCase{"modem_missing_folder", Path::Modem, "no_such_folder/table.txt", "cannot create a file in"},
                      FolderCase{"firmware_missing_folder", Path::Firmware, "no_such_folder/table.txt",
                                 "cannot create a file in"},
                      FolderCase{"modem_target_is_a_folder", Path::Modem, "a_folder", "cannot put the table in place"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableBench, AFileNameOrCasterThatCannotBeUsedSendsNothing) {
    auto client = Make();
    EXPECT_EQ(client->DirectDialFunc(true, nullptr), 0);
    EXPECT_EQ(client->GetSourceTable(nullptr), 0);
    Dial d;
    d.port = 70000;
    auto other = Make(d);
    const CStringW name = Wide(file);
    EXPECT_EQ(other->GetSourceTable(name.GetString()), 0);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THAT(NetworkFailures(), ElementsAre(HasSubstr("the table's file name is empty"),
                                               HasSubstr("the table's file name is empty"),
                                               HasSubstr("the caster port is not 1 to 65535")));
}

TEST_F(NovatelDial, TheFirmwarePathHasNoClientToAsk) {
    auto client = Make();
    const std::string file = folder.Path("table.txt");
    // Its refusals of the Vesk commands are no "ER"; nothing answers the print, and the header
    // does not come in 15 s.
    EXPECT_EQ(client->GetSourceTable(Wide(file).GetString()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Texts().back(), "Can not retrieve sourcetable");
    EXPECT_TRUE(NetworkFailures().back() == "CSetupNtripClient: GetSourceTableData failed");
}

TEST_F(NovatelDial, TheModemPathFetchesThroughANovatelChain) {
    auto client = Make();
    const std::string file = folder.Path("table.txt");
    ASSERT_EQ(client->DirectDialFunc(true, Wide(file).GetString()), 1);
    EXPECT_EQ(ReadFile(file), caster.TableAnswer());
}

}  // namespace
