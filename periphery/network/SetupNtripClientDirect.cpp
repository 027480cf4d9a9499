// CSetupNtripClient, the library's own NTRIP connection through a modem (direct dial) and the
// caster's source table. The modem hangs on a receiver port and is reached through the daisy chain,
// or sits on the controller line itself. Direct dial escapes it to command mode, prepares it, has it
// dial the caster's address and port, sends the NTRIP request and, when the caster answers "ICY",
// hands the stream to the receiver: the receiver reads the corrections from the modem's port and
// sends its position out of it. The same dial can fetch the caster's source table instead; the
// receiver's own NTRIP client can fetch it too. Both tables go through one reader.
//
// What this file keeps safe beyond the plain sequence:
//   - the host's texts (caster address and port, mount point, user, password, file name) are
//     checked before any traffic; commands, requests and credentials are built in growable strings
//     and sent whole, and credentials are never cut;
//   - the modem's answers are read as lines: a line whose end comes in a later read is kept and
//     joined, the modem's echo of a command is not taken for its answer, and each command waits
//     for its answer for a window of its own, so a modem that answers a second late is heard;
//   - after a failed dial step the daisy chain is closed unless it is to stay open;
//   - the table is written under a temporary name (made once its header has come) and put in place
//     only once it is complete, so a failed fetch never leaves a partial table under the real name;
//   - the password and its encoding are registered as secrets, so logs and traces show "***".
#include <algorithm>
#include <string>
#include <vector>

#include "periphery/network/FirmwareExchange.h"
#include "periphery/network/NetworkInput.h"
#include "periphery/network/SetupNtripClient.h"
#include "periphery/network/SourceTableStream.h"
#include "platform/Clock.h"
#include "platform/DataFile.h"
#include "platform/Serial.h"
#include "platform/Text.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using periphery_network::FormatCommand;
namespace plat = qiv_platform;

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

// The modem's commands and the answers looked for.
const char kEscape[] = "+++";
const char kEchoOffVerbose[] = "ATE0V1\r\n";
const char kS211[] = "ATS211=1\r\n";
const char kDialFormat[] = "ATDT%S/%d\r\n";
const char kOk[] = "OK";
const char kConnect[] = "CONNECT";
// Lines that end a modem command's answer.
const char* const kFinalResults[] = {"OK", "ERROR", "CONNECT", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER",
                                     "+CME ERROR"};

// The caster's requests and the answer to a stream request.
const char kStreamRequestFormat[] =
    "GET /%S HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\n%sAccept: */*\r\nConnection: close\r\n\r\n";
const char kTableRequest[] = "GET / HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\nAccept: */*\r\nConnection: close\r\n\r\n";
const char kAuthorizationFormat[] = "Authorization: Basic %s\r\n";
const char kStreamAnswer[] = "ICY";

// Receiver commands: the hand-over of the stream and the firmware's table.
const char kGgaOnce[] = "%%SETUPVRSGGA0%%out,/dev/ser/%s,/msg/nmea/GGA\n";
const char kGgaEvery5s[] = "%%SETUPVRSGGA1%%em,/dev/ser/%s,/msg/nmea/GGA:5\n";
const char* const kHandOverInputModes[4] = {
    "%%8%%set,/par/dev/ser/%s/imode,rtcm\n", "%%8%%set,/par/dev/ser/%s/imode,cmr\n",
    "%%8%%set,/par/dev/ser/%s/imode,rtcm3\n", "%%8%%set,/par/dev/ser/%s/imode,vbf\n"};
const char kPrintTable[] = "%%%%print,/par/ntrip/caster/table\n";
const char kRefusal[] = "ER";
const char kOtherRefusal[] = "<ERROR";  // a Novatel receiver's refusal

// Status texts.
const char kDisconnected[] = "Disconnected!";
const char kDialing[] = "Dialing Server";
const char kTimeout[] = "timeout";
const char kNoServer[] = "Server doesn't answer";
const char kAnswered[] = "Get Answer From Server";
const char kAuthorizationFailed[] = "Authorization Failed!";
const char kConnected[] = "Connected!";
const char kNoTable[] = "Can not retrieve sourcetable";

