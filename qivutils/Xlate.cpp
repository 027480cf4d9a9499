/*
 * Looks up texts in one process-wide map from source to translation, keyed by the exact UTF-16
 * text and guarded by a single mutex. A file is parsed into a private map first and merged under
 * the lock at the end, so lookups wait for the merge but not for file reading.
 */
#include "qivutils/Xlate.h"

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "qivutils/Logging.h"

namespace qiv_text {
namespace {

struct Translations {
    std::mutex mutex;
    std::unordered_map<std::u16string, std::u16string> map;
};

Translations& State() {
    // Never deleted, so texts can still be translated while static objects are being destroyed.
    static Translations* t = new Translations;
    return *t;
}

// One pass from left to right, so an escaped backslash followed by 't' gives a backslash and a
// 't', not a tab. Unknown escapes and a lone backslash at the end stay as they are.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[i + 1];
            if (c == 't' || c == 'n' || c == 'r' || c == '\\') {
                out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

int LoadTranslationTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        qiv_logging::LOGMESSAGE(qiv_logging::LOG_FAILURE, "LoadTranslationTable: cannot open %s",
                                path.c_str());
        return -1;
    }
    std::unordered_map<std::u16string, std::u16string> read;
    std::string line;
    int number = 0;
    int entries = 0;
    while (std::getline(in, line)) {
        ++number;
        // Left in place, the mark would become part of the first source text or hide a leading
        // '#'.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The split comes before unescaping, so an escaped tab in the source does not end it.
        // Further raw tabs belong to the translation.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            qiv_logging::LOGMESSAGE(qiv_logging::LOG_TRANSIENT,
                                    "LoadTranslationTable: %s:%d has no tab, skipped", path.c_str(),
                                    number);
            continue;
        }
        read[CQivStringW::FromUtf8(Unescape(line.substr(0, tab))).ToUtf16()] =
            CQivStringW::FromUtf8(Unescape(line.substr(tab + 1))).ToUtf16();
        // Counts lines, not distinct sources: one listed twice adds 2.
        ++entries;
    }
    Translations& t = State();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto& [k, v] : read) t.map[k] = std::move(v);
    return entries;
}

void SetTranslation(const CQivStringW& source, const CQivStringW& translation) {
    Translations& t = State();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.map[source.ToUtf16()] = translation.ToUtf16();
}

void ClearTranslations() {
    Translations& t = State();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.map.clear();
}

}  // namespace qiv_text

qiv_text::CQivStringW Xlate(const qiv_text::CQivStringW& text) {
    qiv_text::Translations& t = qiv_text::State();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Spares the UTF-16 conversion when no table is loaded.
    if (t.map.empty()) return text;
    const auto it = t.map.find(text.ToUtf16());
    return it == t.map.end() ? text : qiv_text::CQivStringW::FromUtf16(it->second);
}
