/*
 * Converts between UTF-8 and UTF-16 and supplies the bodies of a string class template for 8-bit
 * and 16-bit units. Text of the other width passes through one of two converter functions before
 * it reaches the string's own buffer, while text of the same width is copied unit for unit. The
 * editing and search methods clamp int indexes first and then work on that buffer, and sources
 * that may point into the string are copied before it changes. Texts looked up by id come from one
 * process-wide map guarded by a mutex, stored as UTF-8 and converted on loading.
 */
#include "qivutils/QivString.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "qivutils/Logging.h"
#include "qivutils/detail/TextFormat.h"

namespace qiv_text {

// ---- conversions ---------------------------------------------------------------------------------

WideBuffer Utf8ToUtf16(const char* text, std::size_t length) {
    // Decodes one sequence per pass of the outer loop. The lead byte fixes the number of
    // continuation bytes and the range of the second byte; the inner loop then collects six bits
    // per byte. Bad input never stops the conversion, it only adds U+FFFD.
    WideBuffer out;
    if (text == nullptr) return out;
    // Enough for the whole result: one to three bytes give at most one unit, and four bytes give
    // two.
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t need;
        unsigned cp;
        // Only the second byte has a narrowed range. Checking it there rejects overlongs,
        // surrogates and values above U+10FFFF before they are assembled, so cp needs no range
        // check afterwards.
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0Fu;
            if (b == 0xE0) lo = 0xA0;   // no overlongs
            if (b == 0xED) hi = 0x9F;   // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07u;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
        } else {
            // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only start
            // overlongs, and by F5 to FF.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            // The text ends inside a sequence. j then counts the lead byte and the continuation
            // bytes accepted so far.
            if (i + j >= length) {
                ok = false;
                break;
            }
            const unsigned char c = s[i + j];
            const unsigned l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!ok) {  // the valid prefix is one replacement character
            out.push_back(0xFFFD);
            // Skips only the accepted bytes, so the offending byte is examined again as a possible
            // start. E2 82 41 fails at j = 2 and gives U+FFFD followed by 'A'; skipping all three
            // bytes would lose the 'A'.
            i += j;
            continue;
        }
        i += need + 1;
        // Values above 0xFFFF need a surrogate pair. F0 9F 98 80 decodes to 0x1F600; less 0x10000
        // that is 0xF600, whose upper ten bits (0x3D) give D83D and lower ten (0x200) give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
    }
    return out;
}

