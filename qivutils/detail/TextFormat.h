// The formatter behind CQivStringT::Format and the log functions (internal to qivutils).
#pragma once
#include <cstdarg>

#include "qivutils/QivString.h"

namespace qiv_text::detail {

/// Appends the formatted text to out. A null format appends nothing and records a consistency check.
template <typename T>
void AppendFormatV(QivBuffer<T>& out, const T* format, va_list args);

extern template void AppendFormatV<char>(QivBuffer<char>&, const char*, va_list);
extern template void AppendFormatV<unsigned short>(QivBuffer<unsigned short>&,
                                                   const unsigned short*, va_list);

}  // namespace qiv_text::detail
