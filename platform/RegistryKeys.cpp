// The registry calls on the store: paths and names become the store's UTF-8, values their bytes.
#include "platform/RegistryKeys.h"

#include "platform/Text.h"

namespace qiv_platform {

namespace {

// Carries out the controller's registry calls against the process-wide store, turning UTF-16 names
// into UTF-8 keys and typed values into raw bytes and back. An open key holds no pointer into the
// store, just a root and a path, so each call that reads or changes it first checks that the key
// still exists. Writes decode the caller's bytes with RegValueFromBytes, and reads encode the
// stored value with RegValueBytes. Each store operation locks on its own, so another thread may
// change the key between two steps of one call.
std::string Narrow(const std::u16string& text) { return ToUtf8(text); }

std::u16string Wide(const std::string& text) { return FromUtf8(text); }

// Writes each unit low byte first, so U+20AC becomes AC 20. No NUL is added; callers append their
// own two zero bytes.
void PutUnits(std::vector<std::uint8_t>& out, const std::u16string& text) {
    for (char16_t u : text) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

}  // namespace

std::vector<std::uint8_t> RegValueBytes(const RegValue& value) {
    std::vector<std::uint8_t> out;
    switch (value.type) {
        case RegType::Text:
            PutUnits(out, Wide(value.text));
            out.push_back(0);
            out.push_back(0);
            break;
        case RegType::Number:
            // Shifting by 0, 8, 16 and 24 bits makes 0x12345678 come out as 78 56 34 12 whatever
            // the host's byte order.
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value.number >> (8 * i)));
            break;
        case RegType::Binary:
        case RegType::MultiText:
            out.assign(value.bytes.begin(), value.bytes.end());
            break;
    }
    return out;
}

// The result is reset before the kind is looked at, so a false return leaves a default, empty text
// value rather than the caller's old contents.
bool RegValueFromBytes(DWORD type, const std::uint8_t* data, std::size_t bytes, RegValue& value) {
    value = RegValue{};
    switch (type) {
        case REG_SZ: {
            std::u16string text;
            // The bound i + 1 < bytes keeps data[i + 1] in range when the length is odd. The bytes
            // 41 00 42 00 00 00 43 00 give "AB", since the first NUL ends the text.
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
                if (u == 0) break;
                text += u;
            }
            value.type = RegType::Text;
            value.text = Narrow(text);
            return true;
        }
        case REG_DWORD:
            if (bytes != 4) return false;
            value.type = RegType::Number;
            // Each byte is widened to an unsigned 32-bit value first, because a promoted int
            // shifted left by 24 could reach the sign bit.
            value.number = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                           (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
            return true;
        case REG_BINARY:
        case REG_MULTI_SZ:
            value.type = type == REG_BINARY ? RegType::Binary : RegType::MultiText;
            value.bytes.assign(reinterpret_cast<const char*>(data), bytes);
            return true;
        default:
            return false;
    }
}

std::vector<std::u16string> MultiStringTexts(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (!units.empty() && units.back() == 0) units.pop_back();  // the list's closing NUL
    std::vector<std::u16string> fields;
    std::size_t start = 0;
    // The loop runs one step past the last unit so that a final text without a NUL still becomes a
    // field. Units a 0 0 b 0 split into "a", "", "b" and an empty tail, which is dropped below.
    for (std::size_t i = 0; i <= units.size(); ++i) {
        if (i < units.size() && units[i] != 0) continue;
        fields.push_back(units.substr(start, i - start));
        start = i + 1;
    }
    if (!fields.empty() && fields.back().empty()) fields.pop_back();  // the last text's own NUL
    return fields;
}

