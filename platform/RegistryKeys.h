// The controller's registry calls, on the store of Registry.h: a key is opened by its path under a
// root, its sub-keys and values are enumerated by index in the order they were created, and values
// are read and written with their kind and their bytes as the controller lays them out: text as
// 16-bit units ending in a NUL, a number as four little-endian bytes, binary and multi-string data
// byte for byte as written. Results are the controller's error numbers (0 for success).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Types.h"

namespace qiv_platform {

// Results of the registry calls besides those of Types.h.
enum : DWORD {
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
};

// Value kinds, as the controller numbers them.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

/// An open registry key. Copies refer to the same key.
class RegKey {
public:
    /// Opens an existing key: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when it does not exist.
    DWORD Open(RegRoot root, const std::u16string& path);
    /// Opens the key, creating it and its parents when missing: ERROR_SUCCESS.
    DWORD Create(RegRoot root, const std::u16string& path);
    /// Forgets the key (nothing is written).
    void Close() { m_open = false; }
    /// True between a successful Open or Create and Close.
    bool IsOpen() const { return m_open; }

    /// The name of sub-key index (in creation order). ERROR_NO_MORE_ITEMS past the last sub-key,
    /// ERROR_MORE_DATA when the name is longer than maxChars characters (name is then empty),
    /// ERROR_INVALID_HANDLE for a key that is not open or was deleted.
    DWORD EnumKey(DWORD index, std::u16string& name, DWORD maxChars) const;
    /// Value index (in the order the values were first set): its name, kind and data.
    /// ERROR_NO_MORE_ITEMS past the last value; ERROR_MORE_DATA when the name is longer than
    /// maxNameChars characters or the data longer than maxDataBytes bytes (nothing is returned then);
    /// ERROR_INVALID_HANDLE as above.
    DWORD EnumValue(DWORD index, std::u16string& name, DWORD maxNameChars, DWORD& type, std::vector<std::uint8_t>& data,
                    DWORD maxDataBytes) const;
    /// A value's kind and data. ERROR_FILE_NOT_FOUND when missing, ERROR_MORE_DATA when the data is
    /// longer than maxDataBytes bytes (type is set, data empty), ERROR_INVALID_HANDLE as above.
    DWORD QueryValue(const std::u16string& name, DWORD& type, std::vector<std::uint8_t>& data, DWORD maxDataBytes) const;
    /// Writes a value. REG_SZ data are 16-bit units up to the first NUL (an odd last byte is
    /// dropped); REG_DWORD takes exactly four bytes; REG_BINARY and REG_MULTI_SZ are kept byte for
    /// byte. ERROR_INVALID_PARAMETER for another kind or a number not of four bytes.
    DWORD SetValue(const std::u16string& name, DWORD type, const std::uint8_t* data, std::size_t bytes);
    /// Deletes a value: ERROR_SUCCESS or ERROR_FILE_NOT_FOUND.
    DWORD DeleteValue(const std::u16string& name);

    /// The key's path in the store ("ExtModems\0") and its root.
    const std::string& Path() const { return m_path; }
    RegRoot Root() const { return m_root; }

private:
    bool Usable() const;

    RegRoot m_root = RegRoot::LocalMachine;
    std::string m_path;
    bool m_open = false;
};

/// The bytes a value has through RegKey: text as 16-bit units with a NUL, a number as four bytes,
/// binary and multi-string data as stored.
std::vector<std::uint8_t> RegValueBytes(const RegValue& value);
/// The value a kind and its bytes make (as RegKey::SetValue stores them). False for a kind the store
/// does not keep or a number not of four bytes.
bool RegValueFromBytes(DWORD type, const std::uint8_t* data, std::size_t bytes, RegValue& value);
/// The fields of a multi-string's bytes: the runs of 16-bit units between NULs, empty ones included,
/// without the list's closing NUL (an odd last byte is ignored). "a\0\0b\0\0" is "a", "", "b".
std::vector<std::u16string> MultiStringTexts(const std::string& bytes);
/// The bytes of a multi-string holding texts: each text and a NUL, then one more NUL.
std::string MultiStringBytes(const std::vector<std::u16string>& texts);

}  // namespace qiv_platform
