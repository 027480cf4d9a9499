// Conversions between UTF-8 and the 16-bit text units of the controller's wide strings, and the
// texts the user reads about failed file and socket calls.
#pragma once
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace qiv_platform {

/// UTF-8 of 16-bit text (surrogate pairs joined; a lone surrogate becomes U+FFFD).
std::string ToUtf8(std::u16string_view text);
/// 16-bit text of UTF-8. Malformed input becomes U+FFFD (one per broken sequence or stray byte);
/// overlong forms, encoded surrogates and values past U+10FFFF are malformed.
std::u16string FromUtf8(std::string_view text);

/// Printable form of raw bytes for logs and traces: printable ASCII as is, CR, LF and TAB as
/// \r \n \t, a backslash as \\, everything else (NUL included) as \xHH.
std::string EscapeBytes(std::string_view bytes);

/// What went wrong with subject (a file or folder path, "UDP port 5000 on 127.0.0.1") when a file
/// or socket call failed with the platform error code, in this system's own words: "The disk is
/// full: PATH", "Another program holds the address: UDP port ...", ... Codes without a text of
/// their own give the platform's text followed by the subject.
std::string ErrorTextFor(DWORD code, const std::string& subject);

}  // namespace qiv_platform
