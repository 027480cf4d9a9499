/*
 * Keeps keys and typed values in memory, in a flat map from lower-case full path to key, and
 * mirrors them to a text file. Lookups and edits take m_mutex and load the file on first use; an
 * edit then writes the whole file again before it returns. Methods whose names end in Locked
 * expect the caller to hold the mutex. Keys and values draw numbers from one counter, m_nextOrder,
 * and the file is written in that order, so creation order survives a reload.
 */
#include "platform/Registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qiv_platform {

namespace {
// Escapes tabs, newlines and backslashes so each value stays on one line of the file.
std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\t') o += "\\t";
        else if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else o += c;
    }
    return o;
}
// Reverses Escape: the characters a, backslash, t, b come back as a, tab, b. A backslash before
// any other character yields that character, and a lone one at the very end is kept.
std::string Unescape(const std::string& s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            o += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            o += s[i];
        }
    }
    return o;
}
// Keeps empty fields and returns at least one. A text value that is empty therefore still gives
// four fields, because its line ends in a separator.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}
std::string Lower(const std::string& s) {
    std::string o = s;
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string o;
    // Taking the bytes as unsigned keeps c >> 4 within 0 to 15; the byte 0x2F becomes "2F".
    for (unsigned char c : bytes) {
        o += kDigits[c >> 4];
        o += kDigits[c & 15];
    }
    return o;
}
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// Bytes of a hex text; false for an odd length or a character that is no hex digit.
bool FromHex(const std::string& text, std::string& bytes) {
    // An empty text passes and gives no bytes. After a failure further on, bytes may hold the part
    // decoded so far, so callers must drop it.
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}
// A key path of the file as the store spells it: "/" as "\\", separators at either end and repeated
// ones dropped, under one of the two roots; "" for a path of neither root (the line is skipped).
std::string FileKeyPath(const std::string& text) {
    std::string path;
    for (char c : text) {
        if (c == '/') c = '\\';
        // The empty-path test drops leading separators and the other test repeated ones, so
        // "/hklm//Soft/" ends up as "HKLM\Soft" once the tail is trimmed and the root put in upper
        // case.
        if (c == '\\' && (path.empty() || path.back() == '\\')) continue;
        path += c;
    }
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // The whole first component is compared, so "HKLMX\Soft" is refused. Without a separator find
    // returns npos and the root is the entire path.
    std::string root = path.substr(0, path.find('\\'));
    for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (root != "HKLM" && root != "HKCU") return "";
    return root + path.substr(root.size());
}
// Creates the parent folders of a file: "/a/b/reg" makes "/a" and then "/a/b", but not "reg"
// itself. Starting at 1 skips the leading slash. The result of mkdir is not looked at, since a
// folder that already exists is the usual case.
void MakeDirs(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}
}  // namespace

Registry& Registry::Instance() {
    static Registry r;
    return r;
}

