#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/Trace.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"

using namespace qiv_logging;

// Heap allocations made by the current thread while counting is on (the cost of a log record).
namespace {
thread_local bool g_countAllocations = false;
thread_local int g_allocations = 0;
}  // namespace

// Every form a library may pair with these deletes is replaced (std::stable_sort's buffer comes
// from the nothrow form). (Out of line: a free() inlined next to a new-expression looks mismatched to the compiler.)
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (g_countAllocations) ++g_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_countAllocations) ++g_allocations;
    return std::malloc(size != 0 ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Logging, CaptureKeepsTextsLevelsAndTraces) {
    CaptureSink log;
    LOGMESSAGE(1, "CSetupSatel::PrepareModemConnection: %s failed", "TestReceiver");
    LOGMESSAGE(2, "recv: %S", reinterpret_cast<const unsigned short*>(u"RE002%%"));
    QIV_TRACE_ALWAYS("\nSNDMDM:%s", "%%dm\r\n");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].text, "CSetupSatel::PrepareModemConnection: TestReceiver failed");
    EXPECT_EQ(records[1].level, 2);
    EXPECT_EQ(records[1].text, "recv: RE002%%");
    EXPECT_TRUE(records[2].trace);
    EXPECT_EQ(records[2].text, "\nSNDMDM:%%dm\r\n");
    EXPECT_TRUE(log.Contains("TestReceiver failed"));
    EXPECT_FALSE(log.Contains("ReceiveCmd failed."));
    EXPECT_EQ(log.Count("M"), 2);
    EXPECT_THAT(log.Lines(), ::testing::ElementsAre(records[0].text, records[1].text, records[2].text));
}

TEST(Logging, LevelFilterDropsTransientRecordsButNotTraces) {
    CaptureSink log;
    SetLogLevel(1);
    LOGMESSAGE(2, "dropped");
    LOGMESSAGE(1, "kept");
    QIV_TRACE_ALWAYS("traced");
    SetLogLevel(2);
    LOGMESSAGE(2, "kept again");
    EXPECT_THAT(log.Lines(), ::testing::ElementsAre("kept", "traced", "kept again"));
}

TEST(Logging, ErrLogRecordsTheCheck) {
    CaptureSink log;
    const unsigned before = ConsistencyCheckCount();
    qiv_err_log("CommonFunc.cpp", 77, "port number above 9");
    EXPECT_EQ(ConsistencyCheckCount(), before + 1);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, 1);
    EXPECT_EQ(log.Records()[0].text, "consistency check failed at CommonFunc.cpp:77: port number above 9");
    qiv_err_log(nullptr, 0, nullptr);
    EXPECT_EQ(ConsistencyCheckCount(), before + 2);
}

TEST(Logging, LogFileGetsTimestampedOneLineRecords) {
    const std::string path = ::testing::TempDir() + "qivutils_log_test.txt";
    std::remove(path.c_str());
    ASSERT_TRUE(SetLogFile(path.c_str()));
    {
        CaptureSink quiet;  // keeps standard error quiet
        LOGMESSAGE(1, "first\r\nsecond");
        QIV_TRACE_ALWAYS("\nRDMDM:%s", "AT+CPIN=\"1234\"");
    }
    ASSERT_TRUE(SetLogFile(nullptr));
    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_FALSE(std::getline(in, l3));
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(1|T)\] )");
    EXPECT_TRUE(std::regex_search(l1, stamp)) << l1;
    EXPECT_THAT(l1, ::testing::EndsWith("[1] first\\r\\nsecond"));
    EXPECT_THAT(l2, ::testing::EndsWith("[T] RDMDM:AT+CPIN=***"));
    std::remove(path.c_str());
    CaptureSink log;
    EXPECT_FALSE(SetLogFile("/nonexistent-dir/x/log.txt"));
    EXPECT_TRUE(log.Contains("SetLogFile: cannot open /nonexistent-dir/x/log.txt"));
}

TEST(Logging, ConcurrentWritersLoseNothing) {
    CaptureSink log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LOGMESSAGE(2, "writer %d record %d", t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.Records().size(), 800u);
}

