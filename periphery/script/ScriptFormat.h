// CScriptFormat: a printf-style format taken from a device script ("write_def_baud", "Format_Write"),
// checked before it is used. A format may hold literal text, "%%" and at most one conversion, whose
// kind matches the value it is applied to; flags, a width and a precision are allowed, "*", "n" and
// length modifiers are not. A format without a conversion ("ATZ", "%%d") is its literal text, whatever
// the value. An unchecked format never reaches the C formatter.
#pragma once
#include <cstdint>
#include <string>

/// One checked script format (see the top of this file).
class CScriptFormat {
public:
    /// The kind of value a format is applied to.
    enum class EArg {
        Integer,  ///< d i u o x X c
        Double,   ///< f F e E g G a A
        Text,     ///< s
    };

    /// Largest width or precision accepted (bounds the text a format can produce).
    static constexpr int kMaxField = 1024;

    /// Checks format for a value of kind arg. False with why set when it is refused.
    bool Parse(const std::string& format, EArg arg, std::string& why);

    /// The formatted text (only after a successful Parse of the matching kind; empty otherwise).
    /// An integer value is formatted as a 32-bit int.
    std::string Apply(std::int64_t value) const;
    std::string Apply(double value) const;
    std::string Apply(const std::string& value) const;

private:
    std::string m_prefix;      // literal text before the conversion, "%%" already made "%"
    std::string m_conversion;  // the checked conversion, "%" to its letter
    std::string m_suffix;      // literal text after it
    char m_letter = 0;
    EArg m_arg = EArg::Text;
};
