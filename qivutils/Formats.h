// Number formatting helpers.
#pragma once
#include "qivutils/QivString.h"

namespace qiv_formats {

/// The decimal text of value ("-42").
qiv_text::CQivStringW IntToString(int value);

}  // namespace qiv_formats