// Joins surrogate pairs into one code point, then writes one to four bytes by its size. Zeros
// inside the text are converted like other units, because length alone ends the loop.
std::string Utf16ToUtf8(const unsigned short* text, std::size_t length) {
    std::string out;
    if (text == nullptr) return out;
    // A lower bound only: a unit can take up to three bytes, so the string may still grow.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned cp = text[i];
        // The test i + 1 < length comes before the reads of text[i + 1], so a high surrogate in
        // last place is never paired with memory beyond the text. D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate is replaced by itself; the unit after it is handled by the next
            // pass.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {

// Treating null as length 0 lets the callers pass null on to the converters, which return an empty
// buffer for it.
template <typename T>
std::size_t CLength(const T* s) {
    return s == nullptr ? 0 : QivCharTraits<T>::length(s);
}

// A separate function because QivCharTraits has no specialization for char16_t.
std::size_t CLength16(const char16_t* s) {
    std::size_t n = 0;
    if (s != nullptr) {
        while (s[n] != 0) ++n;
    }
    return n;
}

// Converts text of width Y into a buffer of width T.
template <typename T, typename Y>
QivBuffer<T> Convert(const Y* text, std::size_t n) {
    // The branches must be if constexpr: they return different buffer types, and only the one that
    // fits T and Y may be compiled. The same-width branch copies without checking, so invalid
    // UTF-8 stays as it is in a narrow string.
    if constexpr (std::is_same_v<T, Y>) {
        return QivBuffer<T>(text, n);
    } else if constexpr (std::is_same_v<T, char>) {
        return Utf16ToUtf8(text, n);
    } else {
        return Utf8ToUtf16(text, n);
    }
}

template <typename T>
QivBuffer<T> FromChar16(const char16_t* text, std::size_t n) {
    static_assert(sizeof(char16_t) == sizeof(unsigned short));
    WideBuffer w;
    w.resize(n);
    // char16_t and unsigned short are distinct types even at equal size, so the units are copied
    // one by one instead of reading the text through a cast pointer.
    for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned short>(text[i]);
    if constexpr (std::is_same_v<T, unsigned short>) {
        return w;
    } else {
        return Utf16ToUtf8(w.data(), w.size());
    }
}

template <typename T>
bool IsSpace(T c) {
    return c == T(' ') || c == T('\t') || c == T('\r') || c == T('\n') || c == T('\v') || c == T('\f');
}

// Touches only 'A' to 'Z', whatever the locale. Bytes of multi-byte UTF-8 sequences are all 0x80
// or above and fall outside the range whether char is signed or not.
template <typename T>
T ToLowerAscii(T c) {
    return (c >= T('A') && c <= T('Z')) ? static_cast<T>(c + ('a' - 'A')) : c;
}

template <typename T>
T ToUpperAscii(T c) {
    return (c >= T('a') && c <= T('z')) ? static_cast<T>(c - ('a' - 'A')) : c;
}

// The standard compare() promises only the sign of its result; this reduces it to -1, 0 or 1, as
// the hand-written comparisons return.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The mutex guards texts; both functions that use the map hold it for their whole access.
struct StringTable {
    std::mutex mutex;
    std::map<unsigned, std::string> texts;
};

// The local static is built on the first call, so tables can be registered during static
// initialization of other source files, and the language makes that first call thread-safe.
StringTable& Table() {
    static StringTable table;
    return table;
}

}  // namespace

// ---- construction and assignment -----------------------------------------------------------------

template <typename T>
CQivStringT<T>::CQivStringT(const T* text) {
    if (text != nullptr) m_str.assign(text, CLength(text));
}

template <typename T>
CQivStringT<T>::CQivStringT(const YCHAR* text) : m_str(Convert<T>(text, CLength(text))) {}

template <typename T>
CQivStringT<T>::CQivStringT(const char16_t* text) : m_str(FromChar16<T>(text, CLength16(text))) {}

template <typename T>
CQivStringT<T>::CQivStringT(const T* text, int length) {
    if (text != nullptr && length > 0) m_str.assign(text, static_cast<std::size_t>(length));
}

template <typename T>
CQivStringT<T>::CQivStringT(T ch, int count) {
    if (count > 0) m_str.assign(static_cast<std::size_t>(count), ch);
}