// The first variable that is set and not empty decides; an empty one counts as unset.
std::string Registry::DefaultPath() {
    if (const char* p = std::getenv("PERIPHERY_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/periphery/registry";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/periphery/registry";
    return "/tmp/periphery-registry";
}

// Folds case byte by byte exactly as Lower does, so both agree on which names are equal.
bool Registry::NoCase::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Builds the full path of a key. For LocalMachine, "/Drivers//Active/" gives
// "HKLM\Drivers\Active", or "hklm\drivers\active" when canonical, the form used to index m_keys.
// An empty key, or one of separators only, names the root itself.
std::string Registry::Path(RegRoot root, const std::string& key, bool canonical) {
    std::string k = root == RegRoot::LocalMachine ? "HKLM" : "HKCU";
    std::string rest;
    for (char c : key) {
        if (c == '/') c = '\\';
        if (c == '\\' && !rest.empty() && rest.back() == '\\') continue;  // repeated separators count as one
        rest += c;
    }
    while (!rest.empty() && rest.front() == '\\') rest.erase(rest.begin());
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    std::string path = rest.empty() ? k : k + "\\" + rest;
    return canonical ? Lower(path) : path;
}

// Walks the path from the root down and creates each missing level, so a key never exists without
// its ancestors: "HKCU\A\B" ensures "HKCU", "HKCU\A" and "HKCU\A\B" in that order. Inserting into
// a std::map does not move its nodes, so the returned reference stays good until the key is
// erased.
Registry::Key& Registry::EnsureKeyLocked(const std::string& spelling) {
    Key* key = nullptr;
    // The loop runs one past the last character so that the end of the text closes the last
    // component as a separator would.
    for (std::size_t i = 0; i <= spelling.size(); ++i) {
        if (i < spelling.size() && spelling[i] != '\\') continue;
        std::string part = spelling.substr(0, i);
        Key& k = m_keys[Lower(part)];
        // An empty spelling marks an entry just inserted. A key that exists keeps its first
        // spelling and its number, whatever case it is asked for in later.
        if (k.spelling.empty()) {
            k.spelling = part;
            k.order = m_nextOrder++;
        }
        key = &k;
    }
    return *key;
}

// Drops what is in memory and reads the new file at once. A file that cannot be opened yields no
// lines and so an empty store; an empty path keeps the store in memory only.
void Registry::SetBackingFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
    m_keys.clear();
    // Numbering starts at 1 because an order of 0 marks a value that has not been numbered yet.
    m_nextOrder = 1;
    LoadLocked();
    m_loaded = true;
}

void Registry::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
    m_nextOrder = 1;
    // With no path SaveLocked returns early, so the file used before keeps its contents.
    m_path.clear();
    m_loaded = true;  // stays detached until SetBackingFile
}

// The default path is worked out once, at the first access. SetBackingFile, Reset and LoadFromText
// set m_loaded themselves, which keeps this from replacing their choice.
void Registry::EnsureLoadedLocked() {
    if (m_loaded) return;
    m_loaded = true;
    m_path = DefaultPath();
    LoadLocked();
}

// File format, one line each, keys and values in the order they were created:
//   K<TAB>key   S<TAB>key<TAB>name<TAB>text   D<TAB>key<TAB>name<TAB>number
//   B<TAB>key<TAB>name<TAB>hex bytes (binary)   M<TAB>key<TAB>name<TAB>hex bytes (multi-string)
// A line of any other form is skipped.
void Registry::LoadLocked() {
    if (m_path.empty()) return;
    std::ifstream in(m_path);
    ParseLocked(in);
}

void Registry::ParseLocked(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        // The split must come before unescaping: a tab inside a name or text is still written as
        // an escape here, so each real tab is a separator.
        auto f = Split(line, '\t');
        if (f.size() < 2) continue;
        const std::string key = FileKeyPath(Unescape(f[1]));
        if (key.empty()) continue;  // no key of either root: a damaged line
        // A plain K line has two fields and is finished by the next check; only value lines go on.
        if (f[0] == "K") EnsureKeyLocked(key);
        if (f.size() != 4 || f[0].size() != 1) continue;
        RegValue v;
        // Inside the switch, break goes on to store the value, while continue leaves for the next
        // line of the file and stores nothing.
        switch (f[0][0]) {
            case 'S':
                v.type = RegType::Text;
                v.text = Unescape(f[3]);
                break;
            case 'D':
                v.type = RegType::Number;
                // A field without leading digits reads as 0.
                v.number = static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
                break;
            case 'B':
            case 'M':
                v.type = f[0][0] == 'B' ? RegType::Binary : RegType::MultiText;
                if (!FromHex(f[3], v.bytes)) continue;
                break;
            default:
                continue;
        }
        // Creates the key if no K line came before. When a value is listed twice, the later line
        // replaces the data but the value keeps its first position.
        Value& slot = EnsureKeyLocked(key).values[Unescape(f[2])];
        if (slot.order == 0) slot.order = m_nextOrder++;
        slot.value = v;
    }
}

void Registry::SaveLocked() {
    if (m_path.empty()) return;
    MakeDirs(m_path);
    std::string tmp = m_path + ".tmp";
    {
        // The inner scope closes the stream, so the text is flushed to the temporary file before
        // rename puts that file in place of the old one.
        std::ofstream out(tmp, std::ios::trunc);
        WriteLocked(out);
    }
    std::rename(tmp.c_str(), m_path.c_str());
}

