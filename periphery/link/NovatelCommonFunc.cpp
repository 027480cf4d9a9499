/*
 * Carries out receiver operations by sending Novatel ASCII commands through the inherited SendCmd
 * and SendReceive and picking the answers apart. Port queries share one route: LookupPort fetches
 * the port configuration log, splits it at the commas and hands back the fields from the wanted
 * port's name on, from which the rate and input mode getters take theirs by position.
 * GetMasterPort reads the header of the same log and keeps the name in m_strMasterPort, the one
 * result remembered between calls. The getters write the caller's rate, mode or name only on
 * success.
 */
#include "periphery/link/NovatelCommonFunc.h"

#include "periphery/link/NovatelCommands.h"
#include "periphery/link/ReplyText.h"
#include "platform/Clock.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

namespace novatel = periphery::novatel;

constexpr int kStopAttempts = 3;
constexpr int kInputModeAttempts = 3;

// The receiver's own port names, by port code.
struct PortName {
    int code;
    const char* name;
};
// Serves both ConvertPorts and IsKnownPortName, so an entry added here becomes convertible and
// also acceptable as a master port.
const PortName kPorts[] = {
    {qiv_df::NovatelCOM1, "COM1"},
    {qiv_df::NovatelCOM2, "COM2"},
    {qiv_df::NovatelCOM3, "COM3"},
    {qiv_df::NovatelAUX, "AUX"},
};

// Port names may be written with a leading "X" (every X is then dropped).
CStringA Unprefixed(const char* portName) {
    // A null name becomes an empty one, and the emptiness test must come before name[0] is read.
    // "XCOM1" turns into "COM1", while "AUX" keeps its X because it starts with another letter.
    CStringA name(portName ? portName : "");
    if (!name.IsEmpty() && name[0] == 'X') name.Remove('X');
    return name;
}

}  // namespace

// The whole name must be equal to a table entry, which is why GetMasterPort trims its candidate
// first.
bool CNovatelCommonFunc::IsKnownPortName(const CStringA& name) {
    for (const auto& p : kPorts)
        if (name.Compare(p.name) == 0) return true;
    return false;
}

void CNovatelCommonFunc::StopMessaging(HANDLE port) {
    // All rounds run even when a send fails; the failure is only logged, since a later round may
    // still get through.
    for (int i = 0; i < kStopAttempts; ++i) {
        plat::PurgeComm(port, plat::PURGE_TXABORT | plat::PURGE_RXABORT | plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR);
        // The minus one leaves out the terminating zero, which is no part of the command.
        if (!SendCmd(port, novatel::kUnlogAllThisPort, static_cast<int>(sizeof novatel::kUnlogAllThisPort - 1)))
            LOGMESSAGE(1, "CNovatelCommonFunc::EmptyBuffer: 'i = %d' SendCmd failed", i);
        plat::Sleep(100);
        std::vector<char> buffer(10000, 0);
        ReceiveCmdTimed(port, buffer.data(), 10000);
        // Drops what came in after the read ended, so the next command starts with an empty input
        // queue.
        plat::PurgeComm(port, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
    }
}

bool CNovatelCommonFunc::TestReceiver(HANDLE port) {
    // Periodic logs are stopped first, as they would otherwise mix with the test reply.
    StopMessaging(port);
    CStringA reply;
    if (!SendReceive(port, novatel::kSendTest, reply, "CNovatelCommonFunc::TestReceiver",
                     {.reply = novatel::kTestReply, .delayMs = 100})) {
        LOGMESSAGE(1, "CNovatelCommonFunc::TestReceiver: get TEST failed");
        return false;
    }
    return true;
}

bool CNovatelCommonFunc::SetPowerState(HANDLE port, int, bool, bool, bool) {
    struct Step {
        const char* command;
        Expect expect;
    };
    // Every reply is required; the first failure ends the sequence.
    const Step steps[] = {
        {novatel::kComVoutOn, {.reportNoReply = true, .warn = true, .reply = novatel::kOk, .delayMs = 200}},
        {novatel::kGroupUse, {.reportNoReply = true, .warn = true}},
        {novatel::kUserGpio, {.reportNoReply = true, .warn = true}},
    };
    for (const Step& step : steps) {
        CStringA reply;
        // Steps already carried out stay in force when a later one fails; nothing here takes them
        // back.
        if (!SendReceive(port, step.command, reply, "CNovatelCommonFunc::SetPowerState", step.expect)) return false;
    }
    return true;
}

bool CNovatelCommonFunc::TurnNtripGsmOff(HANDLE, const char*) { return true; }

void CNovatelCommonFunc::ConvertPorts(int code, CStringA& name) {
    for (const auto& p : kPorts) {
        if (p.code == code) {
            name = p.name;
            return;
        }
    }
    // There is no return value, so a caller can recognise an unknown code only by its name staying
    // as it was.
    LOGMESSAGE(1, "CNovatelCommonFunc::ConvertPorts: Unknown Novatel port.");
}

bool CNovatelCommonFunc::GetMasterPort(HANDLE port, CStringA& name) {
    // The cached name is returned whatever handle is passed, so one object has to stay with one
    // connection.
    if (!m_strMasterPort.IsEmpty()) {
        name = m_strMasterPort;
        return true;
    }
    CStringA reply;
    if (!SendReceive(port, novatel::kLogComConfig, reply, "CNovatelDaisyMode::GetMasterPort",
                     {.reportNoReply = true, .warn = true}))
        return false;
    // The port name stands between the first two commas. In "#COMCONFIGA,COM1,0" they are at 11
    // and 16, so Mid(12, 4) gives "COM1". With fewer than two commas the candidate stays empty and
    // is refused below.
    int first = reply.Find(',');
    int second = first >= 0 ? reply.Find(',', first + 1) : -1;
    CStringA candidate = second > first ? reply.Mid(first + 1, second - first - 1) : CStringA();
    candidate.Trim();
    // Only one of the receiver's port names is taken, so a garbled header never becomes a command.
    if (second < 0 || !IsKnownPortName(candidate)) {
        LOGMESSAGE(1, "CNovatelDaisyMode::GetMasterPort: port %s not found.", static_cast<const char*>(name));
        ShowWarning(19623);
        return false;
    }
    name = candidate;
    m_strMasterPort = candidate;
    return true;
}

bool CNovatelCommonFunc::LookupPort(HANDLE port, const char* portName, const char* caller, std::vector<CStringA>& fields) {
    fields.clear();
    CStringA reply;
    if (!SendReceive(port, novatel::kLogComConfig, reply, caller, {.reportNoReply = true, .warn = true})) return false;
    // White space is removed before splitting because names are compared as whole fields; a line
    // break inside the log would otherwise spoil a match.
    reply.Remove(' ');
    reply.Remove('\r');
    reply.Remove('\n');
    reply.Remove('\t');
    int semi = reply.Find(novatel::kLogFieldsStart);
    int star = semi >= 0 ? reply.Find(novatel::kLogChecksumStart, semi) : -1;
    // The body excludes both marks: with semi 10 and star 30 it is the 19 characters from 11 to
    // 29. Without a checksum mark it runs to the end of the reply.
    CStringA body = semi >= 0 ? reply.Mid(semi + 1, (star >= 0 ? star : reply.GetLength()) - semi - 1) : CStringA();
    std::vector<CStringA> all;
    int start = 0;
    // The "<=" keeps an empty last field: "a,b," gives "a", "b" and "".
    while (semi >= 0 && start <= body.GetLength()) {
        int comma = body.Find(',', start);
        int end = comma >= 0 ? comma : body.GetLength();
        all.push_back(body.Mid(start, end - start));
        if (comma < 0) break;
        start = comma + 1;
    }
    // The entries follow the ";" directly, or after the number of ports, depending on the firmware;
    // either way an entry starts at the field that is the port's name (a count never is). The name
    // must match a whole field, and the entry must be complete up to the input type.
    const char* wanted = portName ? portName : "";
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The bound guarantees that fields[0] to fields[8] exist, which GetPortRate and
        // GetPortInputMode rely on when they index without a check of their own.
        if (all[i].Compare(wanted) == 0 && i + 8 < all.size()) {
            // The copy runs to the end of the log, so the fields of later ports may follow those
            // of the wanted one.
            fields.assign(all.begin() + static_cast<long>(i), all.end());
            return true;
        }
    }
    LOGMESSAGE(1, "CNovatelDaisyMode::GetPortRate: port %s not found.", wanted);
    ShowWarning(19623);
    return false;
}

