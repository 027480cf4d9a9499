// Narrow and wide strings of the controller software.
//
// qiv_text::CQivStringT<char> holds receiver commands and replies (bytes, read as UTF-8 where they
// are converted); qiv_text::CQivStringT<unsigned short> holds user-visible texts, file names and
// host parameters in 16-bit UTF-16 units. Both are value types in the manner of the controller's
// string class: every index and count is an int, every index is clamped, and nothing throws or reads
// out of range. A terminating 0 unit always follows the text, so the implicit conversion to
// const T* is always a valid C string.
//
// Formatting follows printf with the controller's string convention:
//   narrow format: %s narrow string, %S wide string;   %c narrow char, %C wide char
//   wide format:   %s wide string,   %S narrow string; %c wide char,   %C narrow char
//   in both:       %hs / %hc narrow, %ls / %lc wide (%ws, %wc wide as well)
// String arguments are pointers (pass GetString() or a cast, never the object itself); a null pointer
// prints "(null)". For strings the precision is the largest number of units taken from the argument
// (in the argument's own width, never splitting a UTF-8 sequence or a surrogate pair), and the width
// is the smallest number of units written, padded with spaces ('-' pads on the right). Every other
// conversion is handed to the C library one at a time with its own flags, width, precision and
// length (hh h l ll j z t L, and the controller's I64, I32, I). Widths and precisions above 100000
// are clamped to 100000. An unknown conversion (or a '%' at the end) is copied to the output as
// written and takes no argument; positional arguments ("%1$d") are not supported and are copied too.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace qiv_text {

/// Character traits of the string units. The narrow string uses the standard traits; the 16-bit
/// units have traits of their own (the standard offers none for unsigned short).
template <typename T>
struct QivCharTraits;

/// The standard traits for the narrow string.
template <>
struct QivCharTraits<char> : std::char_traits<char> {};

/// The standard traits interface for 16-bit units (compared as unsigned values).
template <>
struct QivCharTraits<unsigned short> {
    using char_type = unsigned short;
    using int_type = unsigned int;
    using off_type = std::streamoff;
    using pos_type = std::u16streampos;
    using state_type = std::mbstate_t;

    static constexpr void assign(char_type& r, const char_type& a) noexcept { r = a; }
    static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
    static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
    static constexpr int compare(const char_type* a, const char_type* b, std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
        return 0;
    }
    static constexpr std::size_t length(const char_type* s) noexcept {
        std::size_t n = 0;
        while (s[n] != 0) ++n;
        return n;
    }
    static constexpr const char_type* find(const char_type* s, std::size_t n,
                                           const char_type& c) noexcept {
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] == c) return s + i;
        }
        return nullptr;
    }
    static char_type* move(char_type* d, const char_type* s, std::size_t n) noexcept {
        if (n != 0) std::memmove(d, s, n * sizeof(char_type));
        return d;
    }
    static char_type* copy(char_type* d, const char_type* s, std::size_t n) noexcept {
        if (n != 0) std::memcpy(d, s, n * sizeof(char_type));
        return d;
    }
    static char_type* assign(char_type* d, std::size_t n, char_type c) noexcept {
        for (std::size_t i = 0; i < n; ++i) d[i] = c;
        return d;
    }
    static constexpr char_type to_char_type(int_type c) noexcept { return char_type(c); }
    static constexpr int_type to_int_type(char_type c) noexcept { return int_type(c); }
    static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
    static constexpr int_type eof() noexcept { return 0xFFFFFFFFu; }
    static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

namespace detail {
template <typename T>
struct BufferOf {
    using type = std::basic_string<T, QivCharTraits<T>>;
};
template <>
struct BufferOf<char> {
    using type = std::string;
};
}  // namespace detail

/// The buffer type behind a string of units T (std::string for the narrow string).
template <typename T>
using QivBuffer = typename detail::BufferOf<T>::type;

/// The buffer of the wide string.
using WideBuffer = QivBuffer<unsigned short>;

/// Conversions between the two widths. Invalid UTF-8 (a stray byte, an overlong or truncated
/// sequence, an encoded surrogate, a value above U+10FFFF) and unpaired surrogates become U+FFFD.
WideBuffer Utf8ToUtf16(const char* text, std::size_t length);
std::string Utf16ToUtf8(const unsigned short* text, std::size_t length);

/// A string of units T (char or unsigned short); see the top of this file.
template <typename T>
class CQivStringT {
    static_assert(std::is_same_v<T, char> || std::is_same_v<T, unsigned short>,
                  "CQivStringT holds char or unsigned short units");

public:
    /// The unit of this width.
    using XCHAR = T;
    /// The unit of the other width.
    using YCHAR = std::conditional_t<std::is_same_v<T, char>, unsigned short, char>;
    /// The traits and the buffer behind the string.
    using traits_type = typename QivBuffer<T>::traits_type;
    using buffer_type = QivBuffer<T>;
    /// True for the wide string.
    static constexpr bool kWide = std::is_same_v<T, unsigned short>;