// Replaces the store with the keys of a text in the file format and detaches it from any file, so
// later edits stay in memory.
void Registry::LoadFromText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
    m_nextOrder = 1;
    m_path.clear();
    m_loaded = true;
    std::istringstream in(text);
    ParseLocked(in);
}

// Returns the same text SaveLocked would write, also for a store that has no file.
std::string Registry::FileText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::ostringstream out;
    WriteLocked(out);
    return out.str();
}

void Registry::WriteLocked(std::ostream& out) const {
    // The map is sorted by canonical path, so pointers to its keys are collected and sorted by
    // creation number instead.
    std::vector<const Key*> keys;
    for (auto& [canon, key] : m_keys) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->order < b->order; });
    for (const Key* key : keys) {
        // Each key gets its own line, which preserves keys without values. It comes before the
        // key's values, so that a reload creates the keys in the same order.
        out << "K\t" << Escape(key->spelling) << '\n';
        std::vector<std::pair<std::string, const Value*>> values;
        for (auto& [name, v] : key->values) values.emplace_back(name, &v);
        std::sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.second->order < b.second->order; });
        for (auto& [name, slot] : values) {
            const RegValue& v = slot->value;
            // Names and texts are escaped because a raw tab or newline in them would break the
            // line into wrong fields.
            const std::string head = Escape(key->spelling) + '\t' + Escape(name) + '\t';
            switch (v.type) {
                case RegType::Number: out << "D\t" << head << v.number << '\n'; break;
                case RegType::Binary: out << "B\t" << head << Hex(v.bytes) << '\n'; break;
                case RegType::MultiText: out << "M\t" << head << Hex(v.bytes) << '\n'; break;
                case RegType::Text: out << "S\t" << head << Escape(v.text) << '\n'; break;
            }
        }
    }
}

bool Registry::KeyExists(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    // Also true for a key that was only created implicitly, as the ancestor of another.
    return m_keys.count(Canon(root, key)) != 0;
}

void Registry::CreateKey(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    // The spelling is passed with its case kept, since EnsureKeyLocked stores it and does its own
    // folding for the index.
    EnsureKeyLocked(Path(root, key, false));
    SaveLocked();
}

// Removes the key with everything below it and reports whether anything was there; the file is
// written only in that case.
bool Registry::DeleteKey(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::string k = Canon(root, key);
    bool any = false;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        // The added separator limits the match to real descendants: deleting "hklm\a" takes
        // "hklm\a\b" with it but leaves "hklm\ab".
        if (it->first == k || it->first.rfind(k + "\\", 0) == 0) {
            // erase returns the next entry, so the iterator must not be advanced again.
            it = m_keys.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any) SaveLocked();
    return any;
}

// The pointer leads into the map and holds only while the mutex is held, so the getters copy the
// value before they return. Null stands for a missing key as well as a missing value.
const RegValue* Registry::FindLocked(RegRoot root, const std::string& key, const std::string& name) {
    EnsureLoadedLocked();
    auto k = m_keys.find(Canon(root, key));
    if (k == m_keys.end()) return nullptr;
    auto v = k->second.values.find(name);
    return v == k->second.values.end() ? nullptr : &v->second.value;
}

// Creates the key and its ancestors when needed. Overwriting replaces type and data together but
// keeps the value's place in the creation order.
void Registry::SetValueLocked(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
    EnsureLoadedLocked();
    Value& slot = EnsureKeyLocked(Path(root, key, false)).values[name];
    if (slot.order == 0) slot.order = m_nextOrder++;
    slot.value = value;
    SaveLocked();
}

std::optional<std::string> Registry::GetString(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const RegValue* v = FindLocked(root, key, name);
    // A value of another type is reported like a missing one; nothing is converted. The other
    // typed getters do the same.
    if (!v || v->type != RegType::Text) return std::nullopt;
    return v->text;
}

std::optional<std::uint32_t> Registry::GetDword(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const RegValue* v = FindLocked(root, key, name);
    if (!v || v->type != RegType::Number) return std::nullopt;
    return v->number;
}