TEST(Logging, ARecordNoSinkTakesIsNeitherFormattedNorRedacted) {
    {
        CaptureSink warmUp;  // the first use of the log installs the trace filter
        LOGMESSAGE(2, "warm-up");
    }
    SetLogToStderr(false);
    const std::string big(4096, 'p');  // formatting this would need the heap
    g_allocations = 0;
    g_countAllocations = true;
    for (int i = 0; i < 100; ++i) {
        LOGMESSAGE(1, "send: %s pin=%d", big.c_str(), i);
        QIV_TRACE_ALWAYS("\nSNDMDM:%s", big.c_str());
    }
    g_countAllocations = false;
    SetLogToStderr(true);
    EXPECT_EQ(g_allocations, 0);
    // A sink that comes back takes records again, redacted as ever.
    SetLogToStderr(false);
    {
        CaptureSink log;
        LOGMESSAGE(1, "pin=%d", 1234);
        EXPECT_TRUE(log.Contains("pin=***"));
    }
    SetLogToStderr(true);
}

struct RedactCase {
    const char* text;
    const char* expected;
};

class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, MasksSecretsAndKeepsTheRest) {
    EXPECT_EQ(RedactSecrets(GetParam().text), GetParam().expected);
}

const RedactCase kRedactCases[] = {
    // SIM PIN commands
    {"AT+CPIN=\"1234\"\r", "AT+CPIN=***\r"},
    {"send: at+cpin=1234,5678", "send: at+cpin=***"},
    {"AT+CPIN=\"1234\"\\r", "AT+CPIN=***\\r"},  // escaped line end of a byte dump
    {"AT+CPWD=\"SC\",\"1111\",\"2222\"\r\nAT\r", "AT+CPWD=***\r\nAT\r"},
    // receiver parameters
    {"%%set,/par/modem/c/pin,\"1234\"\n", "%%set,/par/modem/c/pin,***\n"},
    {"%%set,/par/net/ntrip/passwd,secret\r\n%%print,/par/pos", "%%set,/par/net/ntrip/passwd,***\r\n%%print,/par/pos"},
    {"%1%set,/par/NET/PWD,\"a\\\\nb\"\\n", "%1%set,/par/NET/PWD,***\\n"},  // "\\" belongs to the secret
    // HTTP and URLs
    {"GET /MOUNT HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
     "GET /MOUNT HTTP/1.0\r\nAuthorization: ***\r\n\r\n"},
    {"Proxy-Authorization:Basic abc", "Proxy-Authorization:***"},
    {"ntrip://user:s3cr:et@caster.example.com:2101/MP", "ntrip://user:***@caster.example.com:2101/MP"},
    // key=value
    {"connect host=a password=hunter2&port=5", "connect host=a password=***&port=5"},
    {"PWD=\"two words\" next", "PWD=*** next"},
    {"user=x;pin=0000;apn=web", "user=x;pin=***;apn=web"},
    // texts that must not change
    {"AT+CPIN?\r", "AT+CPIN?\r"},
    {"+CPIN: READY", "+CPIN: READY"},
    {"AT+CPIN=\r", "AT+CPIN=\r"},
    {"%%set,/par/modem/c/pin_mode,on", "%%set,/par/modem/c/pin_mode,on"},
    {"spin=3 ping=4 mapin=5", "spin=3 ping=4 mapin=5"},
    {"http://caster.example.com:2101/MP", "http://caster.example.com:2101/MP"},
    {"http://host/path?u=a@b", "http://host/path?u=a@b"},
    {"RE002%%", "RE002%%"},
    {"", ""},
};

INSTANTIATE_TEST_SUITE_P(Logging, Redaction, ::testing::ValuesIn(kRedactCases));

TEST(Logging, RecordsAndSerialTracePassThroughRedaction) {
    CaptureSink log;
    LOGMESSAGE(1, "send: %s", "AT+CPIN=\"4321\"\r");
    QIV_TRACE_ALWAYS("\nSNDMDM:%s", "%%set,/par/modem/c/pin,\"4321\"\n");
    EXPECT_FALSE(log.Contains("4321"));
    EXPECT_TRUE(log.Contains("send: AT+CPIN=***"));

    (void)AdvDbgMode();  // the log or the switches install the trace filter at first use
    EXPECT_EQ(qiv_platform::FilterTraceText("AT+CPIN=\"4321\"\\r"), "AT+CPIN=***\\r");
    EXPECT_EQ(qiv_platform::FilterTraceText("AT+CSQ\\r"), "AT+CSQ\\r");
}

// ---- secret values ----

class SecretValues : public ::testing::Test {
protected:
    void TearDown() override { ForgetSecretValues(); }
};

struct SecretCase {
    std::vector<std::string> values;
    const char* text;
    const char* expected;
};

