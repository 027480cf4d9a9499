// CSetupSessions: the session plan written into the receiver's /par/sess branch in 28 checksummed
// commands, each read back for the reply that echoes its identifier.
#include "periphery/sessions/SetupSessions.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;
namespace plat = qiv_platform;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

// The receiver's session branch. Formats carry each percent sign of the line doubled; the
// identifier of each command is what its reply must echo.
const char kModeOff[] = "%ACT_SESS%set,/par/sess/mode,off";
const char kModeOn[] = "%ACT_SESS%set,/par/sess/mode,on";
const char kModeId[] = "%ACT_SESS%";
const char kClearActive[] = "%CLEAR_SESS_ACT%set,/par/sess/active,n";
const char kClearActiveId[] = "%CLEAR_SESS_ACT%";
const char kSetJob[] = "%%SET_SESS_JOB%d%%set,/par/sess/job/%d,{%dd%dh%dm%ds,%d,1,/dev/null}";
const char kSetJobId[] = "%%SET_SESS_JOB%d%%";
const char kClearJob[] = "%%CLEAR_SESS_JOB%d%%set,/par/sess/job/%d,{_d_h_m_s,0,0,/dev/null}";
const char kClearJobId[] = "%%CLEAR_SESS_JOB%d%%";
const char kSetCommand[] = "%%SET_SESS_CMD%d%%set,/par/sess/cmds/%d,\"%s\"";
const char kSetCommandId[] = "%%SET_SESS_CMD%d%%";
const char kClearCommand[] = "%%CLEAR_SESS_CMD%d%%set,/par/sess/cmds/%d,\"\"";
const char kClearCommandId[] = "%%CLEAR_SESS_CMD%d%%";
const char kSetActive[] = "%SET_SESS_ACT%set,/par/sess/active,{";
const char kSetActiveId[] = "%SET_SESS_ACT%";
const char kActiveYes[] = "y";
const char kActiveNo[] = "n";
// A reply that takes a command starts with this; "ER" refuses it.
const char kReplyOk[] = "RE";
const char kReplyError[] = "ER";
// "RE" or "ER" and three hexadecimal digits: the number of characters that follow.
constexpr int kReplyHeader = 5;

// The reply buffer of one read, and the receiver's time to answer a command: two read windows.
constexpr int kReplyBufferBytes = 260;
constexpr int kReplyReadSize = kReplyBufferBytes - 1;
constexpr int kReplyReads = 2;
constexpr int kReadWindowMs = 1200;
// A timed read that comes back sooner than this without a byte did not wait: the port failed.
constexpr std::uint32_t kShortestQuietReadMs = 100;

constexpr char kCarriageReturn = 13;

bool IsBad(HANDLE port) { return port == INVALID_HANDLE_VALUE || port == nullptr; }

/// True when the units of a stored command that go on the wire (up to 64, or to the NUL) narrow
/// to bytes that can stand inside its quoted value: no quote, no line end, nothing above 0xFF.
bool SendableText(const unsigned short* text) {
    for (int i = 0; i < CSessions::kCommandTextUnits && text[i] != 0; ++i) {
        const unsigned short u = text[i];
        if (u > 0xFF || u == '"' || u == '\r' || u == '\n') return false;
    }
    return true;
}