// Waits and limits.
constexpr std::uint32_t kBeforeSendMs = 2000;        // before every command of the modem's preparation
constexpr int kEscapeAttempts = 3;
constexpr int kEchoAttempts = 3;
constexpr int kS211Attempts = 2;
constexpr std::uint32_t kModemWindowMs = 1500;      // a modem command's answer may start this late
constexpr std::uint32_t kModemPollMs = 100;         // one read of the receiver's answer to the table's print
constexpr std::uint32_t kPollMs = 1000;             // the dial's and the request's pause before a read
constexpr int kRequestAttempts = 10;
constexpr std::uint32_t kPrintWindowMs = 1500;      // the receiver's answer to the table's print
constexpr std::uint32_t kHeaderLimitMs = 15000;
constexpr std::uint32_t kTableLimitMs = 40000;
constexpr int kChunkBytes = 8048;
constexpr std::uint32_t kChunkFirstByteMs = 200;    // one read of a chunk waits this long for data
constexpr int kCredentialsMax = 255;                // what the design's buffers held (longer ones now go whole)
constexpr int kPortMax = 65535;

const unsigned short* W(const CStringW& s) { return s.GetString(); }

std::string Text(const CStringA& s) { return qiv_platform::EscapeBytes(s.Buffer()); }

bool IsControl(unsigned c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

/// True when text has a narrow form that gives it back unchanged (no lone surrogate half, no
/// replacement character).
bool NarrowsLosslessly(const CStringW& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const unsigned c = text[i];
        if (c == 0xFFFD) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.GetLength() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool NoneOf(const CStringW& text, bool (*bad)(unsigned)) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (bad(text[i])) return false;
    return true;
}

/// Refuses with the log line "<caller>: <what> <why>; nothing is sent" (the text itself is never logged).
bool Refuse(const char* caller, const char* what, const char* why) {
    LOGMESSAGE(1, "%s: %s %s; nothing is sent", caller, what, why);
    return false;
}

bool IsFinalResult(const std::string& line) {
    for (const char* code : kFinalResults)
        if (line.rfind(code, 0) == 0) return true;
    return false;
}

/// What the modem sends, as lines. Each read takes the raw bytes (the link's line mode off for it);
/// the bytes of a line whose end has not come yet are kept and joined with the next read.
class CModemLines {
public:
    CModemLines(CCommonFunc& link, HANDLE port) : m_link(link), m_port(port) {}

    /// One ReceiveCmd of at most the reply limit, waiting up to firstByteMs for data. The complete
    /// lines it finishes (empty ones skipped, the echo of echo skipped) are appended to lines.
    void Read(std::uint32_t firstByteMs, std::vector<std::string>& lines, const std::string& echo) {
        periphery_network::CReplyTerminator raw(m_link, false);
        periphery_network::CReadTimeouts timeouts(m_port, firstByteMs);
        std::vector<char> buffer(static_cast<std::size_t>(periphery_network::kReplyLimit) + 1, 0);
        m_link.SetQuietEmptyRead(true);
        m_link.ReceiveCmd(m_port, buffer.data(), static_cast<int>(buffer.size()));
        m_link.SetQuietEmptyRead(false);
        // Binary data after a caster's answer may hold a zero: the text stops there.
        m_partial.append(buffer.data());
        std::size_t start = 0;
        for (std::size_t i = 0; i < m_partial.size(); ++i) {
            if (m_partial[i] != '\r' && m_partial[i] != '\n') continue;
            std::string line = m_partial.substr(start, i - start);
            start = i + 1;
            if (!line.empty() && line != echo) lines.push_back(std::move(line));
        }
        m_partial.erase(0, start);
        if (m_partial.size() > static_cast<std::size_t>(periphery_network::kReplyLimit))
            m_partial.erase(0, m_partial.size() - periphery_network::kReplyLimit);
    }
    /// Lines until a final result code, for at most windowMs from sentTick; joined with line feeds.
    std::string Answer(std::uint32_t sentTick, std::uint32_t windowMs, const std::string& echo) {
        std::vector<std::string> lines;
        for (;;) {
            const std::uint32_t waited = plat::GetTickCount() - sentTick;
            if (waited >= windowMs) break;
            // One read waits for the rest of the window; it returns at the first pause in the answer.
            Read(windowMs - waited, lines, echo);
            if (std::any_of(lines.begin(), lines.end(), IsFinalResult)) break;
        }
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    /// Before a new command: what is waiting is not its answer.
    void Forget() {
        plat::PurgeComm(m_port, plat::PURGE_RXCLEAR);
        m_partial.clear();
    }

private:
    CCommonFunc& m_link;
    HANDLE m_port;
    std::string m_partial;
};

/// The command without its line end, as a modem echoes it.
std::string EchoOf(const CStringA& command) {
    std::string text = command.Buffer();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

/// The folder and the bare name of a path ("." for a name without a folder).
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Basic credentials ------------------------------------------------------------------------

CStringA EncodeBasicCredentials(const CStringA& user, const CStringA& password) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string plain = std::string(user.Buffer()) + ":" + password.Buffer();
    std::string out;
    out.reserve((plain.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
        unsigned triple = static_cast<unsigned char>(plain[i]) << 16;
        if (n > 1) triple |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (n > 2) triple |= static_cast<unsigned char>(plain[i + 2]);
        out.push_back(kAlphabet[(triple >> 18) & 0x3F]);
        out.push_back(kAlphabet[(triple >> 12) & 0x3F]);
        out.push_back(n > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back(n > 2 ? kAlphabet[triple & 0x3F] : '=');
    }
    return CStringA(out.c_str(), static_cast<int>(out.size()));
}

int EncodeBasicCredentials(char* out, int size, const char* user, const char* password) {
    const CStringA encoded = EncodeBasicCredentials(CStringA(user ? user : ""), CStringA(password ? password : ""));
    const int length = encoded.GetLength();
    if (out && size > 0) {
        if (length < size) {
            std::copy_n(encoded.GetString(), length + 1, out);
        } else {
            out[0] = 0;
        }
    }
    return length;
}

// ---- checks and the port ----------------------------------------------------------------------

bool CSetupNtripClient::CheckDirectInputs(const char* caller, bool table, const unsigned short* fileName) {
    if (table) {
        if (!fileName || !*fileName) return Refuse(caller, "the table's file name", "is empty");
        if (!NarrowsLosslessly(CStringW(fileName))) return Refuse(caller, "the table's file name", "has no narrow form");
    }
    if (!m_bConnect && !table) return true;  // only the modem's preparation goes out
    if (!periphery_network::AcceptsText(m_strIPAddress, periphery_network::TextRule::Address, false))
        return Refuse(caller, "the caster address", periphery_network::RuleText(periphery_network::TextRule::Address));
    if (m_nPortNum < 1 || m_nPortNum > kPortMax) return Refuse(caller, "the caster port", "is not 1 to 65535");
    if (table) return true;  // the table's request carries nothing else
    if (m_strMountPt.IsEmpty()) return Refuse(caller, "the mount point", "is empty");
    if (!NarrowsLosslessly(m_strMountPt) || !NoneOf(m_strMountPt, [](unsigned c) { return IsControl(c) || c == ' '; }))
        return Refuse(caller, "the mount point", "holds a space, a control character or a character without a narrow form");
    if (!NarrowsLosslessly(m_strUserID) || !NoneOf(m_strUserID, [](unsigned c) { return IsControl(c) || c == ':'; }))
        return Refuse(caller, "the caster user", "holds a colon, a control character or a character without a narrow form");
    if (!NarrowsLosslessly(m_strPassword)) return Refuse(caller, "the caster password", "has no narrow form");
    return true;
}

bool CSetupNtripClient::CheckTableInputs(const char* caller, const unsigned short* fileName) {
    using periphery_network::CheckText;
    using periphery_network::TextRule;
    if (!fileName || !*fileName) return Refuse(caller, "the table's file name", "is empty");
    if (!NarrowsLosslessly(CStringW(fileName))) return Refuse(caller, "the table's file name", "has no narrow form");
    if (m_nPortNum < 1 || m_nPortNum > kPortMax) return Refuse(caller, "the caster port", "is not 1 to 65535");
    return CheckDataPort(caller) && CheckText(caller, "the caster address", m_strIPAddress, TextRule::Address, false) &&
           CheckText(caller, "the caster user", m_strUserID, TextRule::Quoted, true) &&
           CheckText(caller, "the caster password", m_strPassword, TextRule::Quoted, true);
}

int CSetupNtripClient::OpenDirectPort() {
    if (m_hPort == INVALID_HANDLE_VALUE || m_bDoInitPort) {
        // A port this object opened itself before is closed first: the line can be opened only once.
        if (m_hPort != INVALID_HANDLE_VALUE && m_pCommonFunc->OwnsPort() && !m_bBorrowedPort)
            m_pCommonFunc->ClosePort(m_hPort);
        m_hPort = m_pCommonFunc->InitPort(&m_masterCom, 0);
        if (m_bDoInitPort) m_pCommonFunc->SetOwnsPort(true);
        m_bBorrowedPort = false;
    } else if (!m_pCommonFunc->InitOpenPort(m_hPort, &m_masterCom)) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: InitOpenPort failed");
        return 0;
    }
    if (m_pDaisyMode) m_pDaisyMode->SetPortHandle(m_hPort);
    return m_hPort != INVALID_HANDLE_VALUE ? 1 : 0;
}

CStringA CSetupNtripClient::ModemPortName() {
    if (GetLanguage() != eLanguageNovatel || !m_pRadio) return CheckModemPort("CSetupNtripClient::DirectDialFunc") ? m_slavePort : CStringA();
    // The chain of a Novatel receiver names its ports COM1 ... AUX.
    CStringA name;
    m_pCommonFunc->ConvertPorts(m_pRadio->Port, name);
    return name;
}

void CSetupNtripClient::CloseChainAfterFailure() {
    if (m_bDaisyNeeded && m_pDaisyMode && !m_bLeaveDaisyOpen) m_pDaisyMode->CloseDaisyMode(1, 0);
}

// ---- the modem's preparation ------------------------------------------------------------------

int CSetupNtripClient::SendATCmdDirectDial() {
    if (!HasCommandObject("CSetupNtripClient::DirectDialFunc")) return 0;
    CModemLines modem(*m_pCommonFunc, m_hPort);
    struct Stage {
        const char* command;
        int attempts;
        const char* failure;
        bool escape;  // its "OK" comes a guard time late
    };
    const Stage stages[] = {
        {kEscape, kEscapeAttempts, "CSetupNtripClient::DirectDialFunc: Send +++ failed", true},
        {kEchoOffVerbose, kEchoAttempts, "CSetupNtripClient::DirectDialFunc: AT failed", false},
        {kS211, kS211Attempts, "CSetupNtripClient::DirectDialFunc: ATS211=1 failed", false},
    };
    bool taken = false;
    for (const Stage& stage : stages) {
        const CStringA command(stage.command);
        taken = false;
        for (int attempt = 0; attempt < stage.attempts && !taken; ++attempt) {
            plat::Sleep(kBeforeSendMs);
            // The escape's "OK" comes a guard time after it and may land in a later attempt's read:
            // only the first attempt of the escape starts from an empty input.
            if (!stage.escape || attempt == 0) modem.Forget();
            const std::uint32_t sent = plat::GetTickCount();
            if (!m_pCommonFunc->SendCmd(m_hPort, command, command.GetLength())) {
                LOGMESSAGE(1, "%s", stage.failure);
                continue;
            }
            const std::string answer = modem.Answer(sent, kModemWindowMs, EchoOf(command));
            if (!answer.empty()) LOGMESSAGE(2, "CSetupNtripClient::DirectDialFunc: %s answered %s", EchoOf(command).c_str(),
                                            qiv_platform::EscapeBytes(answer).c_str());
            taken = answer.find(kOk) != std::string::npos;
        }
    }
    return taken ? 1 : 0;
}

// ---- direct dial ------------------------------------------------------------------------------

int CSetupNtripClient::DirectDialFunc(bool getSourceTable, const unsigned short* fileName) {
    static const char kCaller[] = "CSetupNtripClient::DirectDialFunc";
    if (!HasCommandObject(kCaller) || !CheckDirectInputs(kCaller, getSourceTable, fileName)) return 0;
    const CStringA modemPort = m_pRadio ? ModemPortName() : m_slavePort;
    if (m_pRadio && modemPort.IsEmpty() && (m_bDaisyNeeded || (m_bConnect && !getSourceTable))) {
        LOGMESSAGE(1, "%s: the radio record's port names no port of the receiver; nothing is sent", kCaller);
        return 0;
    }
    // The credentials: narrow, encoded whole, and never shown in a log or trace.
    const CStringA user(m_strUserID);
    const CStringA password(m_strPassword);
    qiv_logging::AddSecretValue(password.Buffer());

    // 1. The port.
    if (!OpenDirectPort()) return 0;
    CCommonFunc& link = *m_pCommonFunc;

    // 2. The chain's controller.
    if (m_bDaisyNeeded) {
        if (!m_pDaisyMode) m_pDaisyMode = CDaisyMode::CreateNew(GetLanguage(), m_hPort, 1);
        if (!m_pDaisyMode) {
            LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: 'm_pDaisyMode' is failed");
            return 0;
        }
        m_pDaisyMode->SetPortHandle(m_hPort);
        link.SetReplyTerminator(13);
        if (m_bLeaveDaisyOpen) {
            m_pDaisyMode->QuitMasterToCmdMode();
            m_pDaisyMode->SetLeaveDaisyChainOpen(true);
        }
    }

    // 3. The receiver.
    if (!link.TestReceiver(m_hPort)) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: TestReceiver failed");
        return 0;
    }
    if (!link.GetMasterPort(m_hPort, m_masterPort)) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: GetMasterPort failed");
        return 0;
    }
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: 'm_pRadio' is failed");
        return 0;
    }

    // 4. The chain to the modem.
    if (m_bDaisyNeeded && !m_pDaisyMode->OpenDaisyMode(m_masterPort, 1, modemPort, m_slaveBaud, 0)) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: OpenDaisyMode failed");
        m_pDaisyMode->CloseDaisyMode(1, 0);
        return 0;
    }

    // 5. The modem's command mode.
    if (!SendATCmdDirectDial()) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTable: Send AT Command failed");
        CloseChainAfterFailure();
        return 0;
    }

    // 6. Disconnecting ends here.
    if (!m_bConnect) {
        SetDisplayText(Xlate(CStringW(kDisconnected)));
        if (m_bDaisyNeeded) m_pDaisyMode->CloseDaisyMode(1, 0);
        return 1;
    }

    // 7. The dial.
    CModemLines modem(link, m_hPort);
    const CStringA dial = FormatCommand(kDialFormat, W(m_strIPAddress), m_nPortNum);
    modem.Forget();
    if (!link.SendCmd(m_hPort, dial, dial.GetLength())) LOGMESSAGE(1, "CSetupNtripClient::DirectDialFunc: ATD failed");
    std::string answer;
    for (int n = m_dialWaitSeconds; n >= 1 && answer.empty(); --n) {
        CStringW status = Xlate(CStringW(kDialing));
        status += CStringW(", ");
        status += Xlate(CStringW(kTimeout));
        status += CStringW(" = ");
        status += CStringW(std::to_string(n).c_str());
        SetDisplayText(status);
        plat::Sleep(kPollMs);
        std::vector<std::string> lines;
        modem.Read(periphery_network::kPieceGapMs, lines, EchoOf(dial));
        if (!lines.empty()) answer = lines.front();
    }

    // 8. The modem's answer.
    if (answer.find(kConnect) == std::string::npos) {
        if (!answer.empty()) LOGMESSAGE(1, "CSetupNtripClient::DirectDialFunc: the modem answered %s to the dial",
                                        qiv_platform::EscapeBytes(answer).c_str());
        SetDisplayText(Xlate(CStringW(kNoServer)));
        CloseChainAfterFailure();
        return 0;
    }

    // 9. The caster answers.
    SetDisplayText(Xlate(CStringW(kAnswered)));
    CStringA authorization;
    if (!m_strUserID.IsEmpty()) {
        const CStringA credentials = EncodeBasicCredentials(user, password);
        qiv_logging::AddSecretValue(credentials.Buffer());
        if (credentials.GetLength() > kCredentialsMax)
            LOGMESSAGE(2, "CSetupNtripClient::DirectDialFunc: credentials of %d characters go whole", credentials.GetLength());
        authorization = FormatCommand(kAuthorizationFormat, credentials.GetString());
    }

    // 10. The source table.
    if (getSourceTable) {
        const CStringA request(kTableRequest);
        modem.Forget();
        if (!link.SendCmd(m_hPort, request, request.GetLength()))
            LOGMESSAGE(1, "CSetupNtripClient::DirectDialFunc: NTRIP Request failed");
        plat::Sleep(kPollMs);
        LOGMESSAGE(2, "NTRIP Client: get source table into: %s", CStringW(fileName).ToUtf8().c_str());
        const int read = ReadTable(fileName, periphery_network::TableSource::Caster, std::string());
        if (!read) LOGMESSAGE(1, "CSetupNtripClient::GetSourceTableData: read failed");
        if (m_bDaisyNeeded) m_pDaisyMode->CloseDaisyMode(1, 0);
        return read;
    }

    // 11. The stream.
    const CStringA request = FormatCommand(kStreamRequestFormat, W(m_strMountPt), authorization.GetString());
    std::string first;
    modem.Forget();
    for (int attempt = 0; attempt < kRequestAttempts && first.empty(); ++attempt) {
        // Not emptied between attempts: the answer to an earlier one may come during a later one.
        if (!link.SendCmd(m_hPort, request, request.GetLength()))
            LOGMESSAGE(1, "CSetupNtripClient::DirectDialFunc: Send NTRIP Request Failed");
        plat::Sleep(kPollMs);
        std::vector<std::string> lines;
        modem.Read(periphery_network::kPieceGapMs, lines, std::string());
        if (!lines.empty()) first = lines.front();
    }
    if (first.find(kStreamAnswer) == std::string::npos) {
        if (!first.empty()) LOGMESSAGE(1, "CSetupNtripClient::DirectDialFunc: the caster answered %s",
                                       qiv_platform::EscapeBytes(first).c_str());
        SetDisplayText(Xlate(CStringW(kAuthorizationFailed)));
        CloseChainAfterFailure();
        return 0;
    }

    // 12. Connected: the receiver takes over.
    SetDisplayText(Xlate(CStringW(kConnected)));
    if (!m_bLeaveDaisyOpen) {
        if (m_bDaisyNeeded) m_pDaisyMode->CloseDaisyMode(1, 0);
        HandOver(modemPort);
    }
    return 1;
}

