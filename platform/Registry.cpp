#include "platform/Registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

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
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}
void MakeDirs(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}
}  // namespace

Registry& Registry::Instance() {
    static Registry r;
    return r;
}

std::string Registry::DefaultPath() {
    if (const char* p = std::getenv("PERIPHERY_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/periphery/registry";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/periphery/registry";
    return "/tmp/periphery-registry";
}

bool Registry::NoCase::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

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

Registry::Key& Registry::EnsureKeyLocked(const std::string& spelling) {
    Key* key = nullptr;
    for (std::size_t i = 0; i <= spelling.size(); ++i) {
        if (i < spelling.size() && spelling[i] != '\\') continue;
        std::string part = spelling.substr(0, i);
        Key& k = m_keys[Lower(part)];
        if (k.spelling.empty()) k.spelling = part;
        key = &k;
    }
    return *key;
}

void Registry::SetBackingFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
    m_keys.clear();
    LoadLocked();
    m_loaded = true;
}

void Registry::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.clear();
    m_path.clear();
    m_loaded = true;  // stays detached until SetBackingFile
}

void Registry::EnsureLoadedLocked() {
    if (m_loaded) return;
    m_loaded = true;
    m_path = DefaultPath();
    LoadLocked();
}

// File format, one line each: K<TAB>key  or  S<TAB>key<TAB>name<TAB>text  or  D<TAB>key<TAB>name<TAB>number
void Registry::LoadLocked() {
    if (m_path.empty()) return;
    std::ifstream in(m_path);
    std::string line;
    while (std::getline(in, line)) {
        auto f = Split(line, '\t');
        if (f.size() >= 2 && f[0] == "K") EnsureKeyLocked(Unescape(f[1]));
        if (f.size() == 4 && (f[0] == "S" || f[0] == "D")) {
            Value v;
            v.isNumber = f[0] == "D";
            if (v.isNumber)
                v.number = static_cast<std::uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
            else
                v.text = Unescape(f[3]);
            EnsureKeyLocked(Unescape(f[1])).values[Unescape(f[2])] = v;
        }
    }
}

void Registry::SaveLocked() {
    if (m_path.empty()) return;
    MakeDirs(m_path);
    std::string tmp = m_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (auto& [canon, key] : m_keys) {
            out << "K\t" << Escape(key.spelling) << '\n';
            for (auto& [name, v] : key.values) {
                if (v.isNumber)
                    out << "D\t" << Escape(key.spelling) << '\t' << Escape(name) << '\t' << v.number << '\n';
                else
                    out << "S\t" << Escape(key.spelling) << '\t' << Escape(name) << '\t' << Escape(v.text) << '\n';
            }
        }
    }
    std::rename(tmp.c_str(), m_path.c_str());
}

bool Registry::KeyExists(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    return m_keys.count(Canon(root, key)) != 0;
}

void Registry::CreateKey(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    EnsureKeyLocked(Path(root, key, false));
    SaveLocked();
}

bool Registry::DeleteKey(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::string k = Canon(root, key);
    bool any = false;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->first == k || it->first.rfind(k + "\\", 0) == 0) {
            it = m_keys.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any) SaveLocked();
    return any;
}

std::optional<std::string> Registry::GetString(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    auto k = m_keys.find(Canon(root, key));
    if (k == m_keys.end()) return std::nullopt;
    auto v = k->second.values.find(name);
    if (v == k->second.values.end() || v->second.isNumber) return std::nullopt;
    return v->second.text;
}

std::optional<std::uint32_t> Registry::GetDword(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    auto k = m_keys.find(Canon(root, key));
    if (k == m_keys.end()) return std::nullopt;
    auto v = k->second.values.find(name);
    if (v == k->second.values.end() || !v->second.isNumber) return std::nullopt;
    return v->second.number;
}

void Registry::SetString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    Value v;
    v.text = value;
    EnsureKeyLocked(Path(root, key, false)).values[name] = v;
    SaveLocked();
}

void Registry::SetDword(RegRoot root, const std::string& key, const std::string& name, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    Value v;
    v.isNumber = true;
    v.number = value;
    EnsureKeyLocked(Path(root, key, false)).values[name] = v;
    SaveLocked();
}

bool Registry::DeleteValue(RegRoot root, const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    auto k = m_keys.find(Canon(root, key));
    if (k == m_keys.end() || k->second.values.erase(name) == 0) return false;
    SaveLocked();
    return true;
}

std::vector<std::string> Registry::SubKeys(RegRoot root, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EnsureLoadedLocked();
    std::string prefix = Canon(root, key) + "\\";
    std::map<std::string, std::string, NoCase> names;
    for (auto& [canon, k] : m_keys) {
        if (canon.rfind(prefix, 0) != 0) continue;
        // The spelling has the canonical path's length: case is all that differs.
        std::string rest = k.spelling.substr(prefix.size());
        std::string name = rest.substr(0, rest.find('\\'));
        names.emplace(name, name);
    }
    std::vector<std::string> out;
    for (auto& [n, spelt] : names) out.push_back(spelt);
    return out;
}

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