    /// The empty string, and a copy.
    CQivStringT() = default;
    CQivStringT(const CQivStringT&) = default;
    /// The moved-from string is left empty.
    CQivStringT(CQivStringT&& other) noexcept : m_str(std::move(other.m_str)) { other.m_str.clear(); }
    /// A C string of this width; null is the empty string.
    CQivStringT(const T* text);
    /// A C string of the other width, converted (narrow is UTF-8, wide is UTF-16).
    CQivStringT(const YCHAR* text);
    /// A UTF-16 literal (u"Warning"), converted to UTF-8 for the narrow string.
    CQivStringT(const char16_t* text);
    /// length units from text (zeros included); null or a negative length is the empty string.
    CQivStringT(const T* text, int length);
    /// count copies of ch (none for count <= 0).
    CQivStringT(T ch, int count = 1);
    /// A string of the other width, converted.
    CQivStringT(const CQivStringT<YCHAR>& other);

    /// Assignment from the same sources as the constructors; a moved-from string is left empty.
    CQivStringT& operator=(const CQivStringT&) = default;
    CQivStringT& operator=(CQivStringT&& other) noexcept {
        if (this != &other) {
            m_str = std::move(other.m_str);
            other.m_str.clear();
        }
        return *this;
    }
    CQivStringT& operator=(const T* text);
    CQivStringT& operator=(const YCHAR* text);
    CQivStringT& operator=(const char16_t* text);
    CQivStringT& operator=(T ch);
    CQivStringT& operator=(const CQivStringT<YCHAR>& other);

    /// Appends a string, a C string (null appends nothing) or one unit.
    CQivStringT& operator+=(const CQivStringT& text);
    CQivStringT& operator+=(const T* text);
    CQivStringT& operator+=(T ch);

    /// The text, always terminated by a 0 unit.
    operator const T*() const noexcept { return m_str.c_str(); }
    const T* GetString() const noexcept { return m_str.c_str(); }

    /// Unit at index; out of range records a consistency check and yields 0.
    template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    T operator[](I index) const {
        if constexpr (std::is_signed_v<I>) {
            if (index < 0 || static_cast<long long>(index) > 0x7FFFFFFFLL) return GetAt(-1);
        } else {
            if (static_cast<unsigned long long>(index) > 0x7FFFFFFFULL) return GetAt(-1);
        }
        return GetAt(static_cast<int>(index));
    }
    /// The same as operator[].
    T GetAt(int index) const;
    /// Replaces the unit at index; out of range records a consistency check and changes nothing.
    void SetAt(int index, T ch);

    /// Number of units (without the terminating 0).
    int GetLength() const noexcept { return static_cast<int>(m_str.size()); }
    /// True for the empty string.
    bool IsEmpty() const noexcept { return m_str.empty(); }
    /// Makes the string empty.
    void Empty() noexcept { m_str.clear(); }

    /// printf-style formatting (see the top of this file). Format replaces the text, AppendFormat
    /// appends to it.
    void Format(const T* format, ...);
    void AppendFormat(const T* format, ...);
    /// The same with a UTF-16 literal format (wide strings only).
    void Format(const char16_t* format, ...)
        requires kWide
    {
        va_list args;
        va_start(args, format);
        FormatV(reinterpret_cast<const T*>(format), args);
        va_end(args);
    }
    void AppendFormat(const char16_t* format, ...)
        requires kWide
    {
        va_list args;
        va_start(args, format);
        AppendFormatV(reinterpret_cast<const T*>(format), args);
        va_end(args);
    }
    /// Format and AppendFormat with the arguments as a va_list.
    void FormatV(const T* format, va_list args);
    void AppendFormatV(const T* format, va_list args);

    /// Index of the first ch (or sub) at or after start, -1 when absent or when start is beyond the
    /// end; a negative start counts as 0. An empty sub is found at start.
    int Find(T ch, int start = 0) const;
    int Find(const T* sub, int start = 0) const;
    int Find(const CQivStringT& sub, int start = 0) const;
    /// Index of the last ch, -1 when absent.
    int ReverseFind(T ch) const;

    /// Substrings; first and count are clamped into the string (negative values count as 0).
    CQivStringT Mid(int first) const;
    CQivStringT Mid(int first, int count) const;
    CQivStringT Left(int count) const;
    CQivStringT Right(int count) const;

    /// Removes up to count units from index (clamped); returns the new length.
    int Delete(int index, int count = 1);
    /// Inserts at index (clamped: negative is 0, beyond the end appends); returns the new length.
    int Insert(int index, T ch);
    int Insert(int index, const T* text);
    int Insert(int index, const CQivStringT& text);
    /// Removes every ch; returns how many were removed.
    int Remove(T ch);
    /// Replaces every occurrence, left to right and without overlap; returns how many. An empty old
    /// text replaces nothing.
    int Replace(T oldCh, T newCh);
    int Replace(const T* oldText, const T* newText);
    int Replace(const CQivStringT& oldText, const CQivStringT& newText);

