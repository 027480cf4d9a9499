// The host's direct-dial and source-table jobs on the simulated bench: what each prints and its exit
// status in both languages, the bench's own caster, option errors, refused host texts (nothing sent),
// the table printed or written, and the caster password in its three forms never reaching the
// output, the log or the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/JobTable.h"
#include "cli/Simulation.h"
#include "periphery/network/SetupNtripClient.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/NtripCaster.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Empties the process-wide registry once, before the first test of the program runs, so no job
// starts from settings an earlier user of the registry left behind. It is not repeated between
// tests: what one test stores there, a later one can see.
class InMemoryRegistry : public ::testing::Environment {
public:
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// The initializer is what matters: it registers the environment during static initialization,
// ahead of the test run. GoogleTest takes ownership of the object, so this pointer must not be
// deleted.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

// Only the opening of the bench caster's answer, line ends included. The tests look for it as a
// substring or a prefix, so it has to match byte for byte but says nothing about the rest of the
// table.
const char kBenchTable[] = "SOURCETABLE 200 OK\r\nServer: PERIPHERY-BENCH-CASTER/1.0\r\n";

// One command line with its expected result. The words leave out --simulate, which the test body
// puts in front.
struct JobCase {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::vector<std::string> out;  // texts the output holds
    const char* err;               // what the error stream holds ("" for nothing)
};
// GoogleTest finds this by argument-dependent lookup and shows the case by name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class NtripJobs : public ::testing::TestWithParam<JobCase> {};

TEST_P(NtripJobs, PrintWhatTheyDidAndExitByTheResult) {
    const JobCase& c = GetParam();
    // The switch comes before the case's words because some cases open with another global option,
    // such as --language, ahead of the job's name.
    std::vector<std::string> words = {"--simulate"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Each text is looked for on its own, so their order in the output is not checked. A case with
    // an empty list passes here whatever was printed.
    for (const std::string& text : c.out) EXPECT_THAT(r.out, HasSubstr(text));
    // The two branches differ in strictness: a given text need only occur somewhere, while ""
    // demands that the error stream is completely empty, so an extra warning fails a successful
    // case.
    if (*c.err) {
        EXPECT_THAT(r.err, HasSubstr(c.err));
    } else {
        EXPECT_EQ(r.err, "");
    }
}

// The statuses follow one scheme: 0 for a job that did its work, 1 for one that was understood but
// failed, 2 for words that cannot be parsed. So --direct on the bench ends with 1, although it
// stands among the malformed cases: its words are valid and the bench cannot serve them. Case
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bench, NtripJobs,
    ::testing::Values(
        JobCase{"connect",
                {"direct-dial", "connect", "--mount", "MOUNT", "--user", "demo", "--password", "demo", "--nmea", "--format", "3"},
                0,
                {"Dialing Server, timeout = 100\n", "Get Answer From Server\nConnected!\n",
                 // The stream on the bench: a 25-byte frame a second, six in the six seconds after the
                 // receiver took its input mode; the GGA at once and 5 s later.
                 "bench: after 6 s the receiver's port c took 150 bytes of corrections; the caster got 2 GGA sentences\n"},
                ""},
        JobCase{"connect_without_nmea_or_input_mode",
                {"direct-dial", "connect", "--mount", "MOUNT", "--user", "demo", "--password", "demo", "--no-imode"}, 0,
                {"Connected!\n", "took 0 bytes of corrections; the caster got 0 GGA sentences\n"}, ""},
        JobCase{"connect_a_mount_of_its_own", {"direct-dial", "connect", "--mount", "VRS", "--user", "demo", "--password", "demo"},
                0, {"Connected!\n"}, ""},
        JobCase{"connect_leaving_the_chain_open",
                {"direct-dial", "connect", "--mount", "MOUNT", "--user", "demo", "--password", "demo", "--leave-open"}, 0,
                {"Connected!\n"}, ""},
        JobCase{"disconnect", {"direct-dial", "disconnect"}, 0, {"Disconnected!\n"}, ""},
        JobCase{"wrong_password", {"direct-dial", "connect", "--mount", "MOUNT", "--user", "demo", "--password", "nope"}, 1,
                {"Authorization Failed!\n"}, "periphery: direct-dial: not connected"},
        JobCase{"no_caster_there", {"direct-dial", "connect", "--mount", "M", "--caster", "127.0.0.1", "--port", "1",
                                    "--dial-wait", "3"},
                1, {"Dialing Server, timeout = 3\n", "Server doesn't answer\n"}, "periphery: direct-dial: not connected"},
        JobCase{"novatel_connect",
                {"--language", "novatel", "direct-dial", "connect", "--mount", "MOUNT", "--user", "demo", "--password", "demo"},
                0, {"Connected!\n", "the receiver's port COM2 took 0 bytes"}, ""},
        JobCase{"table_printed", {"source-table", "-"}, 0, {"Get Answer From Server\n", kBenchTable, "ENDSOURCETABLE\r\n"}, ""},
        JobCase{"table_by_the_firmware", {"source-table", "-", "--via", "firmware"}, 0, {kBenchTable}, ""},
        JobCase{"table_novatel_modem", {"--language", "novatel", "source-table", "-"}, 0, {kBenchTable}, ""},
        JobCase{"table_unreachable_by_the_firmware",
                {"source-table", "-", "--via", "firmware", "--caster", "192.0.2.10", "--port", "2101"}, 1,
                {"Can not retrieve sourcetable\n"}, "periphery: source-table: no complete table"},
        // Malformed words.
        JobCase{"no_verb", {"direct-dial", "--mount", "M"}, 2, {}, "takes connect or disconnect"},
        JobCase{"connect_without_mount", {"direct-dial", "connect"}, 2, {}, "connect needs --mount MP"},
        JobCase{"direct_and_slave", {"direct-dial", "connect", "--mount", "M", "--direct", "--slave", "c"}, 2, {},
                "--direct and --slave/--rate exclude each other"},
        JobCase{"direct_on_the_bench", {"direct-dial", "connect", "--mount", "M", "--direct"}, 1, {},
                "the bench has no modem beside the receiver on the controller line"},
        JobCase{"bad_slave", {"direct-dial", "connect", "--mount", "M", "--slave", "e"}, 2, {}, "no receiver port 'e'"},
        JobCase{"bad_port_number", {"direct-dial", "connect", "--mount", "M", "--port", "x"}, 2, {}, "--port takes a number"},
        JobCase{"table_without_file", {"source-table"}, 2, {}, "takes the file to write the table to"},
        JobCase{"table_bad_via", {"source-table", "-", "--via", "radio"}, 2, {}, "--via takes modem or firmware"},
        JobCase{"table_firmware_direct", {"source-table", "-", "--via", "firmware", "--direct"}, 2, {},
                "--direct goes with --via modem"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each job carries one text that would break what is built from it: a line break inside the
// dialled address, a port above 65535, a space in the mount point, a colon in the user name (it
// separates user from password in Basic credentials) and a quote in a password that the firmware
// command puts between quotes. The expected status is 1, not 2: 70000 parses as a number and is
// refused later, whereas "x" as a port is already a malformed word.
TEST(NtripJobTexts, RefusedHostTextsSendNothing) {
    for (const std::vector<std::string>& job : std::vector<std::vector<std::string>>{
             {"direct-dial", "connect", "--caster", "caster.example.com\r\nATH", "--port", "2101", "--mount", "M"},
             {"direct-dial", "connect", "--caster", "127.0.0.1", "--port", "70000", "--mount", "M"},
             {"direct-dial", "connect", "--mount", "M X"},
             {"direct-dial", "connect", "--mount", "M", "--user", "a:b"},
             {"source-table", "-", "--via", "firmware", "--password", "a\"b"}}) {
        // Declared before the run so that it is listening from the job's first log line; a fresh
        // one for each job keeps the previous job's lines out of the check.
        qiv_logging::CaptureSink log;
        // --debug-comms asks for the line traffic in the log, which gives the check for "send: "
        // below something to find if a command did go out.
        std::vector<std::string> words = {"--simulate", "--debug-comms"};
        words.insert(words.end(), job.begin(), job.end());
        CliResult r = RunCli(words);
        EXPECT_EQ(r.status, 1) << job[0];
        EXPECT_FALSE(log.Contains("send: ")) << job[0] << ": nothing reaches the line";
        EXPECT_THAT(r.err, HasSubstr("; nothing is sent")) << job[0] << ": the host says why";
    }
}

TEST(NtripJobTexts, ATableFileIsWrittenWhole) {
    // The process id keeps test programs running at the same time from writing to the same file.
    const std::string file = ::testing::TempDir() + "ntrip-cli-table-" + std::to_string(::getpid()) + ".txt";
    CliResult r = RunCli({"--simulate", "source-table", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Binary mode, because the table's CR LF line ends are part of what is compared.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), ::testing::StartsWith(kBenchTable));
    // The prefix check above would accept a table cut short; the byte count in the job's message
    // is what pins its full length.
    EXPECT_THAT(r.out, HasSubstr("Source table written to " + file + " (354 bytes).\n"));
    std::remove(file.c_str());
    // A folder that is not there: the table is read and nothing is written.
    r = RunCli({"--simulate", "source-table", ::testing::TempDir() + "no-such-folder-here/t.txt"});
    // A target that cannot be created is a failed job, hence 1 and not the 2 of malformed words.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot create a file in"));
}

TEST(NtripJobTexts, NoCasterPasswordReachesTheOutputTheLogOrTheTrace) {
    const std::string path = ::testing::TempDir() + "ntrip-secret-" + std::to_string(::getpid());
    {
        // The inner scope closes the stream, so the line is on disk before a job reads it. The
        // line ends in a newline that the caster's expected password lacks, so the login succeeds
        // only if the job drops it.
        std::ofstream f(path);
        f << "filesecret9\n";
    }
    ::setenv("PERIPHERY_TEST_CASTER_PW", "envsecret7", 1);
    // The option value as typed, next to the password it stands for. The caster is set up with the
    // second and the output is searched for it.
    struct Form {
        std::string given;
        std::string password;
    };
    for (const Form& form : {Form{"env:PERIPHERY_TEST_CASTER_PW", "envsecret7"}, Form{"file:" + path, "filesecret9"},
                             Form{"plainsecret5", "plainsecret5"}}) {
        // Both routes are run for each form because they carry the password differently: in an
        // HTTP header through the modem, in a receiver command through the firmware.
        for (const char* via : {"modem", "firmware"}) {
            // A bench of the test's own, whose caster takes this password.
            periphery_cli::GlobalOptions options;
            // Every source of output is turned on, since the password has to stay out of the most
            // talkative run as well.
            options.simulate = true;
            options.debugComms = true;
            options.trace = true;
            options.verbose = true;
            periphery_cli::Simulation bench(eLanguageVesk, options.com, options.line);
            sim::NtripCasterOptions casterOptions;
            casterOptions.mounts = {{"MOUNT", "user", form.password}};
            // The port must agree with the --port in the words below, or the job would dial a port
            // where this caster does not listen.
            bench.Bench().AddDevice<sim::NtripCaster>(casterOptions).ListenOnBench(2105);
            // The Base64 form of user and password can be decoded by anyone who reads it, so it is
            // searched for just like the password itself.
            const std::string encoded =
                EncodeBasicCredentials(qiv_text::CQivStringT<char>("user"), qiv_text::CQivStringT<char>(form.password.c_str()))
                    .Buffer();
            qiv_logging::CaptureSink log;
            std::ostringstream out, err;
            int status;
            const bool modem = std::string(via) == "modem";
            const std::vector<std::string> words =
                modem ? std::vector<std::string>{"connect", "--caster", "127.0.0.1", "--port", "2105", "--mount", "MOUNT",
                                                 "--user", "user", "--password", form.given}
                      : std::vector<std::string>{"-", "--via", "firmware", "--caster", "127.0.0.1", "--port", "2105",
                                                 "--user", "user", "--password", form.given};
            {
                // The host lives in a scope of its own: it is gone before its output is examined,
                // and before the bench it was given a pointer to.
                periphery_cli::Host host(options, out, err, false);
                host.UseSimulation(&bench);
                status = periphery_cli::RunJob(modem ? "direct-dial" : "source-table", host, words);
            }
            EXPECT_EQ(status, 0) << err.str();
            // This and the next check keep the search for the password from passing emptily: they
            // show that the trace was written and that the command or header with the password
            // appeared in it, masked.
            EXPECT_THAT(err.str(), HasSubstr("trace ")) << "the trace was on";
            EXPECT_THAT(err.str(), HasSubstr(modem ? "Authorization: ***" : "passwd,***")) << via;
            for (const std::string& secret : {form.password, encoded}) {
                EXPECT_THAT(out.str() + err.str(), Not(HasSubstr(secret))) << via << " " << form.given;
                for (const auto& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr(secret))) << via;
            }
            // Comes after the checks and before the next round. The same password is used for both
            // routes, so values kept from the modem round could otherwise hide that the firmware
            // round does not register its own.
            qiv_logging::ForgetSecretValues();
        }
    }
    ::unsetenv("PERIPHERY_TEST_CASTER_PW");
    std::remove(path.c_str());
}

/// Standard error of a job run that asks for Ctrl-C when the trace shows the text go out: the
/// library call is then under way with the daisy chain open.
class InterruptOnTrace : public std::stringbuf {
public:
    explicit InterruptOnTrace(std::string text) : m_text(std::move(text)) {}

protected:
    // Searches everything collected so far rather than the latest piece, so the text is found even
    // when it arrives in several writes. Once it is there, each further write repeats the request.
    int sync() override {
        if (str().find(m_text) != std::string::npos) periphery_cli::InterruptScope::Request();
        return 0;
    }
    // A string buffer is not told about plain string writes through sync(), so the check is called
    // here after each one. The text is stored first; otherwise the write that completes it would
    // go unnoticed until the next.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize r = std::stringbuf::xsputn(s, n);
        sync();
        return r;
    }

private:
    std::string m_text;
};

TEST(NtripJobTexts, CtrlCDuringTheDialLetsItCloseTheChainAndEndsWith130) {
    for (const char* job : {"direct-dial", "source-table"}) {
        periphery_cli::GlobalOptions options;
        options.simulate = true;
        // The trigger depends on this: the dial command reaches the error stream only as part of
        // the trace.
        options.trace = true;
        periphery_cli::Simulation bench(eLanguageVesk, options.com, options.line);
        InterruptOnTrace press("ATDT");
        std::ostringstream out;
        // The stream only borrows the buffer, so the buffer is declared first and outlives it.
        std::ostream err(&press);
        int status;
        const bool dial = std::string(job) == "direct-dial";
        {
            periphery_cli::Host host(options, out, err, false);
            host.UseSimulation(&bench);
            // The source-table job is given no --via and must take the modem route by default, as
            // the interrupt is raised only when a dial command is traced.
            status = periphery_cli::RunJob(job, host,
                                           dial ? std::vector<std::string>{"connect", "--mount", "MOUNT", "--user", "demo",
                                                                           "--password", "demo"}
                                                : std::vector<std::string>{"-"});
        }
        // 130 is the shell convention for a program ended by Ctrl-C: 128 plus 2, the number of
        // SIGINT.
        EXPECT_EQ(status, 130) << job;
        // The call ran to its end (the chain closed in it); nothing of the job followed it.
        if (dial) {
            EXPECT_THAT(out.str(), HasSubstr("Connected!\n"));
            EXPECT_THAT(out.str(), Not(HasSubstr("bench: after")));
        } else {
            EXPECT_THAT(out.str(), Not(HasSubstr("SOURCETABLE"))) << "the table is not printed";
        }
    }
}

}  // namespace