void CSetupNtripClient::HandOver(const CStringA& modemPort) {
    static const char kCaller[] = "CSetupNtripClient::DirectDialFunc";
    auto exchange = [this](const CStringA& command, const char* failure) {
        CStringA reply;
        const periphery_network::ExchangeResult r = periphery_network::SendCommand(
            *m_pCommonFunc, m_hPort, command, reply, periphery_network::kReplyLimit);
        // A receiver of the other language refuses these commands in its own words.
        const std::string text = reply.Buffer();
        if (r.tooLong || !r.sent || !r.read || periphery_network::IsRefusal(text) || text.rfind(kOtherRefusal, 0) == 0)
            LOGMESSAGE(1, "%s: %s", kCaller, failure);
    };
    const char* port = modemPort.GetString();
    if (m_bSendNmea) {
        exchange(FormatCommand(kGgaOnce, port), "Send GGA failed");
        exchange(FormatCommand(kGgaEvery5s, port), "Send GGA failed");
    }
    if (m_bSetIMode) {
        if (const char* format = InputModeFormat(m_corrFormat, kHandOverInputModes))
            exchange(FormatCommand(format, port), "Set imode failed");
    }
}

// ---- the receiver's table ---------------------------------------------------------------------

int CSetupNtripClient::GetSourceTable(const unsigned short* fileName) {
    static const char kCaller[] = "CSetupNtripClient::GetSourceTable";
    if (!HasCommandObject(kCaller) || !CheckTableInputs(kCaller, fileName)) return 0;
    qiv_logging::AddSecretValue(CStringA(m_strPassword).Buffer());
    if (!OpenReceiver(kCaller)) return 0;
    if (!GetSourceTableData(fileName)) {
        LOGMESSAGE(1, "CSetupNtripClient: GetSourceTableData failed");
        return 0;
    }
    return 1;
}

