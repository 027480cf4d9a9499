#include "periphery/link/CommonFunc.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "periphery/link/Warnings.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "qivutils/CRC16.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Xlate.h"

using qiv_logging::LOGMESSAGE;
using qiv_logging::QIV_TRACE_ALWAYS;
using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;

namespace {

// Time-outs of every port the library opens or adopts.
constexpr std::uint32_t kReadInterval = 50;
constexpr std::uint32_t kReadTotalMultiplier = 1;
constexpr std::uint32_t kReadTotalConstant = 300;
constexpr std::uint32_t kWriteTotalMultiplier = 1;
constexpr std::uint32_t kWriteTotalConstant = 100;

// Limits of the timed read and of the exchange.
constexpr int kTimedWindowMs = 1200;
constexpr int kTimedWindowShortMs = 1000;
constexpr int kTimedWaitMs = 200;
constexpr int kExchangeBufferSize = 10000;
constexpr int kExchangeFurtherReads = 6;
constexpr std::uint32_t kExchangeFurtherWindowMs = 300;

constexpr unsigned kPopupStop = 0x40010;
constexpr unsigned kPopupExclamation = 0x40030;

// Counted bytes as log text: exactly the bytes given, non-printables escaped (binary frames carry NULs).
std::string Printable(const void* data, std::size_t n) {
    return plat::EscapeBytes(std::string_view(static_cast<const char*>(data), n));
}

bool IsBad(HANDLE port) { return port == INVALID_HANDLE_VALUE || port == nullptr; }

// A read whose time-outs are all 0 waits for ever. On the bench's virtual clock a silent line would
// hang it, so the platform fails such a read with ERROR_TIMEOUT; it is said plainly, so that a
// simulated run never hides a hang a real port would have.
void ReportEndlessRead(const char* where, plat::DWORD error) {
    if (error == plat::ERROR_TIMEOUT && plat::CurrentClock().IsVirtual())
        LOGMESSAGE(1, "%s: a read without time-outs met a silent line and would never end", where);
}

// The closing break lasts two characters at the port's settings, and never less than this.
constexpr std::uint64_t kMinBreakUs = 1000;
constexpr std::uint64_t kBreakCharacters = 2;

std::uint64_t BreakHoldUs(HANDLE port) {
    plat::CommState state;
    if (!plat::GetCommState(port, &state) || state.BaudRate == 0) return kMinBreakUs;
    plat::LineConfig line;
    line.dataBits = state.ByteSize;
    plat::ParityFromCode(state.Parity, line.parity);
    plat::StopBitsFromCode(state.StopBits, line.stopBits);
    // Tenths of a bit per character; a bit lasts 1e6 / baud microseconds.
    const std::uint64_t tenths = kBreakCharacters * line.TenthBitsPerChar();
    const std::uint64_t us = (tenths * 100000 + state.BaudRate - 1) / state.BaudRate;
    return us > kMinBreakUs ? us : kMinBreakUs;
}

}  // namespace

// ---- CTickTimer ---------------------------------------------------------------------------------

void CTickTimer::Start(int ms) {
    m_start = plat::GetTickCount();
    m_duration = ms < 0 ? 0u : static_cast<std::uint32_t>(ms);
    m_end = m_start + m_duration;
}

std::uint32_t CTickTimer::Remaining() const {
    std::uint32_t elapsed = plat::GetTickCount() - m_start;
    return elapsed >= m_duration ? 0u : m_duration - elapsed;
}

bool CTickTimer::Expired() const { return plat::GetTickCount() - m_start >= m_duration; }

void CTickTimer::Restart() {
    m_start = plat::GetTickCount();
    m_end = m_start + m_duration;
}

// ---- CErrorSink ---------------------------------------------------------------------------------

void CErrorSink::Show(const CStringW& text) { MessagePopup(nullptr, text, Xlate(CStringW("Error")), kPopupExclamation); }

// ---- CCommonFunc --------------------------------------------------------------------------------

CCommonFunc::CCommonFunc(HWND notifyWnd) : m_hNotifyWnd(notifyWnd) {
    m_bTrace = AdvDbgMode().bytes[2] != 0;
    periphery::RegisterWarningCatalogue();
}

