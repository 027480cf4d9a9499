// Provisioning on KVD1 controllers: the document (golden, with and without an access point name),
// its escaping in one pass, the modem line's failures and retries, the configuration read afresh,
// the language file's application name, and DialProc through the Connection Manager (the built-in
// modem's names, a connection already up, the statuses that end the wait, the bench modem dialled
// through the provisioned entry, a refused access point name).
#include <fstream>

#include "periphery/dialup/ConnProvisionManager.h"
#include "platform/DevConfig.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using ::testing::ElementsAre;
using EModel = qiv_settings::EControllerModel;

// The modem line's configuration as the platform hands it out (9600 bit/s) and as the document
// carries it after the speed was set to 115200: with, and without, the access point's AT text.
// (Worked out once from the layout in platform/DevConfig.h.)
const char kConfigAt115200[] =
    "98000000010000000000000000C20100080000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";
// Expected when Params carries internet.apn. The dial through the bench modem on KVD1 has to
// submit this same configuration, so a change here touches both tests.
const char kConfigWithApn[] =
    "98000000010000000000000000C2010008000000210000002B434744434F4E543D312C224950222C22696E7465726E65742E6170"
    "6E220A41540000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";

// Only the configuration varies; the other values repeat those of Params and Line and must be
// changed together with them. The text is compared whole, so the order of the parameters and the
// empty Script and Domain count too.
std::string Golden(const std::string& config) {
    return "<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><characteristic type=\"QivConn\">"
           "<parm name=\"DestId\" value=\"{ADB0B001-10B5-3F39-27C6-9742E785FCD4}\"/>"
           "<parm name=\"Phone\" value=\"*99#\"/>"
           "<parm name=\"UseCountryAndAreaCodes\" value=\"0\"/>"
           "<parm name=\"DialAsLocalCall\" value=\"1\"/>"
           "<parm name=\"Script\" value=\"\"/>"
           "<parm name=\"UserName\" value=\"fielduser\"/>"
           "<parm name=\"Password\" value=\"s3cret-pass\"/>"
           "<parm name=\"Domain\" value=\"\"/>"
           "<parm name=\"DeviceType\" value=\"modem\"/>"
           "<parm name=\"DeviceName\" value=\"Bench modem on COM3:\"/>"
           "<parm name=\"DeviceSpecificRAW\" value=\"" +
           config + "\"/></characteristic></characteristic></wap-provisioningdoc>";
}

// An empty access point name, the default, asks for a document without any AT text in its
// configuration.
ConnProvisionParams Params(const char16_t* apn = u"") {
    ConnProvisionParams p;
    p.entryName = W(u"QivConn");
    p.modemName = W(u"Bench modem on COM3:");
    p.accessPointName = W(apn);
    p.userName = W(u"fielduser");
    p.password = W(u"s3cret-pass");
    p.phone = W(u"*99#");
    return p;
}

// By default a line that the manager accepts; the failure cases change the provider or type to
// make it unfit. The configuration starts at 9600, so a document with the 115200 text proves that
// the speed was changed on the way.
plat::TapiLineDevice Line(const char* provider = "UNIMODEM", std::uint16_t type = 1) {
    plat::TapiLineDevice line;
    line.provider = provider;
    line.type = type;
    line.name = "Bench modem on COM3:";
    line.config = plat::devcfg::Default(9600);
    return line;
}

/// The documents the configuration service gets, as text.
struct DocumentRecord {
    std::vector<std::string> documents;
    DocumentRecord() {
        // The observer holds a pointer to this object, so a record must stay where it was built
        // while it is registered.
        plat::SetConfigDocumentObserver([this](const std::u16string& d, plat::HRESULT) { documents.push_back(plat::ToUtf8(d)); });
    }
    // Takes the observer away before the vector it writes to is destroyed; a later submission
    // would otherwise write into a dead object.
    ~DocumentRecord() { plat::SetConfigDocumentObserver(nullptr); }
};

class Provisioning : public ::testing::Test {
protected:
    CleanDialupState state;
    qiv_logging::CaptureSink log;
    DocumentRecord record;
    CConnProvisionManager manager;
    // The body runs after all members are built, so the manager exists before there is a line.
    // That works because it looks for the line in createConnection, which also lets a test swap
    // the lines later.
    Provisioning() { plat::SetTapiLines({Line()}); }
};

