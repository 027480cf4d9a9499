// Masking of secrets in log and trace texts: SIM PINs in AT commands, PINs and passwords in receiver
// parameters, HTTP credentials of NTRIP requests, URL passwords and key=value passwords.
#include <memory>

#include "platform/Trace.h"
#include "qivutils/Logging.h"

namespace qiv_logging {
namespace {

constexpr std::string_view kMask = "***";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// marker is lower case.
std::size_t FindNoCase(const std::string& s, const std::string& marker, std::size_t from) {
    const std::size_t n = s.size(), m = marker.size();
    if (m == 0 || m > n) return std::string::npos;
    for (std::size_t i = from; i + m <= n; ++i) {
        if (Lower(s[i]) != marker[0]) continue;
        std::size_t k = 1;
        while (k < m && Lower(s[i + k]) == marker[k]) ++k;
        if (k == m) return i;
    }
    return std::string::npos;
}

// Length of the line end at i (CR, LF, or the escaped "\r" / "\n" of a byte dump), 0 if none.
// An escaped backslash is reported as -1: two units that belong to the text.
int LineEndAt(const std::string& s, std::size_t i) {
    const char c = s[i];
    if (c == '\r' || c == '\n') return 1;
    if (c == '\\' && i + 1 < s.size()) {
        if (s[i + 1] == 'r' || s[i + 1] == 'n') return 2;
        if (s[i + 1] == '\\') return -1;
    }
    return 0;
}

// Index of the next line end at or after i (or the end of s).
std::size_t ToLineEnd(const std::string& s, std::size_t i) {
    while (i < s.size()) {
        const int e = LineEndAt(s, i);
        if (e > 0) break;
        i += (e < 0) ? 2 : 1;
    }
    return i < s.size() ? i : s.size();
}

bool LocateSecret(const std::string& s, std::size_t after, SecretEnd rule, std::size_t& b,
                  std::size_t& e) {
    const std::size_t n = s.size();
    switch (rule) {
        case SecretEnd::LineEnd: {
            std::size_t i = after;
            while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
            b = i;
            e = ToLineEnd(s, i);
            return e > b;
        }
        case SecretEnd::Value: {
            std::size_t i = after;
            b = i;
            if (i < n && (s[i] == '"' || s[i] == '\'')) {
                const char quote = s[i];
                std::size_t j = i + 1;
                while (j < n && s[j] != quote && LineEndAt(s, j) <= 0) j += LineEndAt(s, j) < 0 ? 2 : 1;
                if (j > n) j = n;
                e = (j < n && s[j] == quote) ? j + 1 : j;
                return e > b;
            }
            while (i < n) {
                const char c = s[i];
                if (c == ' ' || c == '\t' || c == '&' || c == ';' || c == ',' || c == '"' || c == '\'')
                    break;
                const int le = LineEndAt(s, i);
                if (le > 0) break;
                i += le < 0 ? 2 : 1;
            }
            e = i < n ? i : n;
            return e > b;
        }
        case SecretEnd::UrlPassword: {
            // user:password@host - the user info ends at the last '@' before the path.
            std::size_t at = std::string::npos;
            std::size_t i = after;
            while (i < n) {
                const char c = s[i];
                if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"' || c == '\'' ||
                    c == '<' || c == '>' || LineEndAt(s, i) > 0)
                    break;
                if (c == '@') at = i;
                ++i;
            }
            if (at == std::string::npos) return false;
            const std::size_t colon = s.find(':', after);
            if (colon == std::string::npos || colon >= at) return false;
            b = colon + 1;
            e = at;
            return e > b;
        }
    }
    return false;
}

void Apply(std::string& s, const RedactionPattern& p) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = FindNoCase(s, p.marker, pos);
        if (hit == std::string::npos) return;
        if (p.wordStart && hit > 0 && IsWordChar(s[hit - 1])) {
            pos = hit + 1;
            continue;
        }
        std::size_t b = 0, e = 0;
        if (!LocateSecret(s, hit + p.marker.size(), p.end, b, e)) {
            pos = hit + p.marker.size();
            continue;
        }
        s.replace(b, e - b, kMask);
        pos = b + kMask.size();
    }
}

RedactionPattern Normalised(RedactionPattern p) {
    for (char& c : p.marker) c = Lower(c);
    return p;
}

using Table = std::vector<RedactionPattern>;

struct Patterns {
    std::mutex mutex;
    std::shared_ptr<const Table> table;
};

Patterns& State() {
    static Patterns* state = [] {
        auto* s = new Patterns;
        s->table = std::make_shared<const Table>(DefaultRedactionPatterns());
        return s;
    }();
    return *state;
}

std::shared_ptr<const Table> Snapshot() {
    Patterns& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.table;
}

}  // namespace

std::vector<RedactionPattern> DefaultRedactionPatterns() {
    const RedactionPattern built[] = {
        // SIM PIN and PUK, PIN change, facility lock: everything after '=' on the line.
        {"AT+CPIN=", SecretEnd::LineEnd, false},
        {"AT+CPWD=", SecretEnd::LineEnd, false},
        {"AT+CLCK=", SecretEnd::LineEnd, false},
        // Receiver parameters: "set,/par/modem/c/pin,"1234"".
        {"/pin,", SecretEnd::LineEnd, false},
        {"/passwd,", SecretEnd::LineEnd, false},
        {"/pwd,", SecretEnd::LineEnd, false},
        {"/password,", SecretEnd::LineEnd, false},
        // HTTP credentials of caster requests (also Proxy-Authorization).
        {"Authorization:", SecretEnd::LineEnd, false},
        {"://", SecretEnd::UrlPassword, false},
        {"password=", SecretEnd::Value, true},
        {"passwd=", SecretEnd::Value, true},
        {"pwd=", SecretEnd::Value, true},
        {"pin=", SecretEnd::Value, true},
    };
    std::vector<RedactionPattern> table;
    for (const auto& p : built) table.push_back(Normalised(p));
    return table;
}

std::string RedactSecrets(std::string_view text) {
    std::string s(text);
    const auto table = Snapshot();
    for (const auto& p : *table) Apply(s, p);
    return s;
}

void AddRedactionPattern(const RedactionPattern& pattern) {
    if (pattern.marker.empty()) {
        qiv_err_log(__FILE__, __LINE__, "AddRedactionPattern: empty marker");
        return;
    }
    Patterns& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto next = std::make_shared<Table>(*s.table);
    next->push_back(Normalised(pattern));
    s.table = std::move(next);
}

std::vector<RedactionPattern> RedactionPatterns() { return *Snapshot(); }

void ResetRedactionPatterns() {
    Patterns& s = State();
    auto fresh = std::make_shared<const Table>(DefaultRedactionPatterns());
    std::lock_guard<std::mutex> lock(s.mutex);
    s.table = std::move(fresh);
}

void InstallTraceRedaction() {
    qiv_platform::SetTraceFilter([](std::string_view printable) { return RedactSecrets(printable); });
}

}  // namespace qiv_logging
