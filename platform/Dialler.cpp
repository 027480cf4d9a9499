// The dialler: one thread per call, in turns on a virtual clock (see Dialler.h).
#include "platform/Dialler.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Serial.h"
#include "platform/Settings.h"
#include "platform/Window.h"

namespace qiv_platform {

namespace {

// What the dialler sends to the modem.
constexpr char kProbe[] = "AT\r";
constexpr char kCommandStart[] = "AT";
constexpr char kDial[] = "ATD";
constexpr char kEscape[] = "+++";
constexpr char kHangUpCommand[] = "ATH\r";
constexpr char kCommandEnd[] = "\r";
constexpr std::string_view kLineEnds = "\r\n";

// The modem's verbose result codes, and their numeric forms.
constexpr char kOk[] = "OK";
constexpr char kConnect[] = "CONNECT";
constexpr char kBusy[] = "BUSY";
constexpr char kNoCarrier[] = "NO CARRIER";
constexpr char kNoDialtone[] = "NO DIALTONE";
constexpr char kNoDialTone[] = "NO DIAL TONE";
constexpr char kNoAnswer[] = "NO ANSWER";
constexpr char kError[] = "ERROR";
constexpr char kCmeError[] = "+CME ERROR:";

// Times. The probe window is longer than the slowest reply a modem gives to "AT" (a second), so a
// late "OK" is never taken as the answer to the next command.
constexpr std::uint32_t kProbeWindowMs = 2000;
constexpr int kProbeTries = 5;
constexpr std::uint32_t kCommandReplyMs = 5000;
/// How long the modem may take to answer "ATD": the setting, in seconds (at most a day).
const char kAnswerTimeoutSetting[] = "dialup.answer_timeout_s";
constexpr std::uint32_t kDefaultAnswerTimeoutS = 60;
constexpr std::uint32_t kMaxAnswerTimeoutS = 86400;
/// Silence before and after "+++", and the modem's time to confirm the escape after it.
constexpr std::uint32_t kGuardMs = 1000;
constexpr std::uint32_t kEscapeReplyMs = 2000;
constexpr std::uint32_t kHangUpReplyMs = 2000;
/// On the real clock a wait on the port lasts at most this long before requests are looked at.
constexpr std::uint32_t kRealSliceMs = 20;
/// Steps in which WaitForDialSessions moves a virtual clock.
constexpr std::uint32_t kWaitStepMs = 10;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

std::uint32_t AnswerTimeoutMs() {
    const auto text = GetSetting(kAnswerTimeoutSetting);
    if (!text || text->empty() || text->size() > 6 || text->find_first_not_of("0123456789") != std::string::npos)
        return kDefaultAnswerTimeoutS * 1000;
    const unsigned long s = std::strtoul(text->c_str(), nullptr, 10);
    return static_cast<std::uint32_t>(std::clamp<unsigned long>(s, 1, kMaxAnswerTimeoutS) * 1000);
}

std::mutex g_sessionsMutex;
std::vector<std::weak_ptr<DialSession::Impl>>& Sessions() {
    static auto* sessions = new std::vector<std::weak_ptr<DialSession::Impl>>;
    return *sessions;
}

}  // namespace

ModemReply ClassifyModemLine(std::string_view raw) {
    const std::string line = Trim(raw);
    if (line == kOk || line == "0") return ModemReply::Ok;
    if (line == kConnect || line == "1" || (line.rfind(kConnect, 0) == 0 && line[sizeof kConnect - 1] == ' '))
        return ModemReply::Connect;
    if (line == kBusy || line == "7") return ModemReply::Busy;
    if (line == kNoCarrier || line == "3") return ModemReply::NoCarrier;
    if (line == kNoDialtone || line == kNoDialTone || line == "6") return ModemReply::NoDialtone;
    if (line == kNoAnswer || line == "8") return ModemReply::NoAnswer;
    if (line == kError || line == "4" || line.rfind(kCmeError, 0) == 0) return ModemReply::Error;
    return ModemReply::Other;
}

void ModemLineReader::Feed(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (!m_partial.empty()) {
                if (m_lines.size() >= kMaxLines) m_lines.erase(m_lines.begin());
                m_lines.push_back(std::move(m_partial));
                m_partial.clear();
            }
            continue;
        }
        if (m_partial.size() < kMaxLine) m_partial += c;
    }
}