CCommonFunc::~CCommonFunc() {
    if (m_pCRC) DeleteCRC16(m_pCRC);
}

CCommonFunc::CCommonFunc(const CCommonFunc& o) : CCommonFunc(o.m_hNotifyWnd) { *this = o; }

CCommonFunc& CCommonFunc::operator=(const CCommonFunc& o) {
    if (this == &o) return *this;
    m_bTrace = o.m_bTrace;
    m_dcb = o.m_dcb;
    m_savedDcb = o.m_savedDcb;
    m_timeouts = o.m_timeouts;
    m_savedTimeouts = o.m_savedTimeouts;
    m_bSettingsSaved = o.m_bSettingsSaved;
    m_hSavedPort = o.m_hSavedPort;
    m_bQuietEmptyRead = o.m_bQuietEmptyRead;
    m_bTerminatorMode = o.m_bTerminatorMode;
    m_cTerminator = o.m_cTerminator;
    m_hNotifyWnd = o.m_hNotifyWnd;
    m_bOwnsPort = o.m_bOwnsPort;
    // The error sink and the CRC object stay this object's own.
    return *this;
}

char CCommonFunc::SetReplyTerminator(char terminator) {
    char previous = m_cTerminator;
    m_cTerminator = terminator;
    m_bTerminatorMode = true;
    return previous;
}

char CCommonFunc::ClearReplyTerminator() {
    m_bTerminatorMode = false;
    return m_cTerminator;
}

void CCommonFunc::BuildLineSettings(const CommSettings* settings) {
    CommSettings defaults;
    const CommSettings& s = settings ? *settings : defaults;
    plat::CommState d;
    d.DCBlength = sizeof(d);
    d.BaudRate = s.BaudRate;
    d.fBinary = true;
    d.fParity = true;
    d.fOutxCtsFlow = false;
    d.fOutxDsrFlow = false;
    d.fDtrControl = plat::DTR_CONTROL_ENABLE;
    d.fDsrSensitivity = false;
    d.fTXContinueOnXoff = false;
    d.fOutX = false;
    d.fInX = false;
    d.fErrorChar = false;
    d.fNull = false;
    d.fRtsControl = plat::RTS_CONTROL_ENABLE;
    d.fAbortOnError = false;
    d.XonLim = 2048;
    d.XoffLim = 3072;
    d.ByteSize = s.DataBits;
    d.Parity = s.Parity;
    d.StopBits = s.StopBits;
    d.XonChar = 17;
    d.XoffChar = 19;
    d.ErrorChar = 0;
    d.EofChar = 0;
    d.EvtChar = 0;
    m_dcb = d;
}

