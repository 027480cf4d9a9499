// Checks of the host's texts before they go into receiver commands. A PIN, a number or an address
// from the host ends up inside a command line such as set,/par/modem/c/dial,<number>; a line end,
// a quote or a comma in it would end the value early and put a command of the host's making on the
// wire. So every such text is checked before any traffic, against what the value can be:
//   PIN          4 to 8 digits
//   dial string  digits, '*', '#' and '+' (a phone number, or a dial string such as *99***1#)
//   address      a host name (letters, digits and '-' in dot-separated labels) or an IP literal
//   APN          letters, digits, '-' and '.'
//   quoted text  (inside "…" on the line) no control character, no '"', nothing without a narrow
//                equivalent
//   unquoted     as quoted text, and no ',' and no space either
#pragma once
#include "qivutils/QivString.h"

namespace periphery_network {

using CStringW = qiv_text::CQivStringT<unsigned short>;

/// What a text must be (see the top of this file).
enum class TextRule { Pin, DialString, Address, Apn, Quoted, Unquoted };

/// True when text may stand in a receiver command under rule; an empty text only when emptyAllowed.
bool AcceptsText(const CStringW& text, TextRule rule, bool emptyAllowed);
/// What a refused text is not, for the log ("is not a PIN of 4 to 8 digits").
const char* RuleText(TextRule rule);
/// Checks text; when refused, logs at level 1 "<caller>: <what> <RuleText>; nothing is sent" (for
/// a refused empty text "<caller>: <what> is empty; nothing is sent"; the text itself is never
/// logged) and returns false.
bool CheckText(const char* caller, const char* what, const CStringW& text, TextRule rule, bool emptyAllowed);

}  // namespace periphery_network