// An empty list gives just the two closing zero bytes, which MultiStringTexts reads back as no
// fields.
std::string MultiStringBytes(const std::vector<std::u16string>& texts) {
    std::vector<std::uint8_t> out;
    for (const auto& t : texts) {
        PutUnits(out, t);
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return std::string(out.begin(), out.end());
}

DWORD RegKey::Open(RegRoot root, const std::u16string& path) {
    // Clearing the flag first means a failed Open leaves the object closed even if it held another
    // key before.
    m_open = false;
    if (!Registry::Instance().KeyExists(root, Narrow(path))) return ERROR_FILE_NOT_FOUND;
    m_root = root;
    m_path = Narrow(path);
    m_open = true;
    return ERROR_SUCCESS;
}

DWORD RegKey::Create(RegRoot root, const std::u16string& path) {
    Registry::Instance().CreateKey(root, Narrow(path));
    m_root = root;
    m_path = Narrow(path);
    m_open = true;
    return ERROR_SUCCESS;
}

// A key deleted through another RegKey or the store itself makes this one unusable. Without the
// check, SetValue would silently create the deleted key again.
bool RegKey::Usable() const { return m_open && Registry::Instance().KeyExists(m_root, m_path); }

DWORD RegKey::EnumKey(DWORD index, std::u16string& name, DWORD maxChars) const {
    name.clear();
    if (!Usable()) return ERROR_INVALID_HANDLE;
    // The list is taken afresh on every call, so deleting a sub-key during an enumeration moves
    // the later ones down by one index.
    const auto names = Registry::Instance().SubKeysInOrder(m_root, m_path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    std::u16string wide = Wide(names[index]);
    if (wide.size() > maxChars) return ERROR_MORE_DATA;
    name = std::move(wide);
    return ERROR_SUCCESS;
}

DWORD RegKey::EnumValue(DWORD index, std::u16string& name, DWORD maxNameChars, DWORD& type,
                        std::vector<std::uint8_t>& data, DWORD maxDataBytes) const {
    name.clear();
    data.clear();
    type = REG_NONE;
    if (!Usable()) return ERROR_INVALID_HANDLE;
    Registry& reg = Registry::Instance();
    const auto names = reg.ValueNamesInOrder(m_root, m_path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    auto value = reg.GetValue(m_root, m_path, names[index]);
    if (!value) return ERROR_NO_MORE_ITEMS;  // deleted meanwhile
    std::u16string wide = Wide(names[index]);
    std::vector<std::uint8_t> bytes = RegValueBytes(*value);
    // The name is measured without a NUL, but text data includes its own: a value "AB" needs
    // maxDataBytes of at least 6. The outputs are filled after this test, so type stays REG_NONE
    // on failure.
    if (wide.size() > maxNameChars || bytes.size() > maxDataBytes) return ERROR_MORE_DATA;
    name = std::move(wide);
    type = static_cast<DWORD>(value->type);
    data = std::move(bytes);
    return ERROR_SUCCESS;
}

DWORD RegKey::QueryValue(const std::u16string& name, DWORD& type, std::vector<std::uint8_t>& data,
                         DWORD maxDataBytes) const {
    data.clear();
    type = REG_NONE;
    if (!Usable()) return ERROR_INVALID_HANDLE;
    auto value = Registry::Instance().GetValue(m_root, m_path, Narrow(name));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the size test so that a caller whose limit is too small still learns the kind.
    // The cast works because RegType and the REG_ constants share their numbers.
    type = static_cast<DWORD>(value->type);
    std::vector<std::uint8_t> bytes = RegValueBytes(*value);
    if (bytes.size() > maxDataBytes) return ERROR_MORE_DATA;
    data = std::move(bytes);
    return ERROR_SUCCESS;
}

DWORD RegKey::SetValue(const std::u16string& name, DWORD type, const std::uint8_t* data, std::size_t bytes) {
    if (!Usable()) return ERROR_INVALID_HANDLE;
    RegValue value;
    // The null test has to come first, as the decoder reads through data without checking it.
    if ((bytes > 0 && !data) || !RegValueFromBytes(type, data, bytes, value)) return ERROR_INVALID_PARAMETER;
    Registry::Instance().SetValue(m_root, m_path, Narrow(name), value);
    return ERROR_SUCCESS;
}

DWORD RegKey::DeleteValue(const std::u16string& name) {
    if (!Usable()) return ERROR_INVALID_HANDLE;
    return Registry::Instance().DeleteValue(m_root, m_path, Narrow(name)) ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_FILE_NOT_FOUND};
}

}  // namespace qiv_platform