bool ModemLineReader::Next(std::string& line) {
    if (m_lines.empty()) return false;
    line = std::move(m_lines.front());
    m_lines.erase(m_lines.begin());
    return true;
}

void ModemLineReader::Clear() {
    m_partial.clear();
    m_lines.clear();
}

bool IsDialableNumber(std::u16string_view number) {
    bool dialable = false;
    for (char16_t c : number) {
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
            dialable = true;
            continue;
        }
        switch (c) {
            case '+': case ',': case 'W': case 'w': case 'P': case 'p': case 'T': case 't': case ' ': case '-':
                continue;
            default:
                return false;
        }
    }
    return dialable;
}

// ---- the call ------------------------------------------------------------------------------------

struct DialSession::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(DialRequest r) : request(std::move(r)) {}

    DialRequest request;
    VirtualClock* vclock = nullptr;
    // Run on the caller's thread (RunDialHere): waits move the virtual clock themselves, and the
    // call is hung up as soon as it is connected.
    bool here = false;

    // Turns on a virtual clock: the body runs only while bodyTurn is set, granted by a clock event.
    std::mutex mutex;
    std::condition_variable cv;
    bool bodyTurn = false;
    bool parked = false;
    bool threadDone = false;
    VirtualClock::EventId armed = 0;
    bool pokePending = false;

    std::atomic<bool> hangUp{false};
    std::atomic<bool> aborted{false};
    std::atomic<DWORD> state{RASCS_OpenPort};
    std::atomic<DWORD> error{0};
    std::atomic<bool> wasConnected{false};
    std::atomic<bool> done{false};
    std::thread thread;

    HANDLE port = nullptr;
    ModemLineReader reader;

    enum class Wake { Data, Request, Deadline, Failed };
    struct Awaited {
        Wake wake;
        ModemReply reply = ModemReply::Other;
    };

    std::uint64_t Now() const { return vclock ? vclock->NowUs() : RealClock::Instance().NowUs(); }

    // ---- turns ---------------------------------------------------------------------------------

    std::function<void()> TurnEvent(bool poke) {
        return [weak = weak_from_this(), poke] {
            auto self = weak.lock();
            if (!self) return;
            std::unique_lock<std::mutex> lock(self->mutex);
            if (poke) self->pokePending = false;
            if (!self->parked || self->threadDone) return;
            self->bodyTurn = true;
            self->cv.notify_all();
            self->cv.wait(lock, [&] { return !self->bodyTurn || self->threadDone; });
        };
    }

    void ArmLocked(std::uint64_t atUs) {
        if (armed != 0) vclock->Cancel(armed);
        armed = atUs == kNever ? 0 : vclock->ScheduleAt(atUs, TurnEvent(false));
    }

    /// Ends the body's turn; its next one comes at wakeUs (or earlier, after a poke).
    void Yield(std::uint64_t wakeUs) {
        if (here) return WaitHere(wakeUs, false);
        std::unique_lock<std::mutex> lock(mutex);
        if (aborted) return;
        ArmLocked(wakeUs);
        bodyTurn = false;
        parked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return bodyTurn || aborted.load(); });
        parked = false;
    }

    /// Run here: moves the clock to wakeUs or, when forLine, to the arrival of the next line end if
    /// that comes first, looking again after every event (an event may send bytes). A wait that
    /// nothing on the clock can end hangs the call up.
    void WaitHere(std::uint64_t wakeUs, bool forLine) {
        std::uint64_t target = forLine ? std::min(wakeUs, NextCommArrivalUs(port, kLineEnds)) : wakeUs;
        for (;;) {
            const std::uint64_t next = vclock->NextEventUs();
            if (next >= target) {
                if (target == kNever) hangUp = true;
                else vclock->AdvanceTo(target);
                return;
            }
            vclock->AdvanceTo(next);
            if (forLine) target = std::min(target, NextCommArrivalUs(port, kLineEnds));
        }
    }

    void Poke() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!vclock || threadDone || pokePending) return;
        pokePending = true;
        vclock->ScheduleAt(vclock->NowUs(), TurnEvent(true));
    }

    // ---- the port ------------------------------------------------------------------------------

    bool ConfigurePort() {
        CommState s;
        if (!GetCommState(port, &s)) return false;
        s.BaudRate = request.speed;
        s.ByteSize = request.dataBits;
        s.Parity = request.parity;
        s.StopBits = request.stopBits;
        s.fDtrControl = DTR_CONTROL_ENABLE;
        if (!SetCommState(port, &s)) return false;
        // A virtual clock: reads take what has arrived; the real one: wait a slice for a first byte.
        CommTimeouts t;
        t.ReadIntervalTimeout = MAXDWORD;
        if (!vclock) {
            t.ReadTotalTimeoutMultiplier = MAXDWORD;
            t.ReadTotalTimeoutConstant = kRealSliceMs;
        }
        if (!SetCommTimeouts(port, &t)) return false;
        PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }

    bool Send(const std::string& text, bool purge = true) {
        if (purge) {
            PurgeComm(port, PURGE_RXCLEAR);
            reader.Clear();
        }
        DWORD written = 0;
        return WriteFile(port, text.data(), static_cast<DWORD>(text.size()), &written) && written == text.size();
    }

    /// Waits for bytes (taken into the reader), a request (when interruptible), or the deadline.
    Wake Pump(std::uint64_t deadlineUs, bool interruptible) {
        for (;;) {
            if (aborted || (interruptible && hangUp)) return Wake::Request;
            char buffer[256];
            DWORD got = 0;
            if (!ReadFile(port, buffer, sizeof buffer, &got)) return Wake::Failed;
            if (got > 0) {
                reader.Feed(buffer, got);
                return Wake::Data;
            }
            const std::uint64_t now = Now();
            if (now >= deadlineUs) return Wake::Deadline;
            // The next line end on its way (the line hands most bytes of a burst over without an event
            // of their own, and only whole lines matter here), or the next clock event, which may send
            // bytes.
            if (vclock && here) {
                WaitHere(deadlineUs, true);
            } else if (vclock) {
                Yield(std::min({deadlineUs, vclock->NextEventUs(), NextCommArrivalUs(port, kLineEnds)}));
            }
            // On the real clock the read itself waited a slice.
        }
    }

    /// Waits up to ms for a final result code; Ok is passed over when ignoreOk.
    Awaited AwaitFinal(std::uint32_t ms, bool interruptible, bool ignoreOk = false) {
        const std::uint64_t deadline = Now() + static_cast<std::uint64_t>(ms) * 1000;
        for (;;) {
            std::string line;
            while (reader.Next(line)) {
                const ModemReply r = ClassifyModemLine(line);
                if (r == ModemReply::Other || (ignoreOk && r == ModemReply::Ok)) continue;
                return {Wake::Data, r};
            }
            const Wake w = Pump(deadline, interruptible);
            if (w != Wake::Data) return {w};
        }
    }

    /// Silence on the line for ms (what arrives meanwhile is dropped).
    void Pause(std::uint32_t ms) {
        const std::uint64_t target = Now() + static_cast<std::uint64_t>(ms) * 1000;
        while (!aborted && Now() < target) {
            if (vclock) {
                Yield(target);
            } else {
                const std::uint64_t left = target - Now();
                RealClock::Instance().SleepUs(std::min<std::uint64_t>(left, kRealSliceMs * 1000));
            }
        }
    }

    // ---- the call's steps ----------------------------------------------------------------------

    void SetState(DWORD s, DWORD err = 0, bool post = true) {
        error = err;
        state = s;
        if (post && request.notify) PostMessage(request.notify, request.message, s, static_cast<std::intptr_t>(err));
    }

    void ClosePort() {
        if (!port) return;
        EscapeCommFunction(port, CLRDTR);
        CloseHandle(port);
        port = nullptr;
    }

    void Fail(DWORD err) {
        ClosePort();
        SetState(RASCS_Disconnected, err);
    }

    void HangUpSequence(bool connected) {
        SetState(RASCS_Disconnected, 0, false);
        if (!aborted && connected) {
            Pause(kGuardMs);
            if (Send(kEscape, false)) AwaitFinal(kGuardMs + kEscapeReplyMs, false);
        }
        if (!aborted && Send(kHangUpCommand)) AwaitFinal(kHangUpReplyMs, false);
        ClosePort();
        SetState(RASCS_Disconnected, 0);
    }

    void Run() {
        SetState(RASCS_OpenPort);
        if (!ConfigurePort()) return Fail(ERROR_PORT_OR_DEVICE);
        SetState(RASCS_PortOpened);

        bool awake = false;
        for (int i = 0; i < kProbeTries && !awake; ++i) {
            if (!Send(kProbe, i == 0)) return Fail(ERROR_PORT_OR_DEVICE);
            // Only OK counts: another result (a NO CARRIER of a dial abandoned earlier) is passed over.
            const std::uint64_t window = Now() + static_cast<std::uint64_t>(kProbeWindowMs) * 1000;
            for (;;) {
                const std::uint64_t now = Now();
                const Awaited a = AwaitFinal(static_cast<std::uint32_t>((window > now ? window - now : 0) / 1000), true);
                if (a.wake == Wake::Request) return HangUpSequence(false);
                if (a.wake == Wake::Failed) return Fail(ERROR_PORT_OR_DEVICE);
                if (a.wake == Wake::Deadline || a.reply == ModemReply::Ok) {
                    awake = a.wake == Wake::Data;
                    break;
                }
            }
        }
        if (!awake) return Fail(ERROR_PORT_OR_DEVICE);

        for (const std::string& line : request.initLines) {
            std::string upper = line.substr(0, 2);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!Send((upper == kCommandStart ? line : kCommandStart + line) + kCommandEnd))
                return Fail(ERROR_PORT_OR_DEVICE);
            const Awaited a = AwaitFinal(kCommandReplyMs, true);
            if (a.wake == Wake::Request) return HangUpSequence(false);
            if (a.wake != Wake::Data) return Fail(ERROR_PORT_OR_DEVICE);
            if (a.reply != ModemReply::Ok) return Fail(ERROR_FROM_DEVICE);
        }

        SetState(RASCS_ConnectDevice);
        if (!Send(std::string(kDial) + request.number + kCommandEnd)) return Fail(ERROR_PORT_OR_DEVICE);
        const Awaited a = AwaitFinal(AnswerTimeoutMs(), true, true);
        switch (a.wake) {
            case Wake::Request: return HangUpSequence(false);
            case Wake::Failed: return Fail(ERROR_PORT_OR_DEVICE);
            case Wake::Deadline:
                Send(kHangUpCommand);  // its first character abandons the dialling
                return Fail(ERROR_NO_ANSWER);
            case Wake::Data: break;
        }
        switch (a.reply) {
            case ModemReply::Connect: break;
            case ModemReply::Busy: return Fail(ERROR_LINE_BUSY);
            case ModemReply::NoCarrier: return Fail(ERROR_NO_CARRIER);
            case ModemReply::NoDialtone: return Fail(ERROR_NO_DIALTONE);
            case ModemReply::NoAnswer: return Fail(ERROR_NO_ANSWER);
            default: return Fail(ERROR_FROM_DEVICE);
        }
        SetState(RASCS_DeviceConnected);
        SetState(RASCS_AllDevicesConnected);
        wasConnected = true;
        SetState(RASCS_Connected);
        if (here) hangUp = true;

        // Connected: the modem passes data now; only its "NO CARRIER" is watched for.
        for (;;) {
            const Wake w = Pump(kNever, true);
            if (w == Wake::Request) return HangUpSequence(true);
            if (w == Wake::Failed) return Fail(ERROR_PORT_DISCONNECTED);
            std::string line;
            while (reader.Next(line))
                if (ClassifyModemLine(line) == ModemReply::NoCarrier) return Fail(ERROR_PORT_DISCONNECTED);
        }
    }

    void Body() {
        if (vclock) {
            // The first turn was armed, and the body marked parked, when the call started.
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return bodyTurn || aborted.load(); });
            parked = false;
        }
        if (!aborted) Run();
        if (port) CloseHandle(port);  // aborted: no more traffic
        port = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (armed != 0) vclock->Cancel(armed);
        armed = 0;
        threadDone = true;
        bodyTurn = false;
        done = true;
        cv.notify_all();
    }
};

