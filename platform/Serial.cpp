#include "platform/Serial.h"

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Trace.h"

namespace qiv_platform {

namespace {

constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

struct SerialPort final : HandleObject {
    std::string name;         // as opened ("COM1:")
    std::string description;  // what is behind it
    std::unique_ptr<BytePipe> pipe;
    CommState state;
    CommTimeouts timeouts;
    bool inBreak = false;
    std::vector<std::string> keys;  // the names this port holds in g_openNames
    ~SerialPort() override;
};

std::mutex g_mutex;
// Names of open ports: the controller name ("COM1") and, for a device, the device ("dev:/dev/pts/3").
// A count per name: a pipe wrapped by OpenCommOnPipe may carry the name of a port that is open.
std::map<std::string, int> g_openNames;
// Live ports by handle. A call holds its own reference, so a port closed by another thread meanwhile
// goes away only when that call returns. (Declared after the names: ports left open at exit give
// their names back while those still exist.)
std::map<HandleObject*, std::shared_ptr<SerialPort>> g_live;

std::shared_ptr<SerialPort> Lookup(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = h == nullptr || h == INVALID_HANDLE_VALUE ? g_live.end() : g_live.find(h);
    if (it == g_live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

std::string NameKey(const std::string& name) {
    int n = ParseControllerPortName(name);
    return n >= 0 ? "COM" + std::to_string(n) : name;
}

std::string DeviceKey(const std::string& path) {
    char resolved[PATH_MAX];
    return std::string("dev:") + (::realpath(path.c_str(), resolved) ? resolved : path.c_str());
}

void ReleaseNamesLocked(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
        auto it = g_openNames.find(k);
        if (it != g_openNames.end() && --it->second <= 0) g_openNames.erase(it);
    }
}

// The names are given back only once the device is closed, so a reopen never meets the old open.
// (Never destroyed under g_mutex: the last reference is always dropped outside it.)
SerialPort::~SerialPort() {
    pipe.reset();
    std::lock_guard<std::mutex> lock(g_mutex);
    ReleaseNamesLocked(keys);
}

// The one place where the state record's parity and stop-bit codes become the pipe's typed settings
// and back. Codes the record cannot carry never get here: SetCommState refuses them.
LineConfig ToLine(const CommState& s) {
    LineConfig c;
    c.baudRate = s.BaudRate;
    c.dataBits = s.ByteSize;
    ParityFromCode(s.Parity, c.parity);
    StopBitsFromCode(s.StopBits, c.stopBits);
    c.rtsCtsFlow = s.fOutxCtsFlow || s.fRtsControl == RTS_CONTROL_HANDSHAKE;
    c.xonXoff = s.fOutX || s.fInX;
    c.dtrOn = s.fDtrControl != DTR_CONTROL_DISABLE;
    c.rtsOn = s.fRtsControl != RTS_CONTROL_DISABLE;
    return c;
}

CommState FromLine(const LineConfig& c) {
    CommState s;
    s.BaudRate = c.baudRate;
    s.ByteSize = c.dataBits;
    s.Parity = ParityCode(c.parity);
    s.StopBits = StopBitsCode(c.stopBits);
    s.fOutxCtsFlow = c.rtsCtsFlow;
    s.fRtsControl = c.rtsCtsFlow ? RTS_CONTROL_HANDSHAKE : (c.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
    s.fDtrControl = c.dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    s.fOutX = s.fInX = c.xonXoff;
    return s;
}

// now + ms, saturating (a multiplier of MAXDWORD times a large read must not wrap to a short wait)
std::uint64_t AddMs(std::uint64_t nowUs, std::uint64_t ms) {
    if (ms > (kForever - nowUs) / 1000) return kForever;
    return nowUs + ms * 1000;
}
std::uint64_t MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (a != 0 && b > (kForever - c) / a) return kForever / 1000;
    return a * b + c;
}

HANDLE Register(std::unique_ptr<BytePipe> pipe, const std::string& name, const std::string& description,
                std::vector<std::string> keys) {
    auto port = std::make_shared<SerialPort>();
    port->name = name;
    port->description = description;
    port->state = FromLine(pipe->Config());
    port->pipe = std::move(pipe);
    port->keys = std::move(keys);
    HANDLE h = port.get();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.emplace(h, std::move(port));
    SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace

HANDLE OpenComm(const std::string& name) {
    // Reserve the port's names before opening, so that two threads cannot both open it.
    std::vector<std::string> keys{NameKey(name)};
    std::string path = ResolveDevicePath(name);
    if (!path.empty()) keys.push_back(DeviceKey(path));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const std::string& k : keys) {
            if (g_openNames.count(k)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        }
        for (const std::string& k : keys) ++g_openNames[k];
    }
    DWORD error = ERROR_SUCCESS;
    std::string description;
    auto pipe = OpenPipeForName(name, description, error);
    if (!pipe) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ReleaseNamesLocked(keys);
        SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return Register(std::move(pipe), name, description, std::move(keys));
}

HANDLE OpenCommOnPipe(std::unique_ptr<BytePipe> pipe, const std::string& name) {
    if (!pipe) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string description = pipe->Describe();
    std::vector<std::string> keys{NameKey(name)};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_openNames[keys.front()];
    }
    return Register(std::move(pipe), name, description, std::move(keys));
}

bool IsCommHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return h != nullptr && h != INVALID_HANDLE_VALUE && g_live.count(h) != 0;
}

bool GetCommState(HANDLE h, CommState* state) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    if (!state) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *state = p->state;
    return true;
}