TEST_F(Provisioning, GoldenDocumentsWithAndWithoutAnAccessPoint) {
    // The call with an access point comes first on purpose: AT text left over from it would show
    // up in the second document.
    manager.createConnection(Params(u"internet.apn"));
    manager.createConnection(Params());
    ASSERT_EQ(record.documents.size(), 2u);
    EXPECT_EQ(record.documents[0], Golden(kConfigWithApn));
    EXPECT_EQ(record.documents[1], Golden(kConfigAt115200)) << "read afresh: the earlier AT text does not carry over";
    const auto entries = plat::ProvisionedEntries();
    // Two submissions under the name QivConn leave one entry, so the second replaces the first
    // instead of adding to it.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "QivConn");
    EXPECT_EQ(entries[0].Parm("Password"), "s3cret-pass");
    const auto calls = plat::TapiCalls();
    EXPECT_EQ(calls.initializeCalls, 1) << "one telephony application for both";
    EXPECT_EQ(calls.getConfigCalls, 4) << "the size, then the configuration, at each call";
    EXPECT_EQ(calls.lastAppName, "QIV Connection Manager");
    // The log must hold neither the password nor the document that carries it, although both
    // documents were built and submitted.
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("provisioningdoc"), std::string::npos) << line;
    }
}

TEST_F(Provisioning, EveryTextIsEscapedOnceAndNeverReadAgain) {
    auto p = Params();
    // The password and user name together hold the five characters that XML escapes. The phone and
    // modem name look like placeholders: if the texts were filled in one after another over the
    // whole document, %LOGIN% would turn into the user name and %PASSWORD% into the password.
    p.password = W(u"\"&'<");
    p.userName = W(u"a>b");
    p.phone = W(u"%LOGIN%");
    p.modemName = W(u"%PASSWORD%");
    manager.createConnection(p);
    ASSERT_EQ(record.documents.size(), 1u);
    const std::string& doc = record.documents[0];
    EXPECT_NE(doc.find("<parm name=\"Phone\" value=\"%LOGIN%\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<parm name=\"UserName\" value=\"a&gt;b\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<parm name=\"Password\" value=\"&quot;&amp;&apos;&lt;\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<parm name=\"DeviceName\" value=\"%PASSWORD%\"/>"), std::string::npos) << doc;
    ASSERT_EQ(plat::ProvisionedEntries().size(), 1u) << "the service took it";
    // The service undoes the escaping, so the stored password is again the four characters given;
    // escaping twice would leave entity text here.
    EXPECT_EQ(plat::ProvisionedEntries()[0].Parm("Password"), "\"&'<");
}

struct LineFailure {
    const char* what;
    // A plain function pointer, so the lambdas in the table may not capture anything; each sets
    // the platform up for its failure when the test calls it.
    void (*arrange)();
    const char* log;
    // The total over both calls: 2 if the first initialisation failed and had to be repeated, 1 if
    // it succeeded and was kept for the retry.
    int initializeCallsAfterRetry;
};
void PrintTo(const LineFailure& c, std::ostream* os) { *os << c.what; }

// Adds the parameter to the existing fixture, so these cases share its lines, log and document
// record.
class ModemLineFailure : public Provisioning, public ::testing::WithParamInterface<LineFailure> {};

TEST_P(ModemLineFailure, NothingIsSubmittedAndTheNextCallTriesAgain) {
    GetParam().arrange();
    manager.createConnection(Params());
    EXPECT_TRUE(log.Contains(GetParam().log));
    // Every record of the failed call must have level 2, so an additional message at another level
    // fails the test as well.
    for (const auto& r : log.Records()) EXPECT_EQ(r.level, 2) << r.text;
    EXPECT_TRUE(log.Contains("CConnProvisionManager::createConnection no modem line or configuration: nothing submitted"));
    EXPECT_EQ(plat::ConfigSubmissions(), 0);

    // Undoes every arrangement whichever one was used, then retries with the same manager, which
    // shows that a failure leaves it usable.
    plat::SetTapiInitializeFails(false);
    plat::SetTapiLines({Line()});
    manager.createConnection(Params());
    ASSERT_EQ(record.documents.size(), 1u);
    EXPECT_EQ(record.documents[0], Golden(kConfigAt115200));
    EXPECT_EQ(plat::TapiCalls().initializeCalls, GetParam().initializeCallsAfterRetry);
}

