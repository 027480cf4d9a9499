// The log of the library.
//
// Each record is a level and a text formatted with printf rules on narrow text (including %S for a
// wide string, see QivString.h). Level 1 is a failure, level 2 a transient problem or a trace of a
// device reply; SetLogLevel(1) keeps only failures. QIV_TRACE_ALWAYS writes the trace of serial
// traffic, which no level filter holds back. Every text passes through RedactSecrets before it
// reaches a sink, so PINs, passwords and credentials never appear in a log; the bytes sent to a
// device are never changed.
//
// The sinks: standard error (on by default), a log file (SetLogFile), and any CaptureSink objects
// alive (tests). Stream sinks get one line per record: "YYYY-MM-DD HH:MM:SS.mmm [L] text", where L is
// the level or T for a trace. While a CaptureSink is alive standard error stays quiet unless the
// capture asked to echo. All functions are thread-safe.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qiv_logging {

/// The log levels.
enum : int {
    LOG_FAILURE = 1,    ///< an operation failed
    LOG_TRANSIENT = 2,  ///< a transient problem, or a trace of a device reply
};

/// Logs one record at level (1 or 2) formatted from format.
void LOGMESSAGE(int level, const char* format, ...);
/// The same with the arguments as a va_list.
void LOGMESSAGEV(int level, const char* format, va_list args);
/// The unconditional trace of serial traffic: always written (at level 2, whatever SetLogLevel
/// says), marked as a trace.
void QIV_TRACE_ALWAYS(const char* format, ...);

/// Records with a level above maxLevel are dropped (default 2: everything).
void SetLogLevel(int maxLevel);
/// The level SetLogLevel set.
int GetLogLevel();
/// Appends records to the file at path as well; null or "" closes the log file. False when the file
/// cannot be opened (the previous log file is then closed too).
bool SetLogFile(const char* path);
/// Switches the standard error sink (on by default).
void SetLogToStderr(bool on);

/// One record as a capture sink keeps it: no timestamp, already redacted.
struct LogRecord {
    int level;   ///< 1, 2, ... (2 for a trace)
    bool trace;  ///< written by QIV_TRACE_ALWAYS
    std::string text;
};

/// Called with every record that passes the level filter, already redacted, on the thread that
/// logged it and under the log's lock (it must not log). The command-line host shows chosen
/// records with it (the commands and replies of --debug-comms, a script's parse errors).
using LogListener = std::function<void(const LogRecord& record)>;
/// Sets the listener; an empty function removes it. Returns the previous one.
LogListener SetLogListener(LogListener listener);

/// Collects every record written while it is alive (tests).
class CaptureSink {
public:
    /// echo: let the records reach standard error as well.
    explicit CaptureSink(bool echo = false);
    /// Stops collecting.
    ~CaptureSink();
    /// Not copyable: the log holds the sink's address while it is alive.
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    /// True when some record's text contains text.
    bool Contains(std::string_view text) const;
    /// Number of records whose text contains text.
    int Count(std::string_view text) const;
    /// The texts in order.
    std::vector<std::string> Lines() const;
    /// The records in order.
    std::vector<LogRecord> Records() const;
    /// Forgets the records collected so far.
    void Clear();

    /// Called by the log with each record (under the log's lock).
    void Add(const LogRecord& record);
    /// The echo flag given at construction.
    bool Echo() const { return m_echo; }

private:
    const bool m_echo;
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

/// Number of failed consistency checks recorded by qiv_err_log since start or the last reset.
unsigned ConsistencyCheckCount();
/// Sets that number back to 0 (tests).
void ResetConsistencyCheckCount();

// ---- secret redaction ----------------------------------------------------------------------------
//
// The redaction table is a list of patterns. A pattern is a marker, matched without regard to ASCII
// case anywhere in the text, and a rule that says where the secret after it ends. Each secret found is
// replaced by "***"; the marker and everything after the secret stay. A marker followed by no secret
// leaves the text alone.
//
// Line ends are CR and LF, and also the escaped forms "\r" and "\n" of a printable byte dump (see
// qiv_platform::EscapeBytes); an escaped backslash "\\" inside a secret is part of the secret.

/// Where the secret after a marker ends.
enum class SecretEnd {
    /// Blanks after the marker are kept; the secret runs to the line end (AT+CPIN="1234").
    LineEnd,
    /// The secret is one value: a quoted text with its quotes, or up to a blank, '&', ';', ',', a
    /// quote or the line end (password=abc&x=1).
    Value,
    /// The marker is "://": in user:password@host the password is masked, the user kept.
    UrlPassword,
};

/// One entry of the redaction table.
struct RedactionPattern {
    /// The text in front of the secret.
    std::string marker;
    /// Where the secret ends.
    SecretEnd end;
    /// The marker only counts where no letter, digit or '_' stands before it (pin= but not spin=).
    bool wordStart = false;
};

/// Masks the secrets in text: the values given to AddSecretValue, then every pattern of the table.
std::string RedactSecrets(std::string_view text);
/// Adds a pattern to the table (later subsystems extend it with their own secrets). An empty
/// marker is refused as a failed consistency check.
void AddRedactionPattern(const RedactionPattern& pattern);
/// The table as built in (AT+CPIN=, AT+CPWD=, AT+CLCK=, receiver paths ending in /pin, /passwd,
/// /pwd, /password, Authorization:, URL credentials, password=, passwd=, pwd=, pin=).
std::vector<RedactionPattern> DefaultRedactionPatterns();
/// The table in force: the built-in patterns and those added since.
std::vector<RedactionPattern> RedactionPatterns();
/// Back to the built-in table (tests).
void ResetRedactionPatterns();
/// Makes RedactSecrets the filter of the platform's serial trace. Done at the first use of the log
/// or of the debug switches (DebugSettings.h); calling it again is harmless.
void InstallTraceRedaction();

// Secret values: a password, PIN or key known by its value rather than by a marker before it.

/// Values shorter than this many bytes are masked only where they stand alone.
inline constexpr std::size_t kShortSecretLength = 4;
/// Makes every later log record and serial trace line show value as "***": wherever it occurs, and
/// also in its escaped form in a byte dump ("a\b" as a\\b). A value shorter than kShortSecretLength
/// is masked only where no letter, digit or '_' stands right before or after it (an escape such as
/// "\n" of a byte dump counts as a boundary), so that a two-letter password does not blank every
/// word that contains those letters. Each distinct value is held once however often it is added;
/// the empty value is ignored. Thread-safe.
void AddSecretValue(std::string_view value);
/// Forgets every value given to AddSecretValue (tests).
void ForgetSecretValues();
/// Number of distinct values held.
std::size_t SecretValueCount();

}  // namespace qiv_logging

/// Records a failed consistency check: logs "consistency check failed at FILE:LINE: TEXT" at level 1,
/// counts it, and returns.
void qiv_err_log(const char* file, int line, const char* text);

#define QIV_ERR_LOG(text) qiv_err_log(__FILE__, __LINE__, (text))
