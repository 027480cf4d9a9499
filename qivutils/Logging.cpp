#include "qivutils/Logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "qivutils/detail/TextFormat.h"

namespace qiv_logging {
namespace {

struct LogState {
    std::mutex mutex;
    std::atomic<int> maxLevel{2};
    bool toStderr = true;
    std::FILE* file = nullptr;
    std::vector<CaptureSink*> captures;
    LogListener listener;
    /// Some sink takes records: set under the mutex whenever a sink comes or goes, read without it,
    /// so that a record nobody takes costs neither its formatting nor its redaction.
    std::atomic<bool> wanted{true};

    void SinksChanged() { wanted.store(toStderr || file != nullptr || !captures.empty() || static_cast<bool>(listener)); }
};

// Never destroyed: records may still be written from static destructors.
LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

std::atomic<unsigned> g_checks{0};

void EnsureStarted() {
    static std::once_flag once;
    std::call_once(once, [] { InstallTraceRedaction(); });
}

// The redaction is installed as the serial trace filter at the first use of the log or of the debug
// switches (which every command object reads when it is made), not during static initialisation:
// the platform's filter may not be constructed yet at that time.

std::string Timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms < 0 ? 0 : ms);
    return buf;
}

// One line for a stream sink: the line ends around the text are dropped, inner ones and other
// control bytes are written escaped so that every record stays on one line.
std::string StreamText(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == '\r' || text[b] == '\n')) ++b;
    while (e > b && (text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void Emit(int level, bool trace, const std::string& raw) {
    LogRecord record{level, trace, RedactSecrets(raw)};
    LogState& s = State();
    std::string line;
    std::lock_guard<std::mutex> lock(s.mutex);
    bool echo = s.captures.empty();
    for (CaptureSink* c : s.captures) {
        c->Add(record);
        echo = echo || c->Echo();
    }
    if (s.listener) s.listener(record);
    const bool toStderr = s.toStderr && echo;
    if (!toStderr && s.file == nullptr) return;
    line = Timestamp() + " [" + (trace ? std::string("T") : std::to_string(level)) + "] " +
           StreamText(record.text) + "\n";
    if (toStderr) std::fputs(line.c_str(), stderr);
    if (s.file != nullptr) {
        std::fputs(line.c_str(), s.file);
        std::fflush(s.file);
    }
}

// No sink, or a level above the filter: the record is dropped before it is formatted or redacted.
bool Unwanted(int level) {
    const LogState& s = State();
    return !s.wanted.load() || level > s.maxLevel.load(std::memory_order_relaxed);
}

}  // namespace

void LOGMESSAGEV(int level, const char* format, va_list args) {
    EnsureStarted();
    if (Unwanted(level)) return;
    qiv_text::QivBuffer<char> text;
    qiv_text::detail::AppendFormatV(text, format, args);
    Emit(level, false, text);
}

void LOGMESSAGE(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LOGMESSAGEV(level, format, args);
    va_end(args);
}

void QIV_TRACE_ALWAYS(const char* format, ...) {
    EnsureStarted();
    if (!State().wanted.load()) return;  // no level filter holds a trace back
    qiv_text::QivBuffer<char> text;
    va_list args;
    va_start(args, format);
    qiv_text::detail::AppendFormatV(text, format, args);
    va_end(args);
    Emit(LOG_TRANSIENT, true, text);
}

LogListener SetLogListener(LogListener listener) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::swap(s.listener, listener);
    s.SinksChanged();
    return listener;
}

void SetLogLevel(int maxLevel) { State().maxLevel.store(maxLevel); }

int GetLogLevel() { return State().maxLevel.load(); }

bool SetLogFile(const char* path) {
    LogState& s = State();
    std::FILE* f = nullptr;
    if (path != nullptr && *path != 0) f = std::fopen(path, "a");
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.file != nullptr) std::fclose(s.file);
        s.file = f;
        s.SinksChanged();
    }
    if (path != nullptr && *path != 0 && f == nullptr) {
        LOGMESSAGE(LOG_FAILURE, "SetLogFile: cannot open %s", path);
        return false;
    }
    return true;
}

void SetLogToStderr(bool on) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.toStderr = on;
    s.SinksChanged();
}

CaptureSink::CaptureSink(bool echo) : m_echo(echo) {
    EnsureStarted();
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.captures.push_back(this);
    s.SinksChanged();
}

CaptureSink::~CaptureSink() {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
    s.SinksChanged();
}

void CaptureSink::Add(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
}

bool CaptureSink::Contains(std::string_view text) const { return Count(text) > 0; }

int CaptureSink::Count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& r : m_records) {
        if (r.text.find(text) != std::string::npos) ++n;
    }
    return n;
}

std::vector<std::string> CaptureSink::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    lines.reserve(m_records.size());
    for (const auto& r : m_records) lines.push_back(r.text);
    return lines;
}

std::vector<LogRecord> CaptureSink::Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

void CaptureSink::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

unsigned ConsistencyCheckCount() { return g_checks.load(); }

void ResetConsistencyCheckCount() { g_checks.store(0); }

}  // namespace qiv_logging

void qiv_err_log(const char* file, int line, const char* text) {
    qiv_logging::g_checks.fetch_add(1);
    qiv_logging::LOGMESSAGE(qiv_logging::LOG_FAILURE, "consistency check failed at %s:%d: %s",
                            file != nullptr ? file : "?", line, text != nullptr ? text : "");
}