// The rows follow the order of the steps: initialise, find the modem line, open it, read its
// configuration. Each one lets the earlier steps succeed. Only the first repeats the
// initialisation on the retry.
INSTANTIATE_TEST_SUITE_P(
    Failures, ModemLineFailure,
    ::testing::Values(
        LineFailure{"initialise fails", [] { plat::SetTapiInitializeFails(true); }, "TapiControl Error Line Initialize", 2},
        LineFailure{"no modem driver line", [] { plat::SetTapiLines({Line("OTHER")}); }, "TapiControl Error getUnimodemDeviceId",
                    1},
        LineFailure{"a line of the driver that is no modem", [] { plat::SetTapiLines({Line("unimodem", 4)}); },
                    "TapiControl Error getUnimodemDeviceId", 1},
        LineFailure{"the line does not open",
                    [] {
                        auto l = Line();
                        l.failOpen = true;
                        plat::SetTapiLines({l});
                    },
                    "TapiControl Error Line Open", 1},
        LineFailure{"no configuration",
                    [] {
                        auto l = Line();
                        l.failGetConfig = true;
                        plat::SetTapiLines({l});
                    },
                    "TapiControl Error GetDevConfig", 1}));

TEST_F(Provisioning, TheEntryNameAndModemNameChecksAreNotesOnly) {
    // Makes the entry name look taken in the phone book; this is logged but does not hold back the
    // submission.
    plat::Registry::Instance().CreateKey(plat::RegRoot::LocalMachine, "Comm\\RasBook\\QivConn");
    auto noModem = Params();
    noModem.modemName = W(u"");
    manager.createConnection(noModem);
    EXPECT_TRUE(log.Contains("CConnProvisionManager::createConnection Error Already Exist"));
    EXPECT_TRUE(log.Contains("CConnProvisionManager::createConnection Modem List Empty"));
    EXPECT_EQ(plat::ConfigSubmissions(), 1) << "submitted all the same";
    auto unnamed = Params();
    unnamed.entryName = W(u"");
    manager.createConnection(unnamed);
    EXPECT_TRUE(log.Contains("CConnProvisionManager::createConnection Error Invalid Name"));
    EXPECT_TRUE(log.Contains("CConnProvisionManager::createConnection Failded Creating XML")) << "the service refused it";
    // Still the one entry from the first submission: the refused document without a name neither
    // adds an entry nor removes the existing one.
    EXPECT_EQ(plat::ProvisionedEntries().size(), 1u);
}

TEST_F(Provisioning, TheApplicationNameComesFromTheLanguageFile) {
    const std::string path = state.RegistryFile() + ".lng";
    {
        // Binary mode keeps the line ends as written; a text stream may turn each line feed into
        // two characters and shift the 16-bit units that follow.
        std::ofstream f(path, std::ios::binary);
        // The wanted pair comes second, so a lookup that simply took the first translation would
        // return Autre.
        const std::u16string text = u"\uFEFF[Other][Autre]\r\n[QIV Connection Manager][Gestionnaire de connexion]\r\n";
        // Writes each unit low byte first, whatever the byte order of the host, so the leading
        // U+FEFF lands in the file as FF FE, the mark of little-endian UTF-16.
        for (char16_t c : text) f.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }
    // Has to precede createConnection, because the name is handed over when telephony is
    // initialised, which a manager does once and then keeps.
    CLanguageFile::Reset(path);
    manager.createConnection(Params());
    EXPECT_EQ(plat::TapiCalls().lastAppName, "Gestionnaire de connexion");
    std::remove(path.c_str());
}

// ---- DialProc on KVD1 controllers ---------------------------------------------------------------

class Kvd1 : public DialupBench {
protected:
    DocumentRecord record;
    Kvd1() {
        qiv_settings::SetControllerModel(EModel::KVD1);
        plat::SetTapiLines({Line()});
    }
    // The phone, user and password are those of Params, and with the default access point the
    // submitted document equals Golden(kConfigWithApn).
    std::unique_ptr<TestableSetupDialup> Kvd1Setup(const char16_t* apn = u"internet.apn") {
        auto setup = Setup();
        setup->SetNetworkParam(W(u"*99#"), W(u"fielduser"), W(u"s3cret-pass"), W(u""), W(apn));
        return setup;
    }
};

