// Checked reading of receiver replies: numbers, and whether a Vesk reply arrived whole.
#pragma once

namespace periphery {

/// Reads the decimal number at the start of text, after optional white space, as atol would, but
/// checked: at least one digit, no sign, no overflow past 32 bits. Trailing text is ignored.
bool ParseReplyDecimal(const char* text, unsigned long& value);

/// True when a Vesk reply, given from its "RE" on, holds fewer characters than the three
/// hexadecimal digits after "RE" announce (counted up to the line end), or when the digits
/// themselves are cut off: the rest of the reply was lost or is still under way. A reply that holds
/// more than it announces is never called short.
bool VeskReplyCutShort(const char* fromRe);

}  // namespace periphery