std::shared_ptr<DialSession> DialSession::Start(DialRequest request) {
    std::shared_ptr<DialSession> session(new DialSession(std::move(request)));
    Impl& impl = *session->m_impl;
    Clock& clock = CurrentClock();
    impl.vclock = clock.IsVirtual() ? dynamic_cast<VirtualClock*>(&clock) : nullptr;
    impl.port = impl.request.port;
    if (impl.vclock) {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.parked = true;
        impl.ArmLocked(impl.vclock->NowUs());
    }
    {
        std::lock_guard<std::mutex> lock(g_sessionsMutex);
        auto& all = Sessions();
        all.erase(std::remove_if(all.begin(), all.end(), [](auto& w) { return w.expired(); }), all.end());
        all.push_back(session->m_impl);
    }
    impl.thread = std::thread([impl = session->m_impl] { impl->Body(); });
    return session;
}

DialSession::DialSession(DialRequest request)
    : m_request(request), m_impl(std::make_shared<Impl>(std::move(request))) {}

DialSession::~DialSession() { Abort(); }

DWORD DialSession::State() const { return m_impl->state; }
DWORD DialSession::Error() const { return m_impl->error; }
bool DialSession::WasConnected() const { return m_impl->wasConnected; }
bool DialSession::HangUpRequested() const { return m_impl->hangUp; }
bool DialSession::Ended() const { return m_impl->done && m_impl->hangUp; }