TEST_F(Kvd1, TheBuiltInModemIsNamedByItsModelCodeAndFreesNoPort) {
    // Reports connected 0 ms after the request, so the dial succeeds without the bench modem
    // answering.
    plat::ScriptConnectionManager({{0, plat::CONNMGR_STATUS_CONNECTED}});
    // A periphery device opens COM3 first, so that the test can see from its handle whether
    // DialProc has freed the port.
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryCSD, [] {
        CommSettings c;
        c.ComPort = 3;
        return c;
    }(), eLanguageVesk));
    CPeripheryDevice* device = CSetupDevice::GetPeripheryObj(ePeripheryCSD, eLanguageVesk);
    ASSERT_TRUE(device->OpenPortIfNeeded(device->GetMasterComm()));
    // With this kind, radio.Port holds a model code instead of a port number; the code selects the
    // device name and no port is looked up or closed.
    radio.RadioKind = CSetupDialup::kBuiltInModemKind;
    const std::pair<int, const char*> codes[] = {
        {0x201, "Wavecom_Q26"}, {0x202, "Wavecom_Q24"}, {0x203, "Cinterion_HC28"}, {0x2FF, "Cinterion_HC25"}};
    for (const auto& [code, name] : codes) {
        radio.Port = code;
        auto setup = Kvd1Setup();
        ASSERT_EQ(setup->DialProc(), 1) << name;
        EXPECT_EQ(plat::ProvisionedEntries().back().Parm("DeviceName"), name);
        EXPECT_NE(device->GetPortHandle(), INVALID_HANDLE_VALUE) << "the model code " << code << " is no port";
        // Ends the call before the next model code is tried, since DialProc returns 0 while a
        // connection is up.
        setup->Hangup(false);
    }
    // Any other kind takes the modem on its port, and frees that port.
    radio.RadioKind = 0;
    // The same port the periphery device holds, so this dial must take the bench modem's name and
    // close the device's handle.
    radio.Port = 3;
    auto setup = Kvd1Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    EXPECT_EQ(plat::ProvisionedEntries().back().Parm("DeviceName"), kBenchModemName);
    EXPECT_EQ(device->GetPortHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(Kvd1, AConnectionAlreadyUpIsLeftAloneAndNothingProvisioned) {
    plat::ScriptConnectionManager({{0, plat::CONNMGR_STATUS_CONNECTED}});
    auto setup = Kvd1Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    EXPECT_EQ(setup->IsConnected(), 1);
    EXPECT_EQ(plat::ConfigSubmissions(), 1);
    // Returns 0 without being a failure: no window text appears, nothing is submitted or requested
    // again, and the first connection stays up until Hangup.
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_EQ(plat::ConfigSubmissions(), 1);
    EXPECT_EQ(plat::ConnectionManagerCalls().establishCalls, 1);
    EXPECT_TRUE(window.Texts().empty());
    setup->Hangup(false);
    EXPECT_EQ(setup->IsConnected(), 0);
    EXPECT_EQ(plat::ConnMgrConnectionCount(), 0u);
}

TEST_F(Kvd1, TheRequestIsForTheInternetOnBehalfOfTheWindow) {
    plat::ScriptConnectionManager({{0, plat::CONNMGR_STATUS_CONNECTED}});
    auto setup = Kvd1Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    // Reads back the request as the connection manager received it. The window is named as owner,
    // but with uMsg 0 no status message is asked for, so DialProc has to check the status itself.
    const auto request = plat::ConnectionManagerCalls().lastRequest;
    EXPECT_EQ(request.cbSize, sizeof(plat::ConnMgrConnectionInfo));
    EXPECT_EQ(request.dwParams, plat::CONNMGR_PARAM_GUIDDESTNET);
    EXPECT_EQ(request.dwPriority, plat::CONNMGR_PRIORITY_USERINTERACTIVE);
    EXPECT_EQ(request.guidDestNet, plat::kInternetDestination);
    EXPECT_EQ(request.hWnd, window.Handle());
    EXPECT_EQ(request.bExclusive, 0);
    EXPECT_EQ(request.uMsg, 0u);
}

struct EndCase {
    // 0 means that no status is ever scripted and the connection stays pending, so the wait can
    // end only by its own limit.
    plat::DWORD status;
    double elapsedMs;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << "status 0x" << std::hex << c.status; }

class Kvd1Ended : public Kvd1, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Kvd1Ended, TheWaitEndsAtTheStatusAndTheConnectionIsReleased) {
    // The status arrives 3000 ms after the request, and the elapsed time is compared exactly, so
    // the wait must end at the check made at that moment.
    if (GetParam().status != 0) plat::ScriptConnectionManager({{3000, GetParam().status}});
    else plat::ScriptConnectionManager({});  // pending for ever
    auto setup = Kvd1Setup();
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), GetParam().elapsedMs);
    EXPECT_THAT(window.Texts(), ElementsAre("Failed to Connect"));
    // A failed attempt still holds a connection handle; it must be released once, leaving none
    // behind.
    EXPECT_EQ(plat::ConnMgrConnectionCount(), 0u);
    EXPECT_EQ(plat::ConnectionManagerCalls().releaseCalls, 1);
}

