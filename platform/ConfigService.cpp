// The configuration service: a strict reader of the provisioning document and the entries it made.
#include "platform/ConfigService.h"

#include <mutex>

#include "platform/Text.h"

namespace qiv_platform {

namespace {

// The document's elements and attributes.
constexpr std::u16string_view kDocument = u"wap-provisioningdoc";
constexpr std::u16string_view kCharacteristic = u"characteristic";
constexpr std::u16string_view kParm = u"parm";
constexpr std::u16string_view kType = u"type";
constexpr std::u16string_view kName = u"name";
constexpr std::u16string_view kValue = u"value";
constexpr std::u16string_view kPppEntries = u"CM_PPPEntries";
constexpr char16_t kOutput[] = u"<wap-provisioningdoc/>";

// What the service remembers between calls. Access it with g_mutex held.
struct State {
    std::vector<ProvisionedEntry> entries;
    ConfigDocumentObserver observer;
    int submissions = 0;
};
std::mutex g_mutex;
State& S() {
    // Allocated once and not destroyed, so it can still be used while other static objects are
    // torn down at exit.
    static auto* state = new State;
    return *state;
}

/// A strict reader of the few forms the document may take.
class Reader {
public:
    explicit Reader(std::u16string_view text) : m_text(text) {}

    // Keeps the first reason only, so the place where reading really stopped survives the more
    // general messages added by the callers. Returns false so that a caller can return the call
    // itself.
    bool Fail(const std::string& why) {
        if (m_error.empty()) m_error = why + " at character " + std::to_string(m_pos);
        return false;
    }
    const std::string& Error() const { return m_error; }

    void SkipBlanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' ||
                                         m_text[m_pos] == '\n'))
            ++m_pos;
    }
    bool AtEnd() {
        SkipBlanks();
        return m_pos >= m_text.size();
    }
    bool Take(std::u16string_view s) {
        // substr comes out shorter near the end of the text, so a token that is cut off simply
        // fails to match. The position moves only on a match and therefore never passes the end.
        if (m_text.substr(m_pos, s.size()) != s) return false;
        m_pos += s.size();
        return true;
    }
    /// "<name" followed by a blank, "/" or ">".
    bool OpenTag(std::u16string_view name) {
        SkipBlanks();
        // Remembered so that a failed try consumes nothing. The loops over child elements depend
        // on this: when no further child opens, the closing tag is tried from the same place.
        const std::size_t at = m_pos;
        if (!Take(u"<") || !Take(name)) {
            m_pos = at;
            return false;
        }
        // Without this check "<parm" would also match the start of "<parms". The character looked
        // at is left for the next step to read.
        if (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '/' || m_text[m_pos] == '>')) return true;
        m_pos = at;
        return false;
    }
    // Allows blanks before ">" and goes back to the starting position on failure. It records no
    // error; the caller names the tag it wanted.
    bool CloseTag(std::u16string_view name) {
        SkipBlanks();
        const std::size_t at = m_pos;
        if (Take(u"</") && Take(name)) {
            SkipBlanks();
            if (Take(u">")) return true;
        }
        m_pos = at;
        return false;
    }
    /// One attribute name="value"; the value decoded.
    bool Attribute(std::u16string_view name, std::u16string& value) {
        SkipBlanks();
        // The name has to come next, so attributes are accepted only in the order in which the
        // callers ask for them.
        if (!Take(name)) return Fail("attribute " + ToUtf8(std::u16string(name)) + " expected");
        SkipBlanks();
        if (!Take(u"=")) return Fail("'=' expected");
        SkipBlanks();
        if (!Take(u"\"")) return Fail("'\"' expected");
        value.clear();
        // Stops at the closing quote or at the end of the text; the Take after the loop tells the
        // two apart.
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            const char16_t c = m_text[m_pos];
            if (c == '<') return Fail("'<' in a value");
            if (c != '&') {
                value += c;
                ++m_pos;
                continue;
            }
            // Decoded characters are not read again, so "&amp;lt;" yields the text "&lt;". Numeric
            // character references are not in the table and are refused.
            static const std::pair<std::u16string_view, char16_t> kEntities[] = {
                {u"&amp;", '&'}, {u"&lt;", '<'}, {u"&gt;", '>'}, {u"&quot;", '"'}, {u"&apos;", '\''}};
            bool known = false;
            for (const auto& [entity, ch] : kEntities) {
                if (Take(entity)) {
                    value += ch;
                    known = true;
                    break;
                }
            }
            if (!known) return Fail("unknown entity");
        }
        if (!Take(u"\"")) return Fail("unterminated value");
        return true;
    }
    /// The end of a start tag: ">" (returns true, element open) or "/>" (empty: empty set).
    bool EndOfStartTag(bool& empty) {
        SkipBlanks();
        if (Take(u"/>")) {
            empty = true;
            return true;
        }
        if (Take(u">")) {
            empty = false;
            return true;
        }
        return Fail("'>' expected");
    }

private:
    std::u16string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