void DialSession::HangUp() {
    m_impl->hangUp = true;
    m_impl->Poke();
}

void DialSession::Poke() { m_impl->Poke(); }

void DialSession::Abort() {
    Impl& impl = *m_impl;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.aborted = true;
        impl.hangUp = true;
        impl.cv.notify_all();
    }
    if (impl.thread.joinable() && impl.thread.get_id() != std::this_thread::get_id()) impl.thread.join();
}

DialOutcome RunDialHere(DialRequest request) {
    auto impl = std::make_shared<DialSession::Impl>(std::move(request));
    Clock& clock = CurrentClock();
    impl->vclock = clock.IsVirtual() ? dynamic_cast<VirtualClock*>(&clock) : nullptr;
    impl->port = impl->request.port;
    impl->here = true;
    impl->Run();
    if (impl->port) CloseHandle(impl->port);
    impl->port = nullptr;
    return {impl->wasConnected.load(), impl->error.load()};
}

void AbortAllDialSessions() {
    std::vector<std::shared_ptr<DialSession::Impl>> live;
    {
        std::lock_guard<std::mutex> lock(g_sessionsMutex);
        for (auto& w : Sessions())
            if (auto s = w.lock()) live.push_back(std::move(s));
        Sessions().clear();
    }
    for (auto& impl : live) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->aborted = true;
            impl->hangUp = true;
            impl->cv.notify_all();
        }
        if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id()) impl->thread.join();
    }
}

