/*
 * Converts through std::to_string's narrow text, so negative values keep their minus sign.
 */
#include "qivutils/Formats.h"

#include <string>

namespace qiv_formats {

qiv_text::CQivStringW IntToString(int value) {
    return qiv_text::CQivStringW(std::to_string(value).c_str());
}

}  // namespace qiv_formats