bool SetCommState(HANDLE h, const CommState* state) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    if (!state || state->BaudRate == 0 || state->ByteSize < 5 || state->ByteSize > 8 ||
        !ParityFromCode(state->Parity, parity) || !StopBitsFromCode(state->StopBits, stopBits)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    if (!p->pipe->Configure(ToLine(*state), error)) {
        SetLastError(error);
        return false;
    }
    p->state = *state;
    p->state.DCBlength = sizeof(CommState);
    return true;
}

bool GetCommTimeouts(HANDLE h, CommTimeouts* timeouts) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *timeouts = p->timeouts;
    return true;
}

bool SetCommTimeouts(HANDLE h, const CommTimeouts* timeouts) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    p->timeouts = *timeouts;
    return true;
}

bool ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* got) {
    if (got) *got = 0;
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    if (!buffer && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const CommTimeouts t = p->timeouts;
    Clock& clock = CurrentClock();
    DWORD error = ERROR_SUCCESS;
    std::size_t have = 0;

    auto finish = [&](bool ok) {
        if (have > 0) TraceSerial(p->name, '<', out, have);
        if (got) *got = static_cast<DWORD>(have);
        if (!ok) SetLastError(error);
        return ok;
    };
    auto take = [&]() -> long {
        long k = p->pipe->ReadAvailable(out + have, size - have, error);
        if (k > 0) have += static_cast<std::size_t>(k);
        return k;
    };

    if (size == 0) return finish(true);

    // Interval MAXDWORD, totals 0: return at once with whatever has arrived.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return finish(take() >= 0);

    // Interval and multiplier MAXDWORD, constant in between: wait up to the constant for the first
    // byte, then return at once.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
        std::uint64_t deadline = AddMs(clock.NowUs(), t.ReadTotalTimeoutConstant);
        for (;;) {
            long k = take();
            if (k < 0) return finish(false);
            if (have > 0 || clock.NowUs() >= deadline) return finish(true);
            if (!p->pipe->WaitReadable(deadline, error)) return finish(false);
        }
    }

    const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    const std::uint64_t start = clock.NowUs();
    const std::uint64_t totalDeadline =
        hasTotal ? AddMs(start, MulAdd(t.ReadTotalTimeoutMultiplier, size, t.ReadTotalTimeoutConstant))
                 : kForever;
    const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    std::uint64_t lastByteUs = start;
    bool waitedForEver = false;
    for (;;) {
        long k = take();
        if (k < 0) return finish(false);
        std::uint64_t now = clock.NowUs();
        if (k > 0) lastByteUs = now;
        if (have == size) return finish(true);
        if (k == 0 && waitedForEver) {
            // A wait without any limit on the virtual clock came back empty: nothing on the bench
            // will ever send, and the real port would hang here. Fail, so that it shows.
            error = ERROR_TIMEOUT;
            return finish(false);
        }
        std::uint64_t deadline = totalDeadline;
        if (hasInterval && have > 0) deadline = std::min(deadline, AddMs(lastByteUs, t.ReadIntervalTimeout));
        if (now >= deadline) return finish(true);
        BytePipe::ReadGoal goal;
        goal.bytes = size - have;
        goal.intervalUs = hasInterval ? std::uint64_t(t.ReadIntervalTimeout) * 1000 : 0;
        goal.endUs = totalDeadline;
        if (!p->pipe->WaitForRead(deadline, goal, error)) return finish(false);
        waitedForEver = deadline == kForever && clock.IsVirtual();
    }
}