std::size_t LiveDialSessions() {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    std::size_t n = 0;
    for (auto& w : Sessions())
        if (auto s = w.lock(); s && !s->done) ++n;
    return n;
}

bool WaitForHangUpOnPort(const std::string& portName, std::uint32_t limitMs) {
    Clock& clock = CurrentClock();
    const std::uint64_t end = clock.NowUs() + static_cast<std::uint64_t>(limitMs) * 1000;
    auto holding = [&] {
        std::lock_guard<std::mutex> lock(g_sessionsMutex);
        for (auto& w : Sessions()) {
            auto s = w.lock();
            if (s && !s->done && s->hangUp && s->request.portName == portName) return true;
        }
        return false;
    };
    while (holding()) {
        if (clock.NowUs() >= end) return false;
        clock.SleepUs(kWaitStepMs * 1000);
    }
    return true;
}

bool WaitForDialSessions(std::uint32_t limitMs) {
    Clock& clock = CurrentClock();
    const std::uint64_t end = clock.NowUs() + static_cast<std::uint64_t>(limitMs) * 1000;
    while (LiveDialSessions() > 0) {
        if (clock.NowUs() >= end) return false;
        clock.SleepUs(kWaitStepMs * 1000);
    }
    return true;
}

}  // namespace qiv_platform