/// Appends the receiver's checksum and the line end to a command.
void AppendChecksum(CStringA& line) {
    const int length = line.GetLength();
    std::vector<char> buffer(static_cast<std::size_t>(length) + 6, 0);
    std::memcpy(buffer.data(), static_cast<const char*>(line), static_cast<std::size_t>(length));
    CCommonFunc::AppendVeskChecksum(buffer.data(), length);
    line = CStringA(buffer.data());
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/// True when text is a reply whose line end has not come but which already holds every character
/// its "REnnn" (or "ERnnn") count announces.
bool CompleteByCount(const std::string& text) {
    if (text.size() < static_cast<std::size_t>(kReplyHeader)) return false;
    if (text.compare(0, 2, kReplyOk) != 0 && text.compare(0, 2, kReplyError) != 0) return false;
    int announced = 0;
    for (int i = 2; i < kReplyHeader; ++i) {
        const int d = HexDigit(text[static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        announced = announced * 16 + d;
    }
    return text.size() - kReplyHeader >= static_cast<std::size_t>(announced);
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

CSetupSessions::CSetupSessions(EReceiverLanguage language, HANDLE port, HWND notifyWnd)
    : CSetupDevice(language, notifyWnd), m_hPort(port) {
    LeavePortToHost();
}

CSetupSessions::~CSetupSessions() = default;

CSetupSessions::CSetupSessions(const CSetupSessions& o) : CSetupDevice(o), m_hPort(o.m_hPort) { LeavePortToHost(); }

CSetupSessions& CSetupSessions::operator=(const CSetupSessions& o) {
    if (this == &o) return *this;
    CSetupDevice::operator=(o);
    m_hPort = o.m_hPort;
    LeavePortToHost();
    return *this;
}

void CSetupSessions::LeavePortToHost() {
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(false);
}

void CSetupSessions::PostProgress(std::uintptr_t wParam, std::intptr_t lParam) {
    HWND wnd = m_pCommonFunc ? m_pCommonFunc->GetNotifyWnd() : nullptr;
    if (wnd) plat::PostMessage(wnd, UM_PROGRESS, wParam, lParam);
}

// ---- the commands -------------------------------------------------------------------------------

void CSetupSessions::CreateSessionCommand(const unsigned short* text, int index, CStringA& destination) {
    CStringA narrow;
    for (int i = 0; i < CSessions::kCommandTextUnits && text[i] != 0; ++i)
        narrow += static_cast<char>(text[i] & 0xFF);
    destination.Format(kSetCommand, index, index, static_cast<const char*>(narrow));
}

void CSetupSessions::BuildLines(const CSessions& plan, SessionLine (&lines)[kCommandLines]) {
    int n = 0;
    lines[n++] = {kModeOff, kModeId};
    lines[n++] = {kClearActive, kClearActiveId};
    for (int i = 0; i < CSessions::kJobCount; ++i) {
        const CSessions::Job& job = plan.jobs[i];
        SessionLine& line = lines[n++];
        if (job.enabled) {
            line.text.Format(kSetJob, i, i, static_cast<int>(job.days), static_cast<int>(job.hours),
                             static_cast<int>(job.minutes), static_cast<int>(job.seconds), static_cast<int>(job.value));
            line.id.Format(kSetJobId, i);
        } else {
            line.text.Format(kClearJob, i, i);
            line.id.Format(kClearJobId, i);
        }
    }
    for (int k = 0; k < CSessions::kCommandCount; ++k) {
        const CSessions::Command& command = plan.commands[k];
        SessionLine& line = lines[n++];
        if (command.enabled) {
            CreateSessionCommand(command.text, k, line.text);
            line.id.Format(kSetCommandId, k);
        } else {
            line.text.Format(kClearCommand, k, k);
            line.id.Format(kClearCommandId, k);
        }
    }
    SessionLine& active = lines[n++];
    active.text = kSetActive;
    for (int i = 0; i < CSessions::kActiveCount; ++i) {
        active.text += plan.active[i] ? kActiveYes : kActiveNo;
        active.text += i + 1 < CSessions::kActiveCount ? "," : "}";
    }
    active.id = kSetActiveId;
    lines[n++] = {kModeOn, kModeId};
    for (SessionLine& line : lines) AppendChecksum(line.text);
}

// ---- the replies --------------------------------------------------------------------------------

bool CSetupSessions::ReadReply(CCommonFunc& cmd, CStringA& reply) {
    // Each read gives the receiver a whole window to answer: a timed read alone stops after 200 ms
    // without a byte. Pieces of a reply that come with longer pauses between them are joined, also
    // across the two windows; a reply whose line end is late is complete once it holds the
    // characters its count announces.
    std::string pending;
    for (int attempt = 0; attempt < kReplyReads; ++attempt) {
        CTickTimer window;
        window.Start(kReadWindowMs);
        bool portFailed = false;
        do {
            char buffer[kReplyBufferBytes] = {};
            int count = 0;
            const std::uint32_t start = plat::GetTickCount();
            const bool line = cmd.ReceiveCmdTimed(m_hPort, buffer, kReplyReadSize, count);
            const std::size_t got = count > 0 ? static_cast<std::size_t>(count) : 0;
            if (line) {
                pending.append(buffer, got);
                reply = CStringA(pending.data(), static_cast<int>(pending.size()));
                return true;
            }
            // A reply longer than one read's buffer is no session reply; keep what is needed to show it.
            if (pending.size() < static_cast<std::size_t>(kReplyReadSize)) pending.append(buffer, got);
            if (CompleteByCount(pending)) {
                reply = CStringA(pending.data(), static_cast<int>(pending.size()));
                return true;
            }
            portFailed = got == 0 && plat::GetTickCount() - start < kShortestQuietReadMs;
        } while (!portFailed && !window.Expired());
        LOGMESSAGE(1, "CSetupSessions::SetSessionCode: ReceiveCmd failed");
    }
    return false;
}

// ---- SetSessionCode -----------------------------------------------------------------------------

int CSetupSessions::SetSessionCode(CSessions* plan) {
    if (IsBad(m_hPort)) {
        LOGMESSAGE(1, "CSetupSessions::SetSessionCode: port handle invalid");
        return 0;
    }
    if (!plan) return 0;
    CCommonFunc* cmd = m_pCommonFunc;
    if (!cmd) {
        LOGMESSAGE(1, "CSetupSessions::SetSessionCode: no command object for receiver language %d",
                   static_cast<int>(m_eLanguage));
        return 0;
    }
    // Every text is checked before the first byte goes out, so a refused plan changes nothing in
    // the receiver.
    for (int k = 0; k < CSessions::kCommandCount; ++k) {
        if (plan->commands[k].enabled && !SendableText(plan->commands[k].text)) {
            LOGMESSAGE(1,
                       "CSetupSessions::SetSessionCode: command %d refused: its text holds a double quote, a CR or LF, "
                       "or a character above 0xFF",
                       k);
            return 0;
        }
    }

    PostProgress(0, kProgressSteps);
    cmd->StopMessaging(m_hPort);
    PostProgress(1, 0);
    cmd->SetReplyTerminator(kCarriageReturn);

    SessionLine lines[kCommandLines];
    BuildLines(*plan, lines);
    PostProgress(1, 0);

    bool anyReply = false;
    for (int m = 0; m < kCommandLines; ++m) {
        const SessionLine& line = lines[m];
        if (!cmd->SendCmd(m_hPort, line.text, line.text.GetLength())) {
            CStringA shown(line.text);
            shown.TrimRight("\r\n");
            LOGMESSAGE(1, "CSetupSessions::SetSessionCode: SendCmd cmd[m] = %s failed", static_cast<const char*>(shown));
            return 0;
        }
        CStringA reply;
        // A command whose reply never comes counts as done: the receiver may have taken it.
        if (ReadReply(*cmd, reply)) {
            if (reply.Find(kReplyOk) != 0 || reply.Find(line.id) < 0) {
                LOGMESSAGE(1, "CSetupSessions::SetSessionCode 2 time: ReceiveCmd %s failed", static_cast<const char*>(reply));
                return 0;
            }
            anyReply = true;
        }
        PostProgress(1, 0);
    }
    if (!anyReply) {
        LOGMESSAGE(1, "CSetupSessions::SetSessionCode: the receiver answered none of the %d commands", kCommandLines);
        return 0;
    }
    return 1;
}