bool WriteFile(HANDLE h, const void* data, DWORD size, DWORD* written) {
    if (written) *written = 0;
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    if (!data && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    const CommTimeouts t = p->timeouts;
    Clock& clock = CurrentClock();
    const bool hasTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const std::uint64_t deadline =
        hasTotal ? AddMs(clock.NowUs(), MulAdd(t.WriteTotalTimeoutMultiplier, size, t.WriteTotalTimeoutConstant))
                 : kForever;
    std::size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    bool ok = true;
    while (done < size) {
        long k = p->pipe->Write(in + done, size - done, deadline, error);
        if (k < 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(k);
        if (k == 0 && clock.NowUs() >= deadline) break;
    }
    if (done > 0) TraceSerial(p->name, '>', in, done);
    if (written) *written = static_cast<DWORD>(done);
    if (!ok) SetLastError(error);
    return ok;
}

bool PurgeComm(HANDLE h, std::uint32_t flags) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    p->pipe->Purge((flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0, (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0);
    return true;
}

bool EscapeCommFunction(HANDLE h, std::uint32_t function) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return false;
    DWORD error = ERROR_SUCCESS;
    switch (function) {
        case SETBREAK:
        case CLRBREAK:
            if (!p->pipe->SetBreak(function == SETBREAK, error)) {
                SetLastError(error);
                return false;
            }
            p->inBreak = function == SETBREAK;
            return true;
        case SETDTR:
        case CLRDTR:
        case SETRTS:
        case CLRRTS: {
            CommState s = p->state;
            if (function == SETDTR || function == CLRDTR)
                s.fDtrControl = function == SETDTR ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            else
                s.fRtsControl = function == SETRTS ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
            if (!p->pipe->Configure(ToLine(s), error)) {
                SetLastError(error);
                return false;
            }
            p->state = s;
            return true;
        }
        case SETXON:
        case SETXOFF:
            return true;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
}

bool CloseHandle(HANDLE h) {
    std::shared_ptr<SerialPort> p;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = h == nullptr || h == INVALID_HANDLE_VALUE ? g_live.end() : g_live.find(h);
        if (it == g_live.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        p = std::move(it->second);
        g_live.erase(it);
    }
    return true;  // the pipe closes with the last reference (here, or when a call on another thread ends)
}

std::string DescribeComm(HANDLE h) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    if (!p) return "(invalid handle)";
    return p->name + " (" + p->description + ")";
}

bool IsCommInBreak(HANDLE h) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    return p && p->inBreak;
}

std::uint64_t NextCommArrivalUs(HANDLE h, std::string_view values) {
    std::shared_ptr<SerialPort> p = Lookup(h);
    return p ? p->pipe->NextArrivalUs(values) : UINT64_MAX;
}

}  // namespace qiv_platform