int CSetupNtripClient::GetSourceTableData(const unsigned short* fileName) {
    static const char kCaller[] = "CSetupNtripClient::GetSourceTableData";
    if (!HasCommandObject(kCaller) || !CheckTableInputs(kCaller, fileName)) return 0;
    HangupFirmware();
    if (!m_pRadio) {
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTableData: 'm_pRadio' is failed");
        return 0;
    }
    if (!SetupModemParameter()) LOGMESSAGE(1, "CSetupNtripClient::GetSourceTableData: SetupModemParameter() failed");
    PrintTable();
    std::string ahead;
    ahead.swap(m_tableAhead);
    const int read = ReadTable(fileName, periphery_network::TableSource::Receiver, std::move(ahead));
    if (!read) LOGMESSAGE(1, "CSetupNtripClient::GetSourceTableData: read failed");
    return read;
}

void CSetupNtripClient::PrintTable() {
    CCommonFunc& link = *m_pCommonFunc;
    m_tableAhead.clear();
    const CStringA command = FormatCommand(kPrintTable);
    if (!periphery_network::WriteCommand(link, m_hPort, command)) {
        LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand SendCmd %s failed", Text(command).c_str());
        return;
    }
    // The receiver answers at once and sends the table behind its answer, maybe in the same read:
    // what follows the answer's line is the table's and goes to the reader.
    const std::uint32_t sent = plat::GetTickCount();
    periphery_network::CReplyTerminator raw(link, false);
    std::string received, answer;
    bool split = false;
    while (!split && plat::GetTickCount() - sent < kPrintWindowMs) {
        const std::uint32_t left = kPrintWindowMs - (plat::GetTickCount() - sent);
        periphery_network::CReadTimeouts timeouts(m_hPort, std::min(left, kModemPollMs));
        std::vector<char> chunk(static_cast<std::size_t>(kChunkBytes), 0);
        // A read of whatever has come (a count, not a text: the table may hold any byte).
        plat::DWORD got = 0;
        if (!plat::ReadFile(m_hPort, chunk.data(), static_cast<plat::DWORD>(chunk.size()), &got)) break;
        received.append(chunk.data(), static_cast<std::size_t>(got));
        split = periphery_network::SplitPrintAnswer(received, false, answer, m_tableAhead);
    }
    if (!split) split = periphery_network::SplitPrintAnswer(received, true, answer, m_tableAhead);
    if (!split) {
        LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand: ReceiveCmd %s failed", Text(command).c_str());
        m_tableAhead = received;
        return;
    }
    if (answer.rfind(kRefusal, 0) == 0) {
        LOGMESSAGE(1, "CSetupNtripClient::SetupCmmand: %s get ER respond", Text(command).c_str());
        LOGMESSAGE(1, "CSetupNtripClient::GetSourceTableData: SendGSMCmd failed");
    }
}

