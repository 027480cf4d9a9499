// Conversions between UTF-8 and the 16-bit text units of the controller's wide strings.
#pragma once
#include <string>
#include <string_view>

namespace qiv_platform {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

/// Printable form of raw bytes for logs and traces: printable ASCII as is, CR, LF and TAB as
/// \r \n \t, a backslash as \\, everything else (NUL included) as \xHH.
std::string EscapeBytes(std::string_view bytes);

}  // namespace qiv_platform