// Passes the stored length instead of searching for a terminator, so zeros inside the other string
// survive the conversion.
template <typename T>
CQivStringT<T>::CQivStringT(const CQivStringT<YCHAR>& other)
    : m_str(Convert<T>(other.GetString(), static_cast<std::size_t>(other.GetLength()))) {}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator=(const T* text) {
    if (text == nullptr) {
        m_str.clear();
    } else {
        m_str.assign(text, CLength(text));  // assign() copes with text inside the string itself
    }
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator=(const YCHAR* text) {
    // The converted buffer is complete before the old text is replaced. Null converts to an empty
    // buffer and so clears the string.
    m_str = Convert<T>(text, CLength(text));
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator=(const char16_t* text) {
    m_str = FromChar16<T>(text, CLength16(text));
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator=(T ch) {
    m_str.assign(1, ch);
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator=(const CQivStringT<YCHAR>& other) {
    m_str = Convert<T>(other.GetString(), static_cast<std::size_t>(other.GetLength()));
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator+=(const CQivStringT& text) {
    m_str.append(text.m_str);
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator+=(const T* text) {
    if (text != nullptr) m_str.append(text, CLength(text));
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::operator+=(T ch) {
    m_str.push_back(ch);
    return *this;
}

// ---- element access ------------------------------------------------------------------------------

template <typename T>
T CQivStringT<T>::GetAt(int index) const {
    // The position of the terminator counts as out of range too: index 3 of "abc" is logged,
    // although it yields the same 0. operator[] sends values that don't fit an int here as -1, so
    // they are logged as well.
    if (index < 0 || index >= GetLength()) {
        qiv_err_log(__FILE__, __LINE__, "CQivStringT::GetAt: index out of range");
        return T(0);
    }
    return m_str[static_cast<std::size_t>(index)];
}

template <typename T>
void CQivStringT<T>::SetAt(int index, T ch) {
    if (index < 0 || index >= GetLength()) {
        qiv_err_log(__FILE__, __LINE__, "CQivStringT::SetAt: index out of range");
        return;
    }
    m_str[static_cast<std::size_t>(index)] = ch;
}

// ---- formatting ----------------------------------------------------------------------------------

template <typename T>
void CQivStringT<T>::FormatV(const T* format, va_list args) {
    // Formatting into a separate buffer keeps the old text alive until the end, so s.Format("%s!",
    // s.GetString()) reads intact input. The swap then replaces the text.
    buffer_type out;
    detail::AppendFormatV(out, format, args);
    m_str.swap(out);
}

template <typename T>
void CQivStringT<T>::AppendFormatV(const T* format, va_list args) {
    buffer_type out;  // an argument may point into this string
    // The detail:: prefix is needed: unqualified, the name would find this member function
    // instead. As the list is passed on, the caller must not read further arguments from args
    // afterwards.
    detail::AppendFormatV(out, format, args);
    m_str.append(out);
}

template <typename T>
void CQivStringT<T>::Format(const T* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <typename T>
void CQivStringT<T>::AppendFormat(const T* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

// ---- searching and substrings --------------------------------------------------------------------

template <typename T>
int CQivStringT<T>::Find(T ch, int start) const {
    if (start < 0) start = 0;
    // A unit can't be found at the end position, hence >= here, while the substring searches use >
    // so that an empty text is still found there: in "abc", Find("", 3) gives 3 but Find('c', 3)
    // gives -1.
    if (start >= GetLength()) return -1;
    const std::size_t pos = m_str.find(ch, static_cast<std::size_t>(start));
    return pos == buffer_type::npos ? -1 : static_cast<int>(pos);
}

template <typename T>
int CQivStringT<T>::Find(const T* sub, int start) const {
    if (start < 0) start = 0;
    if (start > GetLength()) return -1;
    // Null acts like an empty text, which matches where the search starts.
    if (sub == nullptr) return start;
    const std::size_t pos = m_str.find(sub, static_cast<std::size_t>(start), CLength(sub));
    return pos == buffer_type::npos ? -1 : static_cast<int>(pos);
}

template <typename T>
int CQivStringT<T>::Find(const CQivStringT& sub, int start) const {
    if (start < 0) start = 0;
    if (start > GetLength()) return -1;
    const std::size_t pos = m_str.find(sub.m_str, static_cast<std::size_t>(start));
    return pos == buffer_type::npos ? -1 : static_cast<int>(pos);
}

template <typename T>
int CQivStringT<T>::ReverseFind(T ch) const {
    const std::size_t pos = m_str.rfind(ch);
    return pos == buffer_type::npos ? -1 : static_cast<int>(pos);
}

template <typename T>
CQivStringT<T> CQivStringT<T>::Mid(int first) const {
    // The full length is always at least what remains after first; the other overload cuts it
    // down.
    return Mid(first, GetLength());
}

template <typename T>
CQivStringT<T> CQivStringT<T>::Mid(int first, int count) const {
    const int len = GetLength();
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    // Must come before the count is limited, since len - first would be zero or negative for a
    // start at or past the end.
    if (first >= len) return CQivStringT();
    // Compares with the remainder instead of adding first and count, which could overflow: with
    // length 5, first 3 and count INT_MAX, the count becomes 2.
    if (count > len - first) count = len - first;
    return CQivStringT(m_str.data() + first, count);
}

template <typename T>
CQivStringT<T> CQivStringT<T>::Left(int count) const {
    return Mid(0, count);
}

template <typename T>
CQivStringT<T> CQivStringT<T>::Right(int count) const {
    const int len = GetLength();
    if (count < 0) count = 0;
    if (count > len) count = len;
    // The clamped count keeps the start within the text: length 5 and count 2 start at 3, and a
    // count of 9 becomes 5 and starts at 0.
    return CQivStringT(m_str.data() + (len - count), count);
}

// ---- editing -------------------------------------------------------------------------------------

template <typename T>
int CQivStringT<T>::Delete(int index, int count) {
    const int len = GetLength();
    if (index < 0) index = 0;
    if (count > 0 && index < len) {
        // Uses the remainder for the same reason as Mid: index + count could overflow for a large
        // count.
        if (count > len - index) count = len - index;
        m_str.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    }
    return GetLength();
}

template <typename T>
int CQivStringT<T>::Insert(int index, T ch) {
    index = std::clamp(index, 0, GetLength());
    m_str.insert(m_str.begin() + index, ch);
    return GetLength();
}

template <typename T>
int CQivStringT<T>::Insert(int index, const T* text) {
    if (text == nullptr) return GetLength();
    return Insert(index, CQivStringT(text));  // a copy: text may point into this string
}

template <typename T>
int CQivStringT<T>::Insert(int index, const CQivStringT& text) {
    index = std::clamp(index, 0, GetLength());
    if (&text == this) {
        const buffer_type copy(text.m_str);
        m_str.insert(static_cast<std::size_t>(index), copy);
    } else {
        m_str.insert(static_cast<std::size_t>(index), text.m_str);
    }
    return GetLength();
}

template <typename T>
int CQivStringT<T>::Remove(T ch) {
    // std::remove moves the kept units to the front and leaves leftovers from it to the end. Their
    // number has to be taken before erase, which invalidates it.
    const auto it = std::remove(m_str.begin(), m_str.end(), ch);
    const int removed = static_cast<int>(m_str.end() - it);
    m_str.erase(it, m_str.end());
    return removed;
}

template <typename T>
int CQivStringT<T>::Replace(T oldCh, T newCh) {
    int n = 0;
    for (auto& c : m_str) {
        // Units are counted even when oldCh and newCh are equal. A newCh of 0 keeps the length but
        // makes the text end early for readers of the C string.
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    }
    return n;
}

template <typename T>
int CQivStringT<T>::Replace(const T* oldText, const T* newText) {
    // Null pointers become empty strings here, so a null old text replaces nothing and a null new
    // text deletes each match.
    return Replace(CQivStringT(oldText), CQivStringT(newText));
}

template <typename T>
int CQivStringT<T>::Replace(const CQivStringT& oldText, const CQivStringT& newText) {
    // An empty pattern would match at pos without ever advancing it, and the loop below would not
    // end.
    if (oldText.IsEmpty()) return 0;
    const buffer_type from(oldText.m_str), to(newText.m_str);  // either may be this string
    buffer_type out;
    int n = 0;
    std::size_t pos = 0;
    for (;;) {
        // Searches the unchanged text while the result grows in out, so inserted text is never
        // searched again and replacing "a" by "aa" ends. For "aaa" with "aa" to "b", the hit at 0
        // moves pos to 2, no further hit follows, and the tail gives "ba" with n = 1.
        const std::size_t hit = m_str.find(from, pos);
        if (hit == buffer_type::npos) break;
        out.append(m_str, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
        ++n;
    }
    if (n == 0) return 0;
    out.append(m_str, pos, buffer_type::npos);
    m_str.swap(out);
    return n;
}

namespace {
// The two unnamed parameters are there so that this has the same signature as SetPred and both fit
// the trim helpers.
template <typename T>
bool SpacePred(T c, const T*, std::size_t) {
    return IsSpace(c);
}
// The set has an explicit length, so an empty set matches nothing, and a set made of a single 0
// unit can be trimmed as well.
template <typename T>
bool SetPred(T c, const T* set, std::size_t n) {
    return QivCharTraits<T>::find(set, n, c) != nullptr;
}
}  // namespace

template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimLeftIf(bool (*pred)(T, const T*, std::size_t), const T* set,
                                           std::size_t n) {
    // Counts the leading matches and erases them in one step, so the remaining units move only
    // once.
    std::size_t i = 0;
    while (i < m_str.size() && pred(m_str[i], set, n)) ++i;
    m_str.erase(0, i);
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimRightIf(bool (*pred)(T, const T*, std::size_t), const T* set,
                                            std::size_t n) {
    // e is the number of units to keep. Testing e > 0 first protects the read at e - 1 when every
    // unit matches; the string then becomes empty.
    std::size_t e = m_str.size();
    while (e > 0 && pred(m_str[e - 1], set, n)) --e;
    m_str.erase(e);
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::Trim() {
    // Trimming the right end first leaves fewer units for the left trim to move.
    TrimRight();
    return TrimLeft();
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::Trim(T ch) {
    TrimRight(ch);
    return TrimLeft(ch);
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::Trim(const T* set) {
    // Copied before the first trim, because TrimRight may cut off the very text that set points
    // to, and TrimLeft would then see a different set.
    const buffer_type copy(set == nullptr ? buffer_type() : buffer_type(set));  // set may be inside
    TrimRight(copy.c_str());
    return TrimLeft(copy.c_str());
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimLeft() {
    return TrimLeftIf(&SpacePred<T>, nullptr, 0);
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimLeft(T ch) {
    // The address of the parameter serves as a set of one unit; it stays valid because the helper
    // finishes before this method returns.
    return TrimLeftIf(&SetPred<T>, &ch, 1);
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimLeft(const T* set) {
    const buffer_type copy(set == nullptr ? buffer_type() : buffer_type(set));
    return TrimLeftIf(&SetPred<T>, copy.data(), copy.size());
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimRight() {
    return TrimRightIf(&SpacePred<T>, nullptr, 0);
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimRight(T ch) {
    return TrimRightIf(&SetPred<T>, &ch, 1);
}
template <typename T>
CQivStringT<T>& CQivStringT<T>::TrimRight(const T* set) {
    const buffer_type copy(set == nullptr ? buffer_type() : buffer_type(set));
    return TrimRightIf(&SetPred<T>, copy.data(), copy.size());
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::MakeUpper() {
    for (auto& c : m_str) c = ToUpperAscii(c);
    return *this;
}

template <typename T>
CQivStringT<T>& CQivStringT<T>::MakeLower() {
    for (auto& c : m_str) c = ToLowerAscii(c);
    return *this;
}

// ---- comparison ----------------------------------------------------------------------------------

template <typename T>
int CQivStringT<T>::Compare(const T* text) const {
    // text ends at its first 0, but this string counts all its units, so a string holding 'a', 0,
    // 'b' compares greater than "a". Null compares as the empty string and is never read, as m is
    // then 0.
    const std::size_t n = CLength(text);
    const std::size_t m = std::min(n, m_str.size());
    // Units compare as unsigned values in both widths.
    for (std::size_t i = 0; i < m; ++i) {
        using U = std::make_unsigned_t<T>;
        // Plain char may be signed, which would put byte 0xC3 before 'a'. The cast makes the order
        // agree with the other overload, whose traits compare unsigned.
        const U a = static_cast<U>(m_str[i]), b = static_cast<U>(text[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return m_str.size() < n ? -1 : (m_str.size() > n ? 1 : 0);
}

template <typename T>
int CQivStringT<T>::Compare(const CQivStringT& text) const {
    return Sign(m_str.compare(text.m_str));
}

template <typename T>
int CQivStringT<T>::CompareNoCase(const T* text) const {
    return CompareNoCase(CQivStringT(text));
}

template <typename T>
int CQivStringT<T>::CompareNoCase(const CQivStringT& text) const {
    using U = std::make_unsigned_t<T>;
    const std::size_t m = std::min(m_str.size(), text.m_str.size());
    for (std::size_t i = 0; i < m; ++i) {
        // Folding to lower case decides where the characters between 'Z' and 'a' sort: '_' (0x5F)
        // comes before "A" here, as 'A' becomes 0x61, but after it in Compare.
        const U a = static_cast<U>(ToLowerAscii(m_str[i])), b = static_cast<U>(ToLowerAscii(text.m_str[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    return m_str.size() < text.m_str.size() ? -1 : (m_str.size() > text.m_str.size() ? 1 : 0);
}

// ---- raw buffer ----------------------------------------------------------------------------------

template <typename T>
T* CQivStringT<T>::GetBuffer(int minLength) {
    // Adds the 1 after widening to size_t, so the largest int does not overflow. The extra unit
    // becomes a zero inside the buffer, and until ReleaseBuffer the padding counts in GetLength:
    // "ab" with minLength 7 has length 8.
    const std::size_t want = static_cast<std::size_t>(std::max(minLength, 0)) + 1;
    // Only ever grows, so asking for less than the current length does not cut the text.
    if (m_str.size() < want) m_str.resize(want, T(0));
    return m_str.data();
}

template <typename T>
void CQivStringT<T>::ReleaseBuffer(int newLength) {
    const std::size_t size = m_str.size();
    std::size_t len;
    if (newLength < 0) {
        // Bounded by size, so a buffer filled without any 0 keeps its full size. After
        // GetBuffer(7) on "ab" with nothing written, the search stops at 2 and the padding is
        // dropped.
        len = 0;
        while (len < size && m_str[len] != T(0)) ++len;
    } else if (static_cast<std::size_t>(newLength) > size) {
        qiv_err_log(__FILE__, __LINE__, "CQivStringT::ReleaseBuffer: length beyond the buffer");
        len = size;
    } else {
        len = static_cast<std::size_t>(newLength);
    }
    m_str.resize(len);
}

// ---- string table and conversions ----------------------------------------------------------------

template <typename T>
bool CQivStringT<T>::LoadStringW(unsigned id) {
    // The text is copied out under the table's lock and converted after the lock has been
    // released.
    std::string text;
    if (!LookupString(id, text)) {
        m_str.clear();
        return false;
    }
    *this = FromUtf8(text);
    return true;
}

template <typename T>
std::string CQivStringT<T>::ToUtf8() const {
    if constexpr (kWide) {
        return Utf16ToUtf8(m_str.data(), m_str.size());
    } else {
        return std::string(m_str.data(), m_str.size());
    }
}

template <typename T>
std::u16string CQivStringT<T>::ToUtf16() const {
    WideBuffer w;
    if constexpr (kWide) {
        w = m_str;
    } else {
        w = Utf8ToUtf16(m_str.data(), m_str.size());
    }
    // Built from iterators because the element types differ; each unit is converted on its own,
    // and inner zeros are kept.
    return std::u16string(w.begin(), w.end());
}

template <typename T>
CQivStringT<T> CQivStringT<T>::FromUtf8(std::string_view text) {
    CQivStringT r;
    // Writes to m_str directly with the view's length, so the text needs no terminator and may
    // contain zeros.
    r.m_str = Convert<T>(text.data(), text.size());
    return r;
}

template <typename T>
CQivStringT<T> CQivStringT<T>::FromUtf16(std::u16string_view text) {
    CQivStringT r;
    r.m_str = FromChar16<T>(text.data(), text.size());
    return r;
}

// The header declares these two instantiations extern and the method bodies exist only in this
// file, so other source files link against the code generated here. They have to follow the
// definitions above.
template class CQivStringT<char>;
template class CQivStringT<unsigned short>;

std::string ToUtf8(const CQivStringW& text) { return text.ToUtf8(); }

void RegisterStringTable(const StringTableEntry* entries, std::size_t count) {
    if (entries == nullptr) return;
    StringTable& t = Table();
    // Held for the whole batch, so a lookup from another thread sees either none or all of the
    // entries of one call.
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].text != nullptr) t.texts[entries[i].id] = entries[i].text;
    }
}

bool LookupString(unsigned id, std::string& utf8) {
    StringTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.texts.find(id);
    if (it == t.texts.end()) return false;
    // Copied while the lock is held, since a later registration may overwrite the stored string.
    // For an unknown id the caller's string is left unchanged; LoadStringW does the clearing
    // itself.
    utf8 = it->second;
    return true;
}

}  // namespace qiv_text