class SecretValueRedaction : public SecretValues, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(SecretValueRedaction, MasksEveryValueWhereverItStands) {
    for (const auto& v : GetParam().values) AddSecretValue(v);
    EXPECT_EQ(RedactSecrets(GetParam().text), GetParam().expected);
}

const SecretCase kSecretCases[] = {
    {{"s3cret"}, "send: s3cret\\r\\n", "send: ***\\r\\n"},
    {{"s3cret"}, "xs3crets3cretx", "x******x"},            // inside a word, and twice
    {{"s3cret"}, "send: S3CRET", "send: S3CRET"},          // a value matches exactly
    {{"pa\\ss"}, "raw pa\\ss, dumped pa\\\\ss", "raw ***, dumped ***"},  // escaped in a byte dump
    {{"1234", "123456"}, "AT+X=123456,1234", "AT+X=***,***"},  // the longer value is masked whole
    {{""}, "send: ", "send: "},                            // the empty value is no secret
    // Short values stand alone or stay: letters, digits and '_' next to them keep them.
    {{"pw"}, "send: pw\r\n", "send: ***\r\n"},
    {{"pw"}, "upward pw_x (pw)", "upward pw_x (***)"},
    {{"pw"}, "\\npw\\r\\n", "\\n***\\r\\n"},          // after an escaped line end of a dump
    {{"pw"}, "\\x02pw\\x03", "\\x02***\\x03"},
    {{"pw"}, "\\\\npw", "\\\\npw"},                      // an escaped backslash, then the letter n
    {{"9"}, "CSQ: 19,99 9", "CSQ: 19,99 ***"},
};

INSTANTIATE_TEST_SUITE_P(Logging, SecretValueRedaction, ::testing::ValuesIn(kSecretCases));

TEST_F(SecretValues, EachDistinctValueIsHeldOnceAndCanBeForgotten) {
    for (int i = 0; i < 1000; ++i) AddSecretValue("4321");
    AddSecretValue("");
    EXPECT_EQ(SecretValueCount(), 1u);
    AddSecretValue("8765");
    EXPECT_EQ(SecretValueCount(), 2u);
    CaptureSink log;
    LOGMESSAGE(1, "send: AT+X=%s,%s", "4321", "8765");
    EXPECT_THAT(log.Lines(), ::testing::ElementsAre("send: AT+X=***,***"));
    ForgetSecretValues();
    EXPECT_EQ(SecretValueCount(), 0u);
    EXPECT_EQ(RedactSecrets("AT+X=4321"), "AT+X=4321");
}

TEST_F(SecretValues, ASerialTraceLineHoldingOneShowsNeitherItsTextNorItsBytes) {
    (void)AdvDbgMode();  // installs the trace filter
    AddSecretValue("s3cret");
    std::vector<std::string> lines;
    qiv_platform::SetSerialTraceSink([&lines](const std::string& line) { lines.push_back(line); });
    const std::string secret = "s3cret\r\n", plain = "AT\r";
    qiv_platform::TraceSerial("COM1", '>', reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    qiv_platform::TraceSerial("COM1", '>', reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    qiv_platform::SetSerialTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("COM1 > 8: (hex withheld) | ***\\r\\n"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("COM1 > 3: 41 54 0D | AT\\r"));
}

TEST_F(SecretValues, ValuesCanBeAddedWhileOtherThreadsLog) {
    CaptureSink log;
    std::thread adder([] {
        for (int i = 0; i < 200; ++i) AddSecretValue("secret-" + std::to_string(i));
    });
    for (int i = 0; i < 200; ++i) LOGMESSAGE(2, "value secret-%d", i);
    adder.join();
    EXPECT_EQ(SecretValueCount(), 200u);
    LOGMESSAGE(2, "late secret-7 x");
    EXPECT_TRUE(log.Contains("late *** x"));
}

TEST(Logging, AddedPatternsExtendTheTable) {
    ResetRedactionPatterns();
    const auto builtIn = RedactionPatterns().size();
    AddRedactionPattern({"APIKEY ", SecretEnd::Value, true});
    EXPECT_EQ(RedactionPatterns().size(), builtIn + 1);
    EXPECT_EQ(RedactSecrets("login apikey abc123 ok"), "login apikey *** ok");
    EXPECT_EQ(RedactSecrets("myapikey abc123"), "myapikey abc123");
    ResetRedactionPatterns();
    EXPECT_EQ(RedactSecrets("login apikey abc123 ok"), "login apikey abc123 ok");
}

}  // namespace
