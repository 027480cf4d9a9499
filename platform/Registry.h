// The controller's registry: keys of named values (text, number, binary, multi-string) under two
// roots, kept in one small file (under the user's configuration folder by default; tests point it
// at a temp file). As on the controller, key paths and value names are case-insensitive but keep
// the spelling they were created with, "/" and "\\" both separate key names, and creating a key
// creates its parents. Keys and values also remember the order they were created in, which the
// controller's enumeration follows (RegistryKeys.h).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qiv_platform {

/// The two roots the library uses (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER).
enum class RegRoot { LocalMachine, CurrentUser };

/// The kinds of value, numbered as the controller's registry numbers them.
enum class RegType : std::uint32_t { Text = 1, Binary = 3, Number = 4, MultiText = 7 };

/// A value as the store keeps it: text in UTF-8, a number, or the bytes of a binary or multi-string
/// value exactly as they were written (a multi-string's 16-bit units, little-endian, with its NULs).
struct RegValue {
    RegType type = RegType::Text;
    std::string text;
    std::uint32_t number = 0;
    std::string bytes;
    bool operator==(const RegValue&) const = default;
};

/// The store; every operation is thread-safe.
class Registry {
public:
    /// The process-wide store.
    static Registry& Instance();

    /// Uses this file from now on (loaded at once if it exists; written after every change).
    void SetBackingFile(const std::string& path);
    /// The file in use ("" before SetBackingFile or the first use).
    const std::string& BackingFile() const { return m_path; }
    /// Forgets every key and detaches from the file (tests).
    void Reset();
    /// Replaces every key with what text, in the file's form, holds, and detaches from the file
    /// (tests and fuzzing: the file's reader without the file).
    void LoadFromText(const std::string& text);
    /// The text the file would hold now.
    std::string FileText();

    /// True when the key exists.
    bool KeyExists(RegRoot root, const std::string& key);
    /// Creates the key and its missing parents.
    void CreateKey(RegRoot root, const std::string& key);
    /// Deletes the key with its values and sub-keys; false when it did not exist.
    bool DeleteKey(RegRoot root, const std::string& key);
    /// A value of the key: nothing when the key or value is missing or holds the other type.
    std::optional<std::string> GetString(RegRoot root, const std::string& key, const std::string& name);
    std::optional<std::uint32_t> GetDword(RegRoot root, const std::string& key, const std::string& name);
    /// Sets a text or number value; creates the key when missing.
    void SetString(RegRoot root, const std::string& key, const std::string& name, const std::string& value);
    void SetDword(RegRoot root, const std::string& key, const std::string& name, std::uint32_t value);
    /// Deletes a value; false when it did not exist.
    bool DeleteValue(RegRoot root, const std::string& key, const std::string& name);
    /// Names of the direct sub-keys of key as they were spelt, sorted without regard to case.
    std::vector<std::string> SubKeys(RegRoot root, const std::string& key);
    /// Names of the key's values as they were spelt, sorted without regard to case.
    std::vector<std::string> ValueNames(RegRoot root, const std::string& key);

    /// A value of any kind; nothing when the key or value is missing.
    std::optional<RegValue> GetValue(RegRoot root, const std::string& key, const std::string& name);
    /// Sets a value of any kind; creates the key when missing.
    void SetValue(RegRoot root, const std::string& key, const std::string& name, const RegValue& value);
    /// The bytes of a binary value: nothing when missing or of another kind.
    std::optional<std::string> GetBinary(RegRoot root, const std::string& key, const std::string& name);
    /// Sets a binary value; creates the key when missing.
    void SetBinary(RegRoot root, const std::string& key, const std::string& name, const std::string& bytes);
    /// The direct sub-keys of key as spelt, in the order they were created (a reloaded file keeps it).
    std::vector<std::string> SubKeysInOrder(RegRoot root, const std::string& key);
    /// The key's value names as spelt, in the order the values were first set.
    std::vector<std::string> ValueNamesInOrder(RegRoot root, const std::string& key);

    /// The default file: $PERIPHERY_REGISTRY, else $XDG_CONFIG_HOME/periphery/registry, else
    /// ~/.config/periphery/registry.
    static std::string DefaultPath();

private:
    struct Value {
        RegValue value;
        std::uint64_t order = 0;  // when the value was first set
    };
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Key {
        std::string spelling;  // the path as first created ("HKLM\\Software\\QIV")
        std::map<std::string, Value, NoCase> values;
        std::uint64_t order = 0;  // when the key was created
    };
    /// The root and path with "\\" separators, no separator at either end; lower case when canonical.
    static std::string Path(RegRoot root, const std::string& key, bool canonical);
    static std::string Canon(RegRoot root, const std::string& key) { return Path(root, key, true); }
    /// The key and its parents, created as needed.
    Key& EnsureKeyLocked(const std::string& spelling);
    void LoadLocked();
    void ParseLocked(std::istream& in);
    void SaveLocked();
    void WriteLocked(std::ostream& out) const;
    void EnsureLoadedLocked();
    void SetValueLocked(RegRoot root, const std::string& key, const std::string& name, const RegValue& value);
    const RegValue* FindLocked(RegRoot root, const std::string& key, const std::string& name);

    std::mutex m_mutex;
    std::string m_path;
    bool m_loaded = false;
    std::map<std::string, Key> m_keys;  // canonical key path -> values
    std::uint64_t m_nextOrder = 1;
};

}  // namespace qiv_platform
