// Checked reading of numbers in receiver replies.
#pragma once

namespace periphery {

/// Reads the decimal number at the start of text, after optional white space, as atol would, but
/// checked: at least one digit, no sign, no overflow past 32 bits. Trailing text is ignored.
bool ParseReplyDecimal(const char* text, unsigned long& value);

}  // namespace periphery