HANDLE CCommonFunc::InitPort(const CommSettings* settings, int portNumber) {
    int number = portNumber != 0 ? portNumber : (settings ? settings->ComPort : CommSettings().ComPort);
    if (number > 9) qiv_err_log(__FILE__, __LINE__, "CCommonFunc::InitPort: port number above 9");
    char name[32];
    std::snprintf(name, sizeof name, "COM%d:", number);

    HANDLE port = plat::OpenComm(name);
    if (port == INVALID_HANDLE_VALUE) {
        LOGMESSAGE(1, "CCommonFunc::InitPort: CreateFile failed - error=%u", plat::GetLastError());
        ShowWarning(19643);
        return INVALID_HANDLE_VALUE;
    }
    BuildLineSettings(settings);
    if (!plat::SetCommState(port, &m_dcb))
        LOGMESSAGE(1, "CCommonFunc::InitPort: SetCommState failed - error=%u", plat::GetLastError());

    if (!RestorePortTimeouts(port)) {
        LOGMESSAGE(1, "CCommonFunc::InitPort: SetCommTimeouts failed - error=%u", plat::GetLastError());
        ShowWarning(19640);
        plat::CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

bool CCommonFunc::InitOpenPort(HANDLE port, const CommSettings* settings) {
    if (IsBad(port)) {
        LOGMESSAGE(1, "CCommonFunc::InitOpenPort: CreateFile failed");
        ShowWarning(19643);
        return false;
    }
    // The host's settings are saved once per handle: adopting the port again before it is given
    // back would otherwise save the library's own settings over them.
    if (!m_bSettingsSaved || m_hSavedPort != port) {
        plat::CommState state;
        plat::CommTimeouts timeouts;
        if (!plat::GetCommState(port, &state)) {
            LOGMESSAGE(1, "CCommonFunc::InitOpenPort: GetCommState failed - error=%u", plat::GetLastError());
            ShowWarning(19641);
            return false;
        }
        if (!plat::GetCommTimeouts(port, &timeouts)) {
            LOGMESSAGE(1, "CCommonFunc::InitOpenPort: GetCommTimeouts failed - error=%u", plat::GetLastError());
            ShowWarning(19639);
            return false;
        }
        m_savedDcb = state;
        m_savedTimeouts = timeouts;
        m_hSavedPort = port;
        m_bSettingsSaved = true;
    }
    BuildLineSettings(settings);
    if (!plat::SetCommState(port, &m_dcb))
        LOGMESSAGE(1, "CCommonFunc::InitOpenPort: SetCommState failed - error=%u", plat::GetLastError());
    if (!RestorePortTimeouts(port)) {
        LOGMESSAGE(1, "CCommonFunc::InitOpenPort: SetCommTimeouts failed - error=%u", plat::GetLastError());
        ShowWarning(19640);
        return false;
    }
    return true;
}

bool CCommonFunc::RestorePortTimeouts(HANDLE port) {
    m_timeouts = {kReadInterval, kReadTotalMultiplier, kReadTotalConstant, kWriteTotalMultiplier, kWriteTotalConstant};
    return plat::SetCommTimeouts(port, &m_timeouts);
}

void CCommonFunc::ClosePort(HANDLE port) {
    if (port == INVALID_HANDLE_VALUE) return;
    if (m_bOwnsPort) {
        // A break marks the end of the session to the device. It is held long enough for the device
        // to see it (two characters at the line's settings, 1 ms at least) and cleared again before
        // the close, so the line is never left in the break state.
        plat::EscapeCommFunction(port, plat::SETBREAK);
        plat::CurrentClock().SleepUs(BreakHoldUs(port));
        plat::EscapeCommFunction(port, plat::CLRBREAK);
        plat::CloseHandle(port);
        return;
    }
    // Only the port the settings came from gets them back; once given back they are spent, so the
    // next adoption saves the host's settings as they are then.
    if (!m_bSettingsSaved || m_hSavedPort != port) return;
    if (!plat::SetCommState(port, &m_savedDcb))
        LOGMESSAGE(1, "CCommonFunc::ClosePort: SetCommState failed - error=%u", plat::GetLastError());
    if (!plat::SetCommTimeouts(port, &m_savedTimeouts))
        LOGMESSAGE(1, "CCommonFunc::ClosePort: SetCommTimeouts failed - error=%u", plat::GetLastError());
    m_bSettingsSaved = false;
    m_hSavedPort = INVALID_HANDLE_VALUE;
}

// ---- writing ------------------------------------------------------------------------------------

bool CCommonFunc::SendCmd(HANDLE port, const char* data, int length) {
    if (port == INVALID_HANDLE_VALUE) return false;
    if (length < 0 || (!data && length > 0)) return false;
    if (GetDebugComms()) LOGMESSAGE(1, "send: %s", Printable(data, static_cast<std::size_t>(length)).c_str());
    int done = 0;
    while (done < length) {
        plat::DWORD written = 0;
        bool ok = plat::WriteFile(port, data + done, static_cast<plat::DWORD>(length - done), &written);
        if (!ok || written == 0) {
            LOGMESSAGE(1, "CCommonFunc::SendCmd 1: WriteFile failed - error=%u", ok ? 0u : plat::GetLastError());
            return false;
        }
        if (m_bTrace) QIV_TRACE_ALWAYS("\nSNDMDM:%s", Printable(data + done, written).c_str());
        done += static_cast<int>(written);
    }
    return true;
}

bool CCommonFunc::SendCmd(HANDLE port, char byte, int length) {
    if (port == INVALID_HANDLE_VALUE) return false;
    if (length < 1) return false;
    if (GetDebugComms()) LOGMESSAGE(1, "send: %s", Printable(&byte, 1).c_str());
    // The byte repeated length times (the transfer protocol sends single control bytes).
    std::vector<char> bytes(static_cast<std::size_t>(length), byte);
    plat::DWORD written = 0;
    bool ok = plat::WriteFile(port, bytes.data(), static_cast<plat::DWORD>(length), &written);
    if (!ok || written == 0) {
        LOGMESSAGE(1, "CCommonFunc::SendCmd 2: WriteFile failed - error=%u", ok ? 0u : plat::GetLastError());
        return false;
    }
    if (m_bTrace) QIV_TRACE_ALWAYS("\nSNDMDMByte:%x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    return true;
}

// ---- reading ------------------------------------------------------------------------------------

bool CCommonFunc::IsTerminator(char c) const { return c == m_cTerminator || (m_cTerminator == 13 && c == '\n'); }

bool CCommonFunc::EndsLine(const char* chunk, int n, bool& text) const {
    // Line ends in front of the first text are skipped by CutAtTerminator: they end no line, so a
    // reply whose leading line end arrives on its own is read on until its line is complete.
    for (int i = 0; i < n; ++i) {
        if (!IsTerminator(chunk[i])) text = true;
        else if (text) return true;
    }
    return false;
}

bool CCommonFunc::CutAtTerminator(char* buffer, int& count) const {
    int skip = 0;
    while (skip < count && IsTerminator(buffer[skip])) ++skip;
    if (skip > 0) {
        std::memmove(buffer, buffer + skip, static_cast<std::size_t>(count - skip));
        std::memset(buffer + count - skip, 0, static_cast<std::size_t>(skip));
        count -= skip;
    }
    for (int i = 0; i < count; ++i) {
        if (IsTerminator(buffer[i])) {
            buffer[i] = 0;
            count = i;
            return true;
        }
    }
    return false;
}

bool CCommonFunc::ReceiveCmd(HANDLE port, char* buffer, int size) {
    if (port == INVALID_HANDLE_VALUE || !buffer || size < 1) return false;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int count = 0;
    int room = size - 1;  // the buffer always stays NUL-terminated
    bool first = true;
    bool ok = true;
    bool text = false;  // a byte other than a line end has arrived
    std::vector<char> chunk(static_cast<std::size_t>(size));
    while (room >= 1) {
        std::fill(chunk.begin(), chunk.end(), 0);
        plat::DWORD got = 0;
        if (!plat::ReadFile(port, chunk.data(), static_cast<plat::DWORD>(room), &got)) {
            const plat::DWORD error = plat::GetLastError();
            LOGMESSAGE(2, "ReceiveCmd: ReadFile failed - error=%u", error);
            ReportEndlessRead("CCommonFunc::ReceiveCmd", error);
            ShowWarning(19644);
            ok = false;
            break;
        }
        if (m_bTrace && got > 0) QIV_TRACE_ALWAYS("\nRDMDM:%s", Printable(chunk.data(), got).c_str());
        if (got == 0) {
            if (first && !m_bQuietEmptyRead) {
                LOGMESSAGE(1, "CCommonFunc::ReceiveCmd 2: ReadFile failed");
                ok = false;
            }
            break;
        }
        std::memcpy(buffer + count, chunk.data(), got);
        count += static_cast<int>(got);
        room -= static_cast<int>(got);
        first = false;
        if (m_bTerminatorMode && EndsLine(chunk.data(), static_cast<int>(got), text)) break;
    }
    if (GetDebugComms()) LOGMESSAGE(1, "recv: %s", Printable(buffer, static_cast<std::size_t>(count)).c_str());
    if (ok && m_bTerminatorMode) ok = CutAtTerminator(buffer, count);
    return ok;
}

bool CCommonFunc::ReceiveCmdTimed(HANDLE port, char* buffer, int size) {
    int count = 0;
    return ReceiveCmdTimed(port, buffer, size, count);
}

bool CCommonFunc::ReceiveCmdTimed(HANDLE port, char* buffer, int size, int& count) {
    bool ok = ReadTimedRaw(port, buffer, size, count);
    if (ok && m_bTerminatorMode) ok = CutAtTerminator(buffer, count);
    return ok;
}

bool CCommonFunc::ReadTimedRaw(HANDLE port, char* buffer, int size, int& count) {
    const int window = count < 0 ? kTimedWindowShortMs : kTimedWindowMs;
    count = 0;
    if (port == INVALID_HANDLE_VALUE || !buffer || size < 1) return false;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int room = size - 1;
    bool ok = true;
    CTickTimer overall;
    overall.Start(window);
    CTickTimer wait;
    wait.Start(kTimedWaitMs);
    bool text = false;  // terminator mode: a byte other than a line end has come
    while (room >= 1 && !overall.Expired()) {
        wait.Restart();
        int got = 0;
        // Straight into the (zeroed) buffer behind what came before; only the room left is asked
        // for, so the buffer always stays terminated.
        char* chunk = buffer + count;
        int r = ReceiveFast(port, chunk, room, &got, &wait);
        if (r < 0) {
            std::memset(chunk, 0, static_cast<std::size_t>(room));  // a failed read adds nothing
            ok = false;
            break;
        }
        if (r == 0) break;
        count += r;
        room -= r;
        // A line end closes a line only after some text: line ends left over from the previous
        // reply (its LF after the CR that ended the last read) do not end the read.
        if (m_bTerminatorMode && EndsLine(chunk, r, text)) break;
    }
    if (GetDebugComms()) LOGMESSAGE(1, "recv: %s", Printable(buffer, static_cast<std::size_t>(count)).c_str());
    return ok;
}

int CCommonFunc::ReceiveFast(HANDLE port, char* buffer, int size, int* got, CTickTimer* timer) {
    if (port == INVALID_HANDLE_VALUE) return -1;
    if (got) *got = 0;
    if (!buffer || size < 1 || !timer) return -1;
    std::uint32_t r = timer->Remaining();
    if (r == 0) return 0;
    plat::CommTimeouts t{r, 0, r, 0, 1000};
    if (!plat::SetCommTimeouts(port, &t)) {
        LOGMESSAGE(2, "receiveFast: SetCommTimeouts failed - error=%u", plat::GetLastError());
        return -1;
    }
    plat::DWORD n = 0;
    if (!plat::ReadFile(port, buffer, static_cast<plat::DWORD>(size), &n)) {
        LOGMESSAGE(2, "receiveFast: ReadFile failed - error = %u", plat::GetLastError());
        return -1;
    }
    if (AdvDbgMode().bytes[2] != 0 && n > 0) QIV_TRACE_ALWAYS("\nRDMDM:%s", Printable(buffer, n).c_str());
    if (got) *got = static_cast<int>(n);
    return static_cast<int>(n);
}

bool CCommonFunc::ReceiveCmdInTransfer(HANDLE port, char* buffer, int size, int& count) {
    count = 0;
    if (port == INVALID_HANDLE_VALUE || !buffer || size < 0) return false;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int room = size;
    int allowance = 5;
    while (room > 0) {
        plat::DWORD got = 0;
        if (!plat::ReadFile(port, buffer + count, static_cast<plat::DWORD>(room), &got)) {
            const plat::DWORD error = plat::GetLastError();
            LOGMESSAGE(2, "ReceiveCmdInTransfer: ReadFile failed - error=%u", error);
            ReportEndlessRead("CCommonFunc::ReceiveCmdInTransfer", error);
            ShowWarning(19644);
            return false;
        }
        if (m_bTrace && got > 0) QIV_TRACE_ALWAYS("\nRDMDM:%s", Printable(buffer + count, got).c_str());
        if (got == 0) {
            if (allowance == 0) {
                LOGMESSAGE(1, "CCommonFunc::ReceiveCmdInTransfer can not receive all data. check that szCmd parameter is correct");
                break;
            }
            --allowance;
            plat::Sleep(50);
            continue;
        }
        count += static_cast<int>(got);
        room -= static_cast<int>(got);
    }
    return true;
}

bool CCommonFunc::ReceiveBytes(HANDLE port, unsigned char* buffer, int n) {
    if (port == INVALID_HANDLE_VALUE || !buffer || n < 1) return false;
    plat::DWORD got = 0;
    if (!plat::ReadFile(port, buffer, static_cast<plat::DWORD>(n), &got)) {
        const plat::DWORD error = plat::GetLastError();
        LOGMESSAGE(1, "CCommonFunc::ReceiveCmd 3: ReadFile failed - error=%u", error);
        ReportEndlessRead("CCommonFunc::ReceiveBytes", error);
        return false;
    }
    if (m_bTrace && got > 0) QIV_TRACE_ALWAYS("\nRDMDMByte:%x", static_cast<unsigned>(buffer[0]));
    if (got == 0) {
        LOGMESSAGE(1, "CCommonFunc::ReceiveCmd 2: ReadFile failed - error=%u", plat::GetLastError());
        return false;
    }
    if (GetDebugComms()) LOGMESSAGE(1, "recv: %s", Printable(buffer, 1).c_str());
    return true;
}

// ---- exchange -----------------------------------------------------------------------------------

bool CCommonFunc::SendReceive(HANDLE port, CStringA& command, CStringA& reply, CStringA caller, bool reportNoReply,
                              bool warn, const char* expected, int delayMs) {
    return SendReceive(port, static_cast<const CStringA&>(command), reply, static_cast<const char*>(caller),
                       Expect{.reportNoReply = reportNoReply, .warn = warn, .reply = expected, .delayMs = delayMs});
}

bool CCommonFunc::SendReceive(HANDLE port, const CStringA& command, CStringA& reply, const char* caller,
                              const Expect& expect) {
    if (IsBad(port)) return false;
    if (!caller) caller = "";
    // Whatever waits in the input is not this command's reply: a late answer to an exchange that
    // already gave up would otherwise be read as this one's.
    plat::PurgeComm(port, plat::PURGE_RXCLEAR);
    if (!SendCmd(port, command, command.GetLength())) {
        LOGMESSAGE(1, "%s(): SendCmd failed.", caller);
        ShowWarning(19627);
        return false;
    }
    if (expect.delayMs > 0) plat::Sleep(static_cast<std::uint32_t>(expect.delayMs));

    std::vector<char> buffer(kExchangeBufferSize, 0);
    bool any = false;
    if (m_bTerminatorMode) {
        any = CollectLines(port, buffer, reply);
    } else {
        int count = 0;
        // A read "succeeds" without a byte when the line stays quiet; only a read that brought data
        // counts as an answer, so a silent receiver is reported when the caller asks for it.
        bool result = ReceiveCmdTimed(port, buffer.data(), kExchangeBufferSize - 1, count);
        any = result && count > 0;
        if (!result) {
            plat::Sleep(50);
            LOGMESSAGE(2, "CCommonFunc::SendReceive: first-time reading failed.");
        }
        reply = CStringA(buffer.data(), count);

        // Further reads collect a reply that arrives in pieces; the data of the read that ends the
        // collection is kept too.
        std::uint32_t since = plat::GetTickCount();
        int further = 0;
        for (;;) {
            std::fill(buffer.begin(), buffer.end(), 0);
            count = 0;
            result = ReceiveCmdTimed(port, buffer.data(), kExchangeBufferSize - 1, count);
            bool stop = !result || further >= kExchangeFurtherReads ||
                        plat::GetTickCount() - since > kExchangeFurtherWindowMs;
            // Data the read brought is an answer even when this read also ends the collection: a
            // reply whose first byte comes after the first read's 200 ms wait arrives in such a read.
            if (count > 0) {
                reply += CStringA(buffer.data(), count);
                any = any || result;
            }
            if (stop) break;
            ++further;
        }
    }

    if (!any && expect.reportNoReply) {
        LOGMESSAGE(1, "%sReceiveCmd failed.", caller);
        if (expect.warn) ShowWarning(19627);
        return false;
    }
    if (expect.reply && reply.Find(expect.reply) < 0) {
        if (expect.warn) ShowWarning(19627);
        return false;
    }
    plat::PurgeComm(port, plat::PURGE_RXCLEAR);
    return true;
}

// In terminator mode a reply is a line: the reads of the exchange collect bytes until a line end
// closes the line, and each complete line joins the reply (cut at its end, as a terminator-mode read
// gives it). Once a line has come, a read that closes no further line ends the collection, as a
// failed terminator-mode read does; before that a quiet read is only a receiver still thinking, so a reply whose first byte comes
// after the first read's wait, or whose line end comes in a later read, is still taken within the
// further reads' limits (six reads, 300 ms after the first). A line that never closes is kept in the
// reply as it came but is no answer.
bool CCommonFunc::CollectLines(HANDLE port, std::vector<char>& buffer, CStringA& reply) {
    bool any = false;
    std::string pending;  // bytes of a line not closed yet
    reply = CStringA();
    // Adds what a read brought; true when it closed a line.
    auto take = [&](int count) {
        pending.append(buffer.data(), static_cast<std::size_t>(count));
        std::size_t start = 0;
        while (start < pending.size() && IsTerminator(pending[start])) ++start;
        std::size_t end = start;
        while (end < pending.size() && !IsTerminator(pending[end])) ++end;
        if (end == pending.size()) return false;
        reply += CStringA(pending.data() + start, static_cast<int>(end - start));
        pending.clear();
        return true;
    };

    int count = 0;
    bool ok = ReadTimedRaw(port, buffer.data(), kExchangeBufferSize - 1, count);
    bool line = ok && take(count);
    any = line;
    if (!line) {
        plat::Sleep(50);
        LOGMESSAGE(2, "CCommonFunc::SendReceive: first-time reading failed.");
    }
    std::uint32_t since = plat::GetTickCount();
    int further = 0;
    while (ok) {
        count = 0;
        ok = ReadTimedRaw(port, buffer.data(), kExchangeBufferSize - 1, count);
        const bool hadLine = any;
        line = ok && take(count);
        any = any || line;
        // After a line, a read that closes none ends the collection (it is quiet, or brings only the
        // rest of the line end), as a failed terminator-mode read does.
        if (!ok || (hadLine && !line) || further >= kExchangeFurtherReads ||
            plat::GetTickCount() - since > kExchangeFurtherWindowMs)
            break;
        ++further;
    }
    if (!pending.empty()) reply += CStringA(pending.data(), static_cast<int>(pending.size()));
    return any;
}

void CCommonFunc::ShowWarning(int id) {
    CStringW text;
    if (id < 0 || !text.LoadStringW(static_cast<unsigned>(id))) text.Format(u"Warning %d", id);
    MessagePopup(m_hNotifyWnd, Xlate(text), Xlate(CStringW("Warning")), kPopupExclamation);
}

void CCommonFunc::ShowError(unsigned code) {
    CStringW text = CStringW::FromUtf8(plat::ErrorText(code));
    if (m_hNotifyWnd) {
        MessagePopup(m_hNotifyWnd, text, Xlate(CStringW("Error")), kPopupStop);
        plat::Sleep(1000);
        return;
    }
    if (!m_pErrorSink) m_pErrorSink = std::make_unique<CErrorSink>();
    m_pErrorSink->Show(text);
}

void CCommonFunc::InitCRC() {
    if (!m_pCRC) {
        m_pCRC = CreateCRC16();
        if (m_pCRC) m_pCRC->CRC16Init();
    }
}

unsigned short CCommonFunc::ComputeCRC(unsigned short seed, const void* data, int length) {
    InitCRC();
    if (!m_pCRC) return seed;
    return m_pCRC->ComputeCRC16(seed, data, length);
}

void CCommonFunc::AppendVeskChecksum(char* buffer, int length) {
    if (!buffer || length < 0) return;
    auto rotl2 = [](unsigned c) { return ((c << 2) | (c >> 6)) & 0xFF; };
    unsigned c = 0;
    for (int i = 0; i < length; ++i) c = rotl2(c) ^ static_cast<unsigned char>(buffer[i]);
    c = rotl2(c) ^ 0x40;
    c = rotl2(c);
    static const char hex[] = "0123456789ABCDEF";
    buffer[length] = '@';
    buffer[length + 1] = hex[(c >> 4) & 0xF];
    buffer[length + 2] = hex[c & 0xF];
    buffer[length + 3] = '\r';
    buffer[length + 4] = '\n';
    buffer[length + 5] = 0;
}

CCommonFunc* CreateCommonFunc(int language, HWND notifyWnd) {
    switch (language) {
        case eLanguageVesk: return new CVeskCommonFunc(notifyWnd);
        case eLanguageNovatel: return new CNovatelCommonFunc(notifyWnd);
        default:
            LOGMESSAGE(1, "CreateCommonFunc: unknown receiver language %d", language);
            return nullptr;
    }
}
