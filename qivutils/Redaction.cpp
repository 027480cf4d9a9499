// Masking of secrets in log and trace texts: SIM PINs in AT commands, PINs and passwords in receiver
// parameters, HTTP credentials of NTRIP requests, URL passwords and key=value passwords, found by
// the marker before them; and the values the library was told are secret (a host's password, the
// PIN a script sends), found wherever they stand.
#include <algorithm>
#include <memory>

#include "platform/Text.h"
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

// ---- secret values ----

// One form in which a secret value can appear in a text: the value itself, or its escaped form in a
// byte dump when that differs.
struct SecretForm {
    std::string text;
    bool original;   // the value as given (the escaped form is derived from it)
    bool wholeWord;  // a short value: masked only where it stands alone
};

// Longest first, so that a value that holds a shorter one is masked whole.
using Forms = std::vector<SecretForm>;

struct Secrets {
    std::mutex mutex;
    std::shared_ptr<const Forms> forms = std::make_shared<const Forms>();
    std::size_t count = 0;
};

Secrets& SecretState() {
    static Secrets* state = new Secrets;  // never destroyed: records may be written from static destructors
    return *state;
}

std::shared_ptr<const Forms> SecretSnapshot() {
    Secrets& s = SecretState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.forms;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when the backslash at i starts an escape: an odd number of backslashes ends at i ("\\" is
// an escaped backslash, whose second half starts nothing).
bool StartsEscape(const std::string& s, std::size_t i) {
    std::size_t run = 0;
    while (run <= i && s[i - run] == '\\') ++run;
    return run % 2 == 1;
}

// True when the word character before b is the end of an escape of a byte dump ("\n", "\r", "\t",
// "\xHH"), which separates words like a blank.
bool EscapeEndsAt(const std::string& s, std::size_t b) {
    const char c = s[b - 1];
    if (b >= 2 && (c == 'n' || c == 'r' || c == 't') && s[b - 2] == '\\' && StartsEscape(s, b - 2)) return true;
    return b >= 4 && IsHexDigit(s[b - 1]) && IsHexDigit(s[b - 2]) && s[b - 3] == 'x' && s[b - 4] == '\\' &&
           StartsEscape(s, b - 4);
}

bool StandsAlone(const std::string& s, std::size_t b, std::size_t e) {
    if (e < s.size() && IsWordChar(s[e])) return false;
    return b == 0 || !IsWordChar(s[b - 1]) || EscapeEndsAt(s, b);
}

void MaskValue(std::string& s, const SecretForm& form) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = s.find(form.text, pos);
        if (hit == std::string::npos) return;
        if (form.wholeWord && !StandsAlone(s, hit, hit + form.text.size())) {
            pos = hit + 1;
            continue;
        }
        s.replace(hit, form.text.size(), kMask);
        pos = hit + kMask.size();
    }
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
    const auto forms = SecretSnapshot();
    for (const auto& f : *forms) MaskValue(s, f);
    const auto table = Snapshot();
    for (const auto& p : *table) Apply(s, p);
    return s;
}

void AddSecretValue(std::string_view value) {
    if (value.empty()) return;
    Secrets& s = SecretState();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const SecretForm& f : *s.forms)
        if (f.original && f.text == value) return;  // held already: nothing is copied
    const bool wholeWord = value.size() < kShortSecretLength;
    auto next = std::make_shared<Forms>(*s.forms);
    next->push_back({std::string(value), true, wholeWord});
    std::string escaped = qiv_platform::EscapeBytes(value);
    if (escaped != value) next->push_back({std::move(escaped), false, wholeWord});
    std::stable_sort(next->begin(), next->end(),
                     [](const SecretForm& a, const SecretForm& b) { return a.text.size() > b.text.size(); });
    s.forms = std::move(next);
    ++s.count;
}

void ForgetSecretValues() {
    Secrets& s = SecretState();
    auto empty = std::make_shared<const Forms>();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forms = std::move(empty);
    s.count = 0;
}

std::size_t SecretValueCount() {
    Secrets& s = SecretState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.count;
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
