// Translation of user-visible texts into the user's language.
//
// Xlate lives in the global namespace (callers write Xlate(text)); the table it reads is managed
// through the qiv_text functions below. Without a table every text is returned unchanged.
#pragma once
#include <string>

#include "qivutils/QivString.h"

/// The text in the user's language; the text itself when it has no translation.
qiv_text::CQivStringW Xlate(const qiv_text::CQivStringW& text);

namespace qiv_text {

/// Loads translations from a UTF-8 file of lines "source<TAB>translation" (a leading byte-order
/// mark, CR line ends, empty lines and lines starting with '#' are allowed). In both fields "\t",
/// "\n", "\r" and "\\" stand for a tab, line feed, carriage return and backslash. Entries add to
/// the table in force; a source listed again takes the later translation. A line without a tab is
/// skipped and logged. Returns the number of entries read, or -1 when the file cannot be read.
int LoadTranslationTable(const std::string& path);
/// Sets one translation.
void SetTranslation(const CQivStringW& source, const CQivStringW& translation);
/// Forgets every translation.
void ClearTranslations();

}  // namespace qiv_text