// ---- the reader -------------------------------------------------------------------------------

int CSetupNtripClient::ReadSourceTableData(const unsigned short* fileName, periphery_network::TableSource source) {
    if (!HasCommandObject("CSetupNtripClient::ReadSourceTableData")) return 0;
    if (!fileName || !*fileName || !NarrowsLosslessly(CStringW(fileName)))
        return Refuse("CSetupNtripClient::ReadSourceTableData", "the table's file name", "is empty or has no narrow form");
    return ReadTable(fileName, source, std::string());
}

int CSetupNtripClient::ReadTable(const unsigned short* fileName, periphery_network::TableSource source,
                                 std::string first) {
    static const char kCaller[] = "CSetupNtripClient::ReadSourceTableData";
    CCommonFunc& link = *m_pCommonFunc;
    const std::string target = CStringW(fileName).ToUtf8();
    std::string folder, name;
    SplitPath(target, folder, name);

    periphery_network::CSourceTableStream stream(source);
    plat::DataFile part;
    std::string partPath;
    bool writable = true;  // false once the temporary file could not be made or written
    auto drop = [&] {
        part.Close();
        if (!partPath.empty()) plat::RemoveFile(partPath);
        partPath.clear();
    };
    // The bytes before the header are held (up to a chunk) until it comes: an answer that holds no
    // table never makes a file.
    std::string early;
    auto write = [&](std::string bytes) {
        if (!writable) return;
        if (!early.empty()) {
            bytes.insert(0, early);
            early.clear();
        }
        if (bytes.empty()) return;
        if (!stream.HeaderSeen() && bytes.size() <= static_cast<std::size_t>(kChunkBytes)) {
            early = std::move(bytes);
            return;
        }
        plat::DWORD error = 0;
        if (!part.IsOpen() && !part.CreateUniqueIn(folder, name.empty() ? "sourcetable" : name, partPath, error)) {
            LOGMESSAGE(1, "%s: cannot create a file in %s - error=%u; the table is read to its end but not written", kCaller,
                       folder.c_str(), error);
            writable = false;
            return;
        }
        if (!part.Write(bytes.data(), bytes.size(), error)) {
            LOGMESSAGE(1, "%s: cannot write %s - error=%u; the table is read to its end but not written", kCaller,
                       partPath.c_str(), error);
            writable = false;
            drop();
        }
    };
    auto fail = [&](bool timeout) {
        SetDisplayText(Xlate(CStringW(kNoTable)));
        if (timeout) LOGMESSAGE(1, "CSetupNtripClient::ReadSourceTableData: Timeout");
        drop();
        return 0;
    };

    const std::uint32_t start = plat::GetTickCount();
    periphery_network::CReadTimeouts timeouts(m_hPort, kChunkFirstByteMs);
    std::vector<char> chunk(static_cast<std::size_t>(kChunkBytes) + 1, 0);
    bool idle = false;  // the last chunk brought nothing
    for (;;) {
        const std::uint32_t elapsed = plat::GetTickCount() - start;
        if ((!stream.HeaderSeen() && elapsed > kHeaderLimitMs) || elapsed > kTableLimitMs) return fail(true);
        std::string data;
        if (!first.empty()) {
            data.swap(first);
        } else {
            int count = 0;
            const std::uint32_t before = plat::GetTickCount();
            int offset = 0;
            if (idle && !stream.MarkerSeen()) {
                // The last chunk brought nothing: one read waits for the next byte until the limit
                // that applies has passed (rather than a chunk's reads every 200 ms), and the chunk
                // goes on from that byte.
                const std::uint32_t limit = stream.HeaderSeen() ? kTableLimitMs : kHeaderLimitMs;
                const std::uint32_t wait = limit >= elapsed ? limit - elapsed + 1 : 1;
                bool got = false;
                {
                    periphery_network::CReadTimeouts untilTheLimit(m_hPort, wait);
                    got = link.ReceiveBytes(m_hPort, reinterpret_cast<unsigned char*>(chunk.data()), 1);
                }
                if (!got) {
                    if (plat::GetTickCount() == before) {
                        LOGMESSAGE(1, "%s: the port failed", kCaller);
                        return fail(false);
                    }
                    continue;  // the limit has passed
                }
                offset = 1;
            }
            const bool read = link.ReceiveCmdInTransfer(m_hPort, chunk.data() + offset, kChunkBytes - offset, count);
            if (!read && offset == 0) {
                // A read that fails at once means the port failed: no later read will do better.
                if (plat::GetTickCount() == before) {
                    LOGMESSAGE(1, "%s: the port failed", kCaller);
                    return fail(false);
                }
                continue;
            }
            data.assign(chunk.data(), static_cast<std::size_t>(offset + (read ? count : 0)));
            idle = data.empty();
        }
        std::string table;
        if (data.empty()) {
            stream.Pause();
        } else {
            stream.Feed(data, table);
        }
        if (stream.ReceiverError()) {
            LOGMESSAGE(1, "%s: the receiver could not reach the caster", kCaller);
            return fail(false);
        }
        write(std::move(table));
        if (stream.Ended()) break;
    }
    if (!writable) {
        drop();
        return 0;
    }
    plat::DWORD error = 0;
    if (!part.Flush(error)) {
        LOGMESSAGE(1, "%s: cannot write %s - error=%u", kCaller, partPath.c_str(), error);
        drop();
        return 0;
    }
    part.Close();
    if (!plat::ReplaceFile(partPath, target, error)) {
        LOGMESSAGE(1, "%s: cannot put the table in place as %s - error=%u", kCaller, target.c_str(), error);
        plat::RemoveFile(partPath);
        return 0;
    }
    return 1;
}