    /// Trims white space (space, tab, CR, LF, vertical tab, form feed), or ch, or any unit of set.
    CQivStringT& Trim();
    CQivStringT& Trim(T ch);
    CQivStringT& Trim(const T* set);
    CQivStringT& TrimLeft();
    CQivStringT& TrimLeft(T ch);
    CQivStringT& TrimLeft(const T* set);
    CQivStringT& TrimRight();
    CQivStringT& TrimRight(T ch);
    CQivStringT& TrimRight(const T* set);

    /// ASCII case mapping; other units are left alone.
    CQivStringT& MakeUpper();
    CQivStringT& MakeLower();

    /// Compares unit by unit (unsigned): 0 when equal, < 0 when this sorts first, > 0 otherwise.
    int Compare(const T* text) const;
    int Compare(const CQivStringT& text) const;
    /// Same, with ASCII letters folded to lower case.
    int CompareNoCase(const T* text) const;
    int CompareNoCase(const CQivStringT& text) const;

    /// Writable memory of at least minLength + 1 units holding the current text (the rest zeroed).
    /// Call ReleaseBuffer before any other use of the string.
    T* GetBuffer(int minLength = 0);
    /// Ends a GetBuffer: the length becomes newLength, or the distance to the first 0 unit when
    /// newLength is negative. A length beyond the buffer is clamped and recorded as a consistency
    /// check.
    void ReleaseBuffer(int newLength = -1);

    /// Loads a text of the process string table (see RegisterStringTable); false and the empty
    /// string for an unknown id.
    bool LoadStringW(unsigned id);

    /// The text as UTF-8 (the narrow string's bytes unchanged) and as UTF-16.
    std::string ToUtf8() const;
    std::u16string ToUtf16() const;
    /// A string from UTF-8 and from UTF-16 text (invalid sequences become U+FFFD in the wide string).
    static CQivStringT FromUtf8(std::string_view text);
    static CQivStringT FromUtf16(std::u16string_view text);

    /// The units as a standard string.
    const buffer_type& Buffer() const noexcept { return m_str; }

    /// Equality and order unit by unit, as Compare.
    friend bool operator==(const CQivStringT& a, const CQivStringT& b) noexcept {
        return a.m_str == b.m_str;
    }
    friend bool operator==(const CQivStringT& a, const T* b) { return a.Compare(b) == 0; }
    friend bool operator<(const CQivStringT& a, const CQivStringT& b) noexcept {
        return a.m_str < b.m_str;
    }
    friend bool operator<(const CQivStringT& a, const T* b) { return a.Compare(b) < 0; }
    friend bool operator<(const T* a, const CQivStringT& b) { return b.Compare(a) > 0; }

    /// Concatenation of strings, C strings and units.
    friend CQivStringT operator+(const CQivStringT& a, const CQivStringT& b) {
        CQivStringT r(a);
        r += b;
        return r;
    }
    friend CQivStringT operator+(const CQivStringT& a, const T* b) {
        CQivStringT r(a);
        r += b;
        return r;
    }
    friend CQivStringT operator+(const T* a, const CQivStringT& b) {
        CQivStringT r(a);
        r += b;
        return r;
    }
    friend CQivStringT operator+(const CQivStringT& a, T b) {
        CQivStringT r(a);
        r += b;
        return r;
    }
    friend CQivStringT operator+(T a, const CQivStringT& b) {
        CQivStringT r(a);
        r += b;
        return r;
    }

private:
    CQivStringT& TrimLeftIf(bool (*pred)(T, const T*, std::size_t), const T* set, std::size_t n);
    CQivStringT& TrimRightIf(bool (*pred)(T, const T*, std::size_t), const T* set, std::size_t n);

    buffer_type m_str;
};

/// The narrow string (bytes, UTF-8) and the wide string (UTF-16 units).
using CQivStringA = CQivStringT<char>;
using CQivStringW = CQivStringT<unsigned short>;

extern template class CQivStringT<char>;
extern template class CQivStringT<unsigned short>;

/// The wide text as UTF-8.
std::string ToUtf8(const CQivStringW& text);

/// One entry of a string table: id and UTF-8 text.
struct StringTableEntry {
    unsigned id;
    const char* text;
};

/// Adds entries to the process-wide string table used by LoadStringW; an id registered again takes
/// the later text. The texts are copied. Entries with a null text are skipped.
void RegisterStringTable(const StringTableEntry* entries, std::size_t count);
/// Looks up an id; false when unknown.
bool LookupString(unsigned id, std::string& utf8);

}  // namespace qiv_text
