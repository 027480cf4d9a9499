// CLanguageFile: the language file beside the host program, which translates the dial-up's own
// texts (the telephony application name "QIV Connection Manager"). The file is the program's path
// with its extension (if any) replaced by ".lng", read once per process as wide text: UTF-16
// little-endian, with or without a byte-order mark (a big-endian or UTF-8 byte-order mark is
// honoured too). Each line (lines end at a carriage return or a line feed) holds the English text
// between its first "[" and the next "]", and the translation between the following "[" and "]".
#pragma once
#include <string>
#include <string_view>

#include "qivutils/QivString.h"

class CLanguageFile {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The telephony application name before translation.
    static constexpr char16_t kApplicationName[] = u"QIV Connection Manager";

    /// english translated by the file text: the translation of the first line whose English text
    /// is english; english itself when no line has it, or when that line's translation is empty or
    /// missing.
    static CStringW Translate(const CStringW& english, std::u16string_view fileText);
    /// The text of a language file's bytes (see the file comment); odd trailing bytes are dropped.
    static std::u16string DecodeFile(std::string_view bytes);
    /// The language file of a program path: its last extension replaced by ".lng" (added when the
    /// file name has none).
    static std::string PathFor(const std::string& programPath);
    /// The application name translated by the language file of the running program (read at the
    /// first call; a missing file leaves the English name).
    static CStringW ApplicationName();
    /// Forgets what was read; the next ApplicationName reads path instead of the program's own
    /// file (empty: the program's own again). For tests.
    static void Reset(const std::string& path = "");
};
