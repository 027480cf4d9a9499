// The growable array of the controller software's exported signatures.
//
// Indices and sizes are ints. Out-of-range use never touches memory outside the array, in debug
// and release builds alike: it records a failed consistency check (qiv_err_log) and then
//   - GetAt / ElementAt / operator[] return a reference to a default-valued scratch element
//     (per thread; what is written to it is lost),
//   - SetAt, a negative SetSize, InsertAt at a negative index, RemoveAt starting outside the array
//     or with a negative count change nothing,
//   - RemoveAt with a count reaching past the end removes up to the end.
// InsertAt beyond the end grows the array first, as SetSize would.
// T must be default-constructible and copyable.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "qivutils/Logging.h"

namespace qiv_templ {

/// An array of T; ARG_T is how elements are passed in (SetAt, Add, InsertAt).
template <typename T, typename ARG_T = const T&>
class CQivArray {
public:
    /// An empty array; copies and moves take the elements along.
    CQivArray() = default;
    CQivArray(const CQivArray&) = default;
    CQivArray(CQivArray&&) noexcept = default;
    CQivArray& operator=(const CQivArray&) = default;
    CQivArray& operator=(CQivArray&&) noexcept = default;

    /// Number of elements (GetCount is the same).
    int GetSize() const noexcept { return static_cast<int>(m_data.size()); }
    int GetCount() const noexcept { return GetSize(); }
    /// True without elements.
    bool IsEmpty() const noexcept { return m_data.empty(); }
    /// The last index, -1 when empty.
    int GetUpperBound() const noexcept { return GetSize() - 1; }

    /// New elements are default values; growBy is accepted for compatibility (growth is amortised).
    void SetSize(int newSize, int growBy = -1) {
        (void)growBy;
        if (newSize < 0) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::SetSize: negative size");
            return;
        }
        m_data.resize(static_cast<std::size_t>(newSize));
    }

    /// The element at index (see above for an index out of range); ElementAt and operator[] give
    /// the same element, writable.
    const T& GetAt(int index) const {
        if (!InRange(index)) return Scratch("CQivArray::GetAt: index out of range");
        return m_data[static_cast<std::size_t>(index)];
    }
    T& ElementAt(int index) {
        if (!InRange(index)) return Scratch("CQivArray::ElementAt: index out of range");
        return m_data[static_cast<std::size_t>(index)];
    }
    const T& ElementAt(int index) const { return GetAt(index); }
    T& operator[](int index) { return ElementAt(index); }
    const T& operator[](int index) const { return GetAt(index); }

    /// Replaces the element at index; nothing for an index out of range.
    void SetAt(int index, ARG_T element) {
        if (!InRange(index)) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::SetAt: index out of range");
            return;
        }
        m_data[static_cast<std::size_t>(index)] = element;
    }

    /// Appends element; returns its index.
    int Add(ARG_T element) {
        m_data.push_back(T(element));
        return GetSize() - 1;
    }
    /// Appends every element of other (which may be this array); returns the index of the first.
    int Append(const CQivArray& other) {
        const int first = GetSize();
        if (&other == this) {
            const std::vector<T> copy(m_data);
            m_data.insert(m_data.end(), copy.begin(), copy.end());
        } else {
            m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        }
        return first;
    }
    /// Makes this array a copy of other.
    void Copy(const CQivArray& other) {
        if (&other != this) m_data = other.m_data;
    }

    /// Inserts count copies of element before index.
    void InsertAt(int index, ARG_T element, int count = 1) {
        if (index < 0 || count < 0) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::InsertAt: negative index or count");
            return;
        }
        const T value(element);  // element may refer into this array
        if (index > GetSize()) m_data.resize(static_cast<std::size_t>(index));
        m_data.insert(m_data.begin() + index, static_cast<std::size_t>(count), value);
    }
    /// Inserts every element of other before index.
    void InsertAt(int index, const CQivArray* other) {
        if (other == nullptr || index < 0) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::InsertAt: null array or negative index");
            return;
        }
        const std::vector<T> copy(other->m_data);
        if (index > GetSize()) m_data.resize(static_cast<std::size_t>(index));
        m_data.insert(m_data.begin() + index, copy.begin(), copy.end());
    }

    /// Removes count elements from index on (up to the end when count reaches past it).
    void RemoveAt(int index, int count = 1) {
        if (!InRange(index) || count < 0) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::RemoveAt: index or count out of range");
            return;
        }
        if (count > GetSize() - index) {
            qiv_err_log(__FILE__, __LINE__, "CQivArray::RemoveAt: count past the end");
            count = GetSize() - index;
        }
        m_data.erase(m_data.begin() + index, m_data.begin() + index + count);
    }
    /// Removes every element.
    void RemoveAll() noexcept { m_data.clear(); }
    /// Gives back memory the array holds beyond its elements.
    void FreeExtra() { m_data.shrink_to_fit(); }

    /// The elements, contiguous; null when the array is empty.
    T* GetData() noexcept { return m_data.empty() ? nullptr : m_data.data(); }
    const T* GetData() const noexcept { return m_data.empty() ? nullptr : m_data.data(); }

    // Range-for support.
    T* begin() noexcept { return m_data.data(); }
    T* end() noexcept { return m_data.data() + m_data.size(); }
    const T* begin() const noexcept { return m_data.data(); }
    const T* end() const noexcept { return m_data.data() + m_data.size(); }

private:
    bool InRange(int index) const noexcept { return index >= 0 && index < GetSize(); }
    static T& Scratch(const char* what) {
        qiv_err_log(__FILE__, __LINE__, what);
        thread_local T scratch{};
        scratch = T();
        return scratch;
    }

    std::vector<T> m_data;
};

}  // namespace qiv_templ