std::optional<std::string> Registry::GetBinary(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const RegValue* v = FindLocked(root, key, name);
    if (!v || v->type != RegType::Binary) return std::nullopt;
    return v->bytes;
}

std::optional<RegValue> Registry::GetValue(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const RegValue* v = FindLocked(root, key, name);
    if (!v) return std::nullopt;
    return *v;
}

// Leaves the type alone and so relies on a new RegValue being of type Text.
void Registry::SetString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    RegValue v;
    v.text = value;
    SetValue(root, key, name, v);
}

void Registry::SetDword(RegRoot root, const std::string& key, const std::string& name, std::uint32_t value) {
    RegValue v;
    v.type = RegType::Number;
    v.number = value;
    SetValue(root, key, name, v);
}

void Registry::SetBinary(RegRoot root, const std::string& key, const std::string& name, const std::string& bytes) {
    RegValue v;
    v.type = RegType::Binary;
    v.bytes = bytes;
    SetValue(root, key, name, v);
}

// The setters above build their value without the lock and come through here. A std::mutex cannot
// be locked twice by one thread, so they must not take it themselves.
void Registry::SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetValueLocked(root, key, name, value);
}

bool Registry::DeleteValue(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    auto k = m_keys.find(Canon(root, key));
    // erase returns how many entries it removed, so an unknown name leaves the file unwritten. The
    // key stays even when its last value goes.
    if (k == m_keys.end() || k->second.values.erase(name) == 0) return false;
    SaveLocked();
    return true;
}

// Lists the names directly below a key, sorted without regard to case; a missing key gives an
// empty list.
std::vector<std::string> Registry::SubKeys(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::string prefix = Canon(root, key) + "\\";
    std::map<std::string, std::string, NoCase> names;
    for (auto& [canon, k] : m_keys) {
        if (canon.rfind(prefix, 0) != 0) continue;
        // The spelling has the canonical path's length: case is all that differs.
        std::string rest = k.spelling.substr(prefix.size());
        // Cuts a deeper path to its first component, so below "HKLM\A" both "HKLM\A\B" and
        // "HKLM\A\B\C" give "B"; emplace then keeps just one.
        std::string name = rest.substr(0, rest.find('\\'));
        names.emplace(name, name);
    }
    std::vector<std::string> out;
    for (auto& [n, spelt] : names) out.push_back(spelt);
    return out;
}

// Finds the same names as SubKeys but lists them by creation.
std::vector<std::string> Registry::SubKeysInOrder(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::string prefix = Canon(root, key) + "\\";
    std::map<std::string, std::pair<std::uint64_t, std::string>, NoCase> names;  // name -> (first order, spelling)
    for (auto& [canon, k] : m_keys) {
        if (canon.rfind(prefix, 0) != 0) continue;
        std::string rest = k.spelling.substr(prefix.size());
        std::string name = rest.substr(0, rest.find('\\'));
        auto [it, added] = names.emplace(name, std::make_pair(k.order, name));
        // A child can be met several times, once for itself and once for each key below it; the
        // lowest number among them is its place.
        if (!added && k.order < it->second.first) it->second.first = k.order;
    }
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    for (auto& [n, entry] : names) ordered.push_back(entry);
    // Pairs compare by number first, and no two children share one, so the spelling never decides.
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> out;
    for (auto& [order, spelt] : ordered) out.push_back(spelt);
    return out;
}

std::vector<std::string> Registry::ValueNamesInOrder(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    auto k = m_keys.find(Canon(root, key));
    if (k != m_keys.end())
        for (auto& [name, v] : k->second.values) ordered.emplace_back(v.order, name);
    // The numbers are unique as well, so this is purely creation order; a missing key leaves the
    // list empty.
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> out;
    for (auto& [order, name] : ordered) out.push_back(name);
    return out;
}

// Lists the names in the order of the key's own map, unlike ValueNamesInOrder.
std::vector<std::string> Registry::ValueNames(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::vector<std::string> out;
    auto k = m_keys.find(Canon(root, key));
    if (k != m_keys.end())
        for (auto& [name, v] : k->second.values) out.push_back(name);
    return out;
}

}  // namespace qiv_platform