// Four final statuses end the wait as soon as they are seen, at 3000 ms; the pending row runs the
// full 120000 ms. All of them give the same window text.
INSTANTIATE_TEST_SUITE_P(Statuses, Kvd1Ended,
                         ::testing::Values(EndCase{plat::CONNMGR_STATUS_DISCONNECTED, 3000.0},
                                           EndCase{plat::CONNMGR_STATUS_CONNECTIONFAILED, 3000.0},
                                           EndCase{plat::CONNMGR_STATUS_CONNECTIONCANCELED, 3000.0},
                                           EndCase{plat::CONNMGR_STATUS_CONNECTIONDISABLED, 3000.0},
                                           EndCase{0, 120000.0}));

TEST_F(Kvd1, TheBenchModemIsDialledThroughTheProvisionedEntry) {
    auto setup = Kvd1Setup();
    const std::uint64_t t0 = Now();
    ASSERT_EQ(setup->DialProc(), 1);
    // With checks a second apart from 0, the one at 2000 ms comes 20 ms before CONNECT and still
    // sees a pending connection; the one at 3000 ms finds it up.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 3000.0) << "CONNECT 2.02 s after the request, seen at the fourth check";
    // The AT+CGDCONT line comes from the configuration in the provisioned document and has to
    // reach the modem before ATD, as the access point must be defined when the call starts.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "AT+CGDCONT=1,\"IP\",\"internet.apn\"", "AT", "ATD*99#"));
    EXPECT_EQ(modem.AccessPoints().at(1), "internet.apn");
    EXPECT_EQ(record.documents.back(), Golden(kConfigWithApn));
    EXPECT_FALSE(plat::Registry::Instance().KeyExists(plat::RegRoot::LocalMachine, "Comm\\RasBook\\QivConn"))
        << "the phone-book entry is deleted; the provisioned one is the platform's";
    EXPECT_EQ(setup->IsConnected(), 1);
    setup->Hangup(false);
    // Lets bench time run on after Hangup before looking, so that the modem has taken the ATH.
    Wait(2100);
    EXPECT_FALSE(modem.InCall());
    EXPECT_EQ(modem.ReceivedLines().back(), "ATH");
}

TEST_F(Kvd1, AnAccessPointNameOfOtherCharactersIsRefusedBeforeAnything) {
    // The name goes between quotes in an AT command, where a quote or a line break would end it
    // and turn the rest into a further command. The last one fails because letters here means
    // unaccented ones only.
    for (const char16_t* apn : {u"inter net", u"apn\";ATH", u"apn\nATD123", u"\u00e9tat"}) {
        // Texts and log are emptied for each name, so that a round cannot pass on the messages of
        // the one before.
        window.texts.clear();
        log.Clear();
        auto setup = Kvd1Setup(apn);
        EXPECT_EQ(setup->DialProc(), 0);
        EXPECT_TRUE(log.Contains("CSetupDialup::DialProc: the access point name may hold only letters, digits, '-' and '.'"));
        EXPECT_EQ(log.Records().back().level, 1);
        EXPECT_THAT(window.Texts(), ElementsAre("Failed to Connect"));
    }
    // Checked once after the loop, which covers all four names: the refusal comes before
    // telephony, the document, the connection request and any byte to the modem.
    EXPECT_EQ(plat::ConfigSubmissions(), 0);
    EXPECT_EQ(plat::ConnectionManagerCalls().establishCalls, 0);
    EXPECT_EQ(plat::TapiCalls().initializeCalls, 0);
    EXPECT_TRUE(modem.ReceivedLines().empty());
}

TEST_F(Kvd1, NoModemOnThePortIsSaid) {
    // No known modem sits on port 5, so DialProc stops at the name lookup, before a document is
    // submitted, with a window text of its own instead of the general failure.
    radio.Port = 5;
    auto setup = Kvd1Setup();
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_THAT(window.Texts(), ElementsAre("Cannot find modem on specified port"));
    EXPECT_EQ(plat::ConfigSubmissions(), 0);
}

}  // namespace
}  // namespace dialuptest