// Starts just after OpenTag has taken "<characteristic" and reads through the end of the element.
// On false the entry may be partly filled, and the caller drops it.
bool ReadEntry(Reader& r, ProvisionedEntry& entry) {
    std::u16string name;
    bool empty = false;
    if (!r.Attribute(kType, name) || !r.EndOfStartTag(empty)) return false;
    if (name.empty()) return r.Fail("an entry without a name");
    entry.name = ToUtf8(name);
    // An entry written as an empty element is valid and has no parameters.
    if (empty) return true;
    while (r.OpenTag(kParm)) {
        std::u16string parmName, parmValue;
        bool parmEmpty = false;
        if (!r.Attribute(kName, parmName) || !r.Attribute(kValue, parmValue) || !r.EndOfStartTag(parmEmpty))
            return false;
        // A parameter may be "<parm .../>" or "<parm ...></parm>"; apart from blanks, nothing may
        // stand between the two tags.
        if (!parmEmpty && !r.CloseTag(kParm)) return r.Fail("</parm> expected");
        if (parmName.empty()) return r.Fail("a parameter without a name");
        // Repeated names are all kept in document order.
        entry.parms.emplace_back(ToUtf8(parmName), ToUtf8(parmValue));
    }
    if (!r.CloseTag(kCharacteristic)) return r.Fail("</characteristic> expected");
    return true;
}

}  // namespace

std::string ProvisionedEntry::Parm(const std::string& parmName) const {
    // The first parameter of that name wins. The result does not tell a missing parameter from one
    // with an empty value.
    for (const auto& [n, v] : parms)
        if (n == parmName) return v;
    return "";
}

bool ParseProvisioningDocument(std::u16string_view document, std::vector<ProvisionedEntry>& entries,
                               std::string& error) {
    entries.clear();
    Reader r(document);
    bool empty = false;
    // The text given here counts only if the reader has not recorded a reason yet. An unknown
    // entity in the third entry is thus reported as such rather than as "malformed entry", and the
    // two entries already read are cleared.
    auto fail = [&](const char* why) {
        r.Fail(why);
        error = r.Error();
        entries.clear();
        return false;
    };
    if (!r.OpenTag(kDocument) || !r.EndOfStartTag(empty) || empty) return fail("<wap-provisioningdoc> expected");
    std::u16string type;
    if (!r.OpenTag(kCharacteristic) || !r.Attribute(kType, type) || !r.EndOfStartTag(empty))
        return fail("<characteristic type=...> expected");
    if (type != kPppEntries) return fail("only CM_PPPEntries can be provisioned");
    // An empty outer characteristic is accepted and creates no entries.
    if (!empty) {
        while (r.OpenTag(kCharacteristic)) {
            ProvisionedEntry entry;
            if (!ReadEntry(r, entry)) return fail("malformed entry");
            entries.push_back(std::move(entry));
        }
        if (!r.CloseTag(kCharacteristic)) return fail("</characteristic> expected");
    }
    if (!r.CloseTag(kDocument)) return fail("</wap-provisioningdoc> expected");
    if (!r.AtEnd()) return fail("text after the document");
    return true;
}

HRESULT ProcessConfigXml(const unsigned short* document, DWORD flags, unsigned short** output) {
    // Cleared before the checks so that a refused call also leaves a null output.
    if (output) *output = nullptr;
    if (!document || !output || flags != CFGFLAG_PROCESS) return E_INVALIDARG;
    std::u16string text;
    for (const unsigned short* p = document; *p; ++p) text += static_cast<char16_t>(*p);
    std::vector<ProvisionedEntry> entries;
    std::string error;
    // A failed parse leaves entries empty, so the loop below stores nothing, but the submission is
    // still counted.
    const HRESULT result = ParseProvisioningDocument(text, entries, error) ? S_OK : E_FAIL;
    ConfigDocumentObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        State& s = S();
        ++s.submissions;
        for (auto& e : entries) {
            // Removes an earlier entry of the same name before appending, which keeps names unique
            // and the newest entry last. If one document names an entry twice, the later one
            // stays.
            for (auto it = s.entries.begin(); it != s.entries.end();) it = it->name == e.name ? s.entries.erase(it) : it + 1;
            s.entries.push_back(std::move(e));
        }
        // Copied under the lock and called after it is released: g_mutex is not recursive, so an
        // observer that calls ProvisionedEntries would otherwise deadlock.
        observer = s.observer;
    }
    // What the caller gave is not kept: the copy made for reading goes here.
    for (char16_t& c : text) c = 0;
    if (observer) {
        std::u16string copy;
        // Built again from the caller's document because text has been zeroed by now. The observer
        // hears of refused documents too.
        for (const unsigned short* p = document; *p; ++p) copy += static_cast<char16_t>(*p);
        observer(copy, result);
    }
    if (result != S_OK) return result;
    const std::u16string out = kOutput;
    // One unit more than the text for the closing NUL. The array must go back through
    // ReleaseConfigOutput, whose delete[] matches this new[].
    auto* buffer = new unsigned short[out.size() + 1];
    for (std::size_t i = 0; i < out.size(); ++i) buffer[i] = out[i];
    buffer[out.size()] = 0;
    *output = buffer;
    return S_OK;
}

void ReleaseConfigOutput(unsigned short* output) { delete[] output; }

void* ShellLibraryExport(int ordinal) {
    // The caller has to cast the pointer back to ProcessConfigXmlFunction before calling it.
    if (ordinal == kProcessConfigOrdinal) return reinterpret_cast<void*>(&ProcessConfigXml);
    return nullptr;
}

std::vector<ProvisionedEntry> ProvisionedEntries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy, so the caller can walk it without the lock, and later submissions do not
    // show in it.
    return S().entries;
}

void SetConfigDocumentObserver(ConfigDocumentObserver observer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    S().observer = std::move(observer);
}

int ConfigSubmissions() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return S().submissions;
}

void ResetConfigService() {
    std::lock_guard<std::mutex> lock(g_mutex);
    S() = State{};
}

}  // namespace qiv_platform