bool CNovatelCommonFunc::GetPortRate(HANDLE port, const char* portName, unsigned long& rate) {
    CStringA name = Unprefixed(portName);
    std::vector<CStringA> fields;
    if (!LookupPort(port, name, "CNovatelDaisyMode::GetPortRate", fields)) return false;
    CStringA value = fields[1];
    value.Trim();
    // Parsing into a local keeps the caller's rate untouched when the field is unreadable or zero.
    unsigned long parsed = 0;
    if (!periphery::ParseReplyDecimal(value, parsed) || parsed == 0) {
        ShowWarning(19623);
        return false;
    }
    rate = parsed;
    return true;
}

bool CNovatelCommonFunc::SetPortRate(HANDLE port, const char* portName, unsigned long rate) {
    CStringA name = Unprefixed(portName);
    CStringA command, reply;
    command.Format(novatel::kSetRateFormat, static_cast<const char*>(name), static_cast<int>(rate));
    return SendReceive(port, command, reply, "CNovatelDaisyMode::SetPortRate", {.reportNoReply = true, .warn = true});
}

bool CNovatelCommonFunc::GetPortInputMode(HANDLE port, const char* portName, int& mode) {
    std::vector<CStringA> fields;
    if (!LookupPort(port, portName, "CNovatelDaisyMode::GetPortInputMode", fields)) return false;
    CStringA type = fields[8];
    type.Trim();
    type.MakeUpper();
    // A mode of -1 still returns true: the result tells that the entry was read, not that the port
    // is in NOVATEL mode.
    mode = type.Compare(novatel::kNovatelMode) == 0 ? 0 : -1;
    return true;
}

bool CNovatelCommonFunc::SetPortInputMode(HANDLE port, const char* portName, int mode) {
    // The -1 that GetPortInputMode gives for other modes cannot be written back through this call.
    if (mode != 0) return false;
    for (int i = 0; i < kInputModeAttempts; ++i) {
        CStringA command, reply;
        command.Format(novatel::kInterfaceModeFormat, portName ? portName : "", novatel::kNovatelMode,
                       novatel::kNovatelMode);
        // A single failed try asks for no warning; the user sees one only after the last try.
        if (SendReceive(port, command, reply, "CNovatelDaisyMode::SetPortInputMode",
                        {.reportNoReply = true, .reply = novatel::kOk}))
            return true;
    }
    ShowWarning(19627);
    return false;
}
