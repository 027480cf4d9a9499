/*
 * Runs a line-based script from a text buffer in two kinds of pass: pass 0 collects declared
 * variables and labels, and other passes hand each line to ExecuteString. Both use one variable
 * store, found by name through an index. Jumps and loops work by moving the read position that
 * ParseStringFromFile continues from. BindDeviceVariables empties the store, so it has to run
 * before pass 0; ReadBackDeviceVariables copies the results out after execution. A handler returns
 * false to stop the script as failed, and true also when a condition does not hold.
 */
#include "periphery/script/Commands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;

namespace {

constexpr std::size_t npos = std::string::npos;

bool StartsWith(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

std::string TrimLeadingWhiteSpace(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(i);
}

// The twelve device variables, in the order they are created.
enum : int { kPower, kChannel, kBaud, kLinkrate, kRtscts, kPassword, kNetID, kRegPhone, kModemType,
             kRegStatus, kOperator, kSigQuality, kDeviceVariables };
// The order must match the enumeration above and the two arrays in BindDeviceVariables. The names
// up to "rtscts" are integers, and those from "password" on are texts.
const char* const kDeviceVariableNames[kDeviceVariables] = {
    "power", "channel", "baud", "linkrate", "rtscts", "password", "NetID",
    "RegPhone", "ModemType", "RegStatus", "Operator", "SigQuality"};

std::string ToStd(const DeviceScriptParams::CStringA& text) { return text.Buffer(); }
DeviceScriptParams::CStringA FromStd(const std::string& text) {
    return DeviceScriptParams::CStringA(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

CCommands::CCommands() = default;
CCommands::~CCommands() = default;

// ---- reading the file ---------------------------------------------------------------------------

bool CCommands::ParseStringFromFile(const char* data, int pass) {
    // Turns false at the first failing line. The failure also moves the position to the file's
    // end, so the loop leaves through the common exit at its bottom.
    bool result = true;
    for (;;) {
        // The next line feed, never beyond the mapped data; a zero byte ends the readable text.
        std::size_t lf = npos;
        // Null data and an empty file both leave lf at npos and so fail the pass.
        if (data != nullptr && m_nNextPos < m_nFileSize) {
            const std::size_t rest = m_nFileSize - m_nNextPos;
            const char* from = data + m_nNextPos;
            const void* hit = std::memchr(from, '\n', rest);
            const std::size_t scan = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - from) : rest;
            if (hit && std::memchr(from, '\0', scan) == nullptr) lf = m_nNextPos + scan;
        }
        // The last line needs a line feed as well. Without one the pass fails here, although the
        // lines before it have already been carried out.
        if (lf == npos) {
            LOGMESSAGE(1, "CCommands::ParseStringFromFile: no LF in the end of string");
            // Back to the top, so that the next pass does not start in the middle of the file.
            m_nNextPos = m_nLineStart = 0;
            return false;
        }
        std::size_t end = lf;
        // The comparison with the line start keeps an empty line from looking at the byte before
        // it. A bare LF is logged once and then accepted.
        if (end > m_nLineStart && data[end - 1] == '\r') {
            --end;
        } else if (end > m_nLineStart && !m_bBareLfNoted) {
            m_bBareLfNoted = true;
            LOGMESSAGE(2, "CCommands::ParseStringFromFile: line at offset %zu ends in a bare LF; lines are "
                          "read up to the LF", m_nLineStart);
        }
        const std::string line(data + m_nLineStart, end - m_nLineStart);
        // The position moves on before the line is carried out. A jump made by the line can then
        // overwrite it, and labels and loops can record it as the start of the following line:
        // after "label 1" with CR and LF at offset 0 it is 9.
        m_nNextPos = m_nLineStart = lf + 1;

        // Blank lines are skipped and do not count as statements.
        if (!line.empty()) {
            if (pass == 0) {
                if (!ParseDeclarationString(line)) {
                    result = false;
                    SetFilePosition(m_nFileSize);
                }
            } else if (m_nStatementLimit != 0 && m_nStatements >= m_nStatementLimit) {
                // A limit of 0 switches this stop off. With a limit of 1000, a thousand statements
                // run and the next one ends the pass; lines repeated by loops and jumps count each
                // time.
                LOGMESSAGE(1, "CCommands::ParseStringFromFile: %llu statements executed; the script is stopped "
                              "as endless", static_cast<unsigned long long>(m_nStatementLimit));
                result = false;
                SetFilePosition(m_nFileSize);
            } else {
                ++m_nStatements;
                if (!ExecuteString(line)) {
                    LOGMESSAGE(1, "CCommands::ParseStringFromFile: not executed ('%s')", line.c_str());
                    result = false;
                    SetFilePosition(m_nFileSize);
                }
            }
        }
        // Running off the end, a failure and a jump to an exit label all arrive here. After "goto
        // exit_false" the result is still true; that outcome is carried by m_bExitFalse alone.
        if (m_nNextPos >= m_nFileSize) {
            m_nNextPos = m_nLineStart = 0;
            return result;
        }
    }
}

// Both positions move together, so the next line read begins exactly at offset. Moving to the file
// size is how a pass is ended early.
void CCommands::SetFilePosition(std::size_t offset) {
    if (offset > m_nFileSize) offset = m_nFileSize;
    m_nNextPos = offset;
    m_nLineStart = offset;
}

// Lines that start with none of the four words are statements for the later pass, and they are
// passed over with true.
bool CCommands::ParseDeclarationString(const std::string& line) {
    const std::string text = TrimLeadingWhiteSpace(line);
    if (StartsWith(text, "string")) return ParseType(text, STRING_TYPE);
    if (StartsWith(text, "int")) return ParseType(text, INT_TYPE);
    if (StartsWith(text, "double")) return ParseType(text, DOUBLE_TYPE);
    if (StartsWith(text, "label")) return FillLabelsArray(text);
    return true;
}

// For "int n = 5;" FindEqual leaves " n = 5;" in copy, sets name to "n" and returns 3;
// FindSemicolon then takes "5" from between the equal sign and the semicolon.
bool CCommands::ParseType(const std::string& line, int type) {
    std::string copy = line;
    std::string name;
    const int eq = FindEqual(copy, name);
    if (eq < 0) {
        LOGMESSAGE(1, "CCommands::ParseType: FindEqual: no initial value in '%s' line", line.c_str());
        return false;
    }
    std::string value;
    if (type == STRING_TYPE) {
        // A text value is taken from between the quotes with its spaces, and no semicolon is asked
        // for.
        if (!FindQuotes(value, copy, 0)) {
            LOGMESSAGE(1, "CCommands::ParseType: FindQuotes: no quotes for '%s' variable", name.c_str());
            return false;
        }
    } else if (!FindSemicolon(value, copy, static_cast<std::size_t>(eq))) {
        LOGMESSAGE(1, "CCommands::ParseType: FindSemicolon: no semicolon in '%s' line", line.c_str());
        return false;
    }
    // Names already in the store are refused, those of the device variables included, so a script
    // uses these without declaring them.
    if (FindVariable(name) >= 0) {
        LOGMESSAGE(1, "CCommands::ParseType: '%s' : redefinition", name.c_str());
        return false;
    }
    std::int32_t number = 0;
    // The range is checked before anything is stored, so the clamping in FillVariables does not
    // silently change a declared integer.
    if (type == INT_TYPE && !IntegerOrFail(value, number, "ParseType", line)) return false;
    ScriptVariable variable;
    variable.m_strName = name;
    variable.m_nType = type;
    FillVariables(variable, value);
    return true;
}

// Only the field that belongs to the type is filled; the others keep their defaults.
void CCommands::FillVariables(ScriptVariable& variable, const std::string& valueText) {
    switch (variable.m_nType) {
        case INT_TYPE: variable.m_nValue = ToInt(valueText); break;
        case DOUBLE_TYPE: variable.m_dValue = ToDouble(valueText); break;
        default: variable.m_strValue = valueText; break;
    }
    AddVariable(variable);
}

bool CCommands::FillLabelsArray(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (space == npos) {
        LOGMESSAGE(1, "CCommands::FillLabelsArray: no space in '%s' line", line.c_str());
        return false;
    }
    // The text keeps its leading space, which ToInt skips: "label 7" gives 7. Labels are told
    // apart by number, and text without digits counts as 0.
    const std::string labelText = line.substr(space);
    const std::int32_t number = ToInt(labelText);
    if (m_labelIndex.count(number) != 0) {
        LOGMESSAGE(1, "CCommands::FillLabelsArray: '%s' : redefinition", labelText.c_str());
        return false;
    }
    // m_nNextPos already points behind the label's line, so a jump continues with the line after
    // the label.
    m_labels.push_back({number, m_nNextPos});
    m_labelIndex.emplace(number, m_labels.size() - 1);
    return true;
}

// The result is a position in m_variables, or -1. It stays valid while variables are appended,
// until ClearStore.
int CCommands::FindVariable(const std::string& name) const {
    auto it = m_variableIndex.find(name);
    return it == m_variableIndex.end() ? -1 : it->second;
}

void CCommands::AddVariable(ScriptVariable variable) {
    // The index is taken before the append, and the name is read before the variable is moved
    // from; swapping these steps would record a wrong entry.
    const int index = static_cast<int>(m_variables.size());
    m_variableIndex.emplace(variable.m_strName, index);  // an earlier variable of the name stays the one found
    m_variables.push_back(std::move(variable));
}

// The index maps hold positions in the vectors, so they are emptied together. A depth of -1 means
// that no loop is open and matches the empty m_loops.
void CCommands::ClearStore() {
    m_variables.clear();
    m_variableIndex.clear();
    m_labels.clear();
    m_labelIndex.clear();
    m_loops.clear();
    m_loopOfVariable.clear();
    m_nLoopDepth = -1;
}

// ---- device variables ---------------------------------------------------------------------------

void CCommands::BindDeviceVariables() {
    // Declarations and labels collected earlier are lost here, so binding comes before the
    // declaration pass.
    ClearStore();
    const std::int32_t ints[] = {m_params.power, m_params.channel, m_params.baud, m_params.linkrate,
                                 m_params.rtscts};
    const DeviceScriptParams::CStringA* texts[] = {&m_params.password, &m_params.NetID,     &m_params.RegPhone,
                                                   &m_params.ModemType, &m_params.RegStatus, &m_params.Operator,
                                                   &m_params.SigQuality};
    for (int i = 0; i < kDeviceVariables; ++i) {
        ScriptVariable v;
        v.m_strName = kDeviceVariableNames[i];
        if (i <= kRtscts) {
            v.m_nType = INT_TYPE;
            v.m_nValue = ints[i];
        } else {
            v.m_nType = STRING_TYPE;
            // The texts have an array of their own that starts at 0: index 5, the password, reads
            // texts[0], and index 11 reads texts[6].
            v.m_strValue = ToStd(*texts[i - kPassword]);
        }
        AddVariable(std::move(v));
    }
}

void CCommands::ReadBackDeviceVariables() {
    auto integer = [this](int which) {
        const int i = FindVariable(kDeviceVariableNames[which]);
        // A missing integer reads as 0, whereas a missing text below leaves the parameter as it
        // was.
        return i < 0 ? 0 : m_variables[static_cast<std::size_t>(i)].m_nValue;
    };
    auto text = [this](int which, DeviceScriptParams::CStringA& into) {
        const int i = FindVariable(kDeviceVariableNames[which]);
        if (i >= 0) into = FromStd(m_variables[static_cast<std::size_t>(i)].m_strValue);
    };
    // "power" is the first variable that binding creates, so it stands for the whole set. Without
    // this return an unbound store would set the integer parameters to 0.
    if (FindVariable("power") < 0) return;  // nothing was bound
    // The byte-sized codes keep the low 8 bits (300 becomes 44).
    m_params.power = static_cast<std::uint8_t>(integer(kPower) & 0xFF);
    m_params.channel = static_cast<std::uint8_t>(integer(kChannel) & 0xFF);
    m_params.baud = static_cast<std::uint8_t>(integer(kBaud) & 0xFF);
    m_params.linkrate = integer(kLinkrate);
    m_params.rtscts = static_cast<std::uint8_t>(integer(kRtscts) & 0xFF);
    text(kPassword, m_params.password);
    text(kNetID, m_params.NetID);
    text(kRegPhone, m_params.RegPhone);
    text(kModemType, m_params.ModemType);
    text(kRegStatus, m_params.RegStatus);
    text(kOperator, m_params.Operator);
    text(kSigQuality, m_params.SigQuality);
}

// ---- argument readers ---------------------------------------------------------------------------

std::string CCommands::RemoveSpaces(const std::string& text) {
    // Spaces inside the text go too, so "net id" becomes "netid"; tabs and other white space stay.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

namespace {

// The C rules of atoi on a wide integer; the digits stop counting once they pass the 32-bit range.
long long AtoiClamped(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap, 2147483649, lies outside the 32-bit range with either sign, so callers can
        // still see the overflow, and the next multiplication cannot overflow 64 bits. The
        // magnitude 2147483648 is left alone because it is valid with a minus sign.
        if (value > static_cast<long long>(INT_MAX) + 2) value = static_cast<long long>(INT_MAX) + 2;
    }
    return negative ? -value : value;
}

}  // namespace

// Saturates instead of failing: "99999999999" gives 2147483647, and text without leading digits
// gives 0.
std::int32_t CCommands::ToInt(const std::string& text) {
    return static_cast<std::int32_t>(std::clamp<long long>(AtoiClamped(text), INT_MIN, INT_MAX));
}

// Out-of-range text returns false and leaves value untouched. Text without digits is no failure
// here: it gives 0 and true.
bool CCommands::ToInt32(const std::string& text, std::int32_t& value) {
    const long long wide = AtoiClamped(text);
    if (wide < INT_MIN || wide > INT_MAX) return false;
    value = static_cast<std::int32_t>(wide);
    return true;
}

// handler is the name the log entry is written under, so callers pass their own.
bool CCommands::IntegerOrFail(const std::string& text, std::int32_t& value, const char* handler,
                              const std::string& line) {
    if (ToInt32(text, value)) return true;
    LOGMESSAGE(1, "CCommands::%s: %s is out of the 32-bit integer range in '%s' line", handler, text.c_str(),
               line.c_str());
    return false;
}

// Text that does not start with a number gives 0.0, without an error.
double CCommands::ToDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Removes the first word from line but keeps the space after it, and returns the place of the
// equal sign in the shortened text. "set x=3;" becomes " x=3;" with name "x" and result 2, so
// callers must go on with the shortened line and not with the original.
int CCommands::FindEqual(std::string& line, std::string& name) {
    const std::size_t space = line.find(' ');
    if (space == npos) return -1;
    line.erase(0, space);
    const std::size_t eq = line.find('=');
    if (eq == npos) return -1;
    name = RemoveSpaces(line.substr(0, eq));
    return static_cast<int>(eq);
}

// start is the position of the separator before the value, not of the value itself, hence the
// start + 1 below. A semicolon right at start gives an empty value and still succeeds.
bool CCommands::FindSemicolon(std::string& value, const std::string& line, std::size_t start) {
    const std::size_t semi = line.find(';', start);
    if (semi == npos || semi == 0) return false;
    value = semi > start ? RemoveSpaces(line.substr(start + 1, semi - start - 1)) : std::string();
    return true;
}

// The text between the first two quotes is taken unchanged, with no escape character. Two quotes
// side by side give an empty text and success.
bool CCommands::FindQuotes(std::string& value, const std::string& line, std::size_t start) {
    const std::size_t first = line.find('"', start);
    if (first == npos) return false;
    const std::size_t second = line.find('"', first + 1);
    if (second == npos) return false;
    value = line.substr(first + 1, second - first - 1);
    return true;
}

int CCommands::FindOpenParenthesis(const std::string& line) {
    const std::size_t open = line.find('(');
    return open == npos ? -1 : static_cast<int>(open);
}

// start is the character before the content: an opening parenthesis, a comma or a comparison sign.
// The first closing parenthesis ends it, even one inside quotes, so a quoted text cannot contain
// that character. Quoted text keeps its spaces and other text loses them; close, when given,
// receives the end so that the caller can read on behind it.
bool CCommands::GetParenthesisContent(std::string& value, const std::string& line, std::size_t start,
                                      std::size_t* close) {
    const std::size_t end = line.find(')', start + 1);
    if (end == npos) return false;
    const std::string text = line.substr(start + 1, end - start - 1);
    std::string quoted;
    value = FindQuotes(quoted, text, 0) ? quoted : RemoveSpaces(text);
    if (close) *close = end;
    return true;
}

int CCommands::FindComma(std::string& value, const std::string& line, std::size_t start) {
    return FindCharacter(value, line, ',', start);
}

// The search begins at start itself: if the character there is already c, the value is empty and
// start is returned. Otherwise the value lies between start and the found place.
int CCommands::FindCharacter(std::string& value, const std::string& line, char c, std::size_t start) {
    const std::size_t at = line.find(c, start);
    if (at == npos) return -1;
    value = at > start ? RemoveSpaces(line.substr(start + 1, at - start - 1)) : std::string();
    return static_cast<int>(at);
}

// Fails silently, for callers that can do without an argument; ParenthesisArgumentOrFail adds the
// log entry.
bool CCommands::ParenthesisArgument(const std::string& line, std::string& arg, std::size_t* close) {
    const int open = FindOpenParenthesis(line);
    return open >= 0 && GetParenthesisContent(arg, line, static_cast<std::size_t>(open), close);
}

bool CCommands::ParenthesisArgumentOrFail(const std::string& line, std::string& arg, const char* handler) {
    if (ParenthesisArgument(line, arg)) return true;
    LOGMESSAGE(1, "CCommands::%s: no parenthesis in '%s' line", handler, line.c_str());
    return false;
}

bool CCommands::GetSingleBoolParam(const std::string& line, bool& flag) {
    std::string value;
    if (!ParenthesisArgumentOrFail(line, value, "GetSingleBoolParam")) return false;
    // Only the exact text "true" sets the flag. Other content, "TRUE" included, clears it and
    // still counts as success.
    flag = value == "true";
    return true;
}

CCommands::EArgument CCommands::ReadIntegerArgument(const std::string& line, int& value) {
    std::string text;
    if (!ParenthesisArgumentOrFail(line, text, "MakePause")) return EArgument::Unreadable;
    // A variable of that name is preferred; the text is read as a number when there is none.
    const int index = FindVariable(text);
    if (index >= 0) {
        value = m_variables[static_cast<std::size_t>(index)].m_nValue;
        return EArgument::Read;
    }
    std::int32_t number = 0;
    if (!IntegerOrFail(text, number, "MakePause", line)) return EArgument::OutOfRange;
    value = number;
    return EArgument::Read;
}

// Both kinds of failure become -1, which a script's own -1 gives as well; ReadIntegerArgument
// tells them apart.
int CCommands::MakePause(const std::string& line) {
    int value = 0;
    return ReadIntegerArgument(line, value) == EArgument::Read ? value : -1;
}

// Looks at the first two characters at most: "5", "-5" and ".5" are numbers, while "+5" and "-.5"
// are not and get looked up as variable names by OperatorSET.
bool CCommands::IsNumber(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty()) return false;
    if (digit(text[0])) return true;
    return (text[0] == '-' || text[0] == '.') && text.size() > 1 && digit(text[1]);
}

// ---- assignment ---------------------------------------------------------------------------------

bool CCommands::OperatorSET(const std::string& line) {
    std::string copy = line;
    std::string name;
    const int eq = FindEqual(copy, name);
    if (eq < 0) {
        LOGMESSAGE(1, "CCommands::OperatorSET: no equal in '%s' line", line.c_str());
        return false;
    }
    const int target = FindVariable(name);
    if (target < 0) {
        LOGMESSAGE(1, "CCommands::OperatorSET: '%s' : undeclared identifire in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    // The reference stays valid to the end of the method, because nothing is added to m_variables
    // meanwhile.
    ScriptVariable& t = m_variables[static_cast<std::size_t>(target)];
    std::string value;
    if (t.m_nType != STRING_TYPE) {
        if (!FindSemicolon(value, copy, static_cast<std::size_t>(eq))) {
            LOGMESSAGE(1, "CCommands::OperatorSET: (NO STRING_TYPE) no semicolon in '%s' line", line.c_str());
            return false;
        }
        if (IsNumber(value)) {
            // An integer target takes the leading digits only, so "2.9" stores 2. A value out of
            // range fails and leaves the old one in place.
            if (t.m_nType == INT_TYPE)
                return IntegerOrFail(value, t.m_nValue, "OperatorSET", line);
            t.m_dValue = ToDouble(value);
            return true;
        }
        const int source = FindVariable(value);
        if (source < 0) {
            LOGMESSAGE(1, "CCommands::OperatorSET: (NO STRING_TYPE) %s : undeclared identifire in '%s' line",
                       value.c_str(), line.c_str());
            return false;
        }
        const ScriptVariable& s = m_variables[static_cast<std::size_t>(source)];
        // Variables are not converted: an integer cannot be assigned from a double variable or the
        // other way round, though a literal is read in the target's type.
        if (s.m_nType != t.m_nType) {
            LOGMESSAGE(1, "CCommands::OperatorSET: (NO STRING_TYPE) %s and %s : have different types in '%s' line",
                       name.c_str(), value.c_str(), line.c_str());
            return false;
        }
        // The types are equal at this point, so just one of the two fields matters, and copying
        // both saves a branch.
        t.m_nValue = s.m_nValue;
        t.m_dValue = s.m_dValue;
        return true;
    }
    std::string quoted;
    // Quotes are looked for first, so a literal needs no semicolon. Without a pair of quotes the
    // right side must name a string variable and end in a semicolon.
    if (FindQuotes(quoted, copy, 0)) {
        t.m_strValue = quoted;
        return true;
    }
    if (!FindSemicolon(value, copy, static_cast<std::size_t>(eq))) {
        LOGMESSAGE(1, "CCommands::OperatorSET: (STRING_TYPE) no semicolon in '%s' line", line.c_str());
        return false;
    }
    const int source = FindVariable(value);
    if (source < 0) {
        LOGMESSAGE(1, "CCommands::OperatorSET: (STRING_TYPE) '%s' : undeclared identifire in '%s' line", value.c_str(),
                   line.c_str());
        return false;
    }
    const ScriptVariable& s = m_variables[static_cast<std::size_t>(source)];
    if (s.m_nType != STRING_TYPE) {
        LOGMESSAGE(1, "CCommands::OperatorSET: (STRING_TYPE) %s and %s : have different types in '%s' line",
                   name.c_str(), value.c_str(), line.c_str());
        return false;
    }
    if (&s != &t) t.m_strValue = s.m_strValue;
    return true;
}

// ---- conditions ---------------------------------------------------------------------------------

bool CCommands::OperatorIF(const std::string& line) {
    // The condition after the keyword: a search or a flag test when it starts with one.
    const std::string condition = TrimLeadingWhiteSpace(line.substr(std::min<std::size_t>(2, line.size())));
    // These forms need no comparison sign. A condition that does not hold returns true, because
    // the line is finished and the script goes on with the next one.
    if (StartsWith(condition, "Find")) return OperatorFINDSTR(condition, line);
    if (StartsWith(condition, "IsBase")) return m_bBase ? PerformThen(condition, line, false) : true;
    if (StartsWith(condition, "IsRepeater")) return m_bRepeater ? PerformThen(condition, line, false) : true;

    // A comparison: the keyword is dropped at the first space; the operator is looked for inside the
    // condition's parentheses only, so quoted texts after them cannot be taken for one.
    const std::size_t space = line.find(' ');
    // For "if (power > 5) goto 3;" copy is " (power > 5) goto 3;": the sign is found at 8, the
    // value is "5", the parenthesis closes at 11, and " goto 3;" remains as the action.
    const std::string copy = space == npos ? line : line.substr(space);
    std::size_t from = 0;
    std::size_t to = copy.size();
    const std::size_t open = copy.find('(');
    if (open != npos) {
        from = open;
        const std::size_t close = copy.find(')', open + 1);
        if (close != npos) to = close;
    }
    const std::string region = copy.substr(from, to - from);
    std::size_t op = npos;
    char kind = 0;
    // One-character signs only, with the equal sign tried first. In "(a >= 5)" it is the one
    // found, the left name becomes "a>", and the line fails as undeclared.
    for (char c : {'=', '>', '<'}) {
        const std::size_t at = region.find(c);
        if (at != npos) {
            op = from + at;
            kind = c;
            break;
        }
    }
    // Without a sign, the special conditions are looked for anywhere in the line, which covers
    // those written inside an outer parenthesis.
    if (op == npos) {
        std::size_t at;
        if ((at = copy.find("Find")) != npos) return OperatorFINDSTR(copy.substr(at), line);
        if ((at = copy.find("IsBase")) != npos) return m_bBase ? PerformThen(copy.substr(at), line, false) : true;
        if ((at = copy.find("IsRepeater")) != npos)
            return m_bRepeater ? PerformThen(copy.substr(at), line, false) : true;
        LOGMESSAGE(1, "CCommands::OperatorIF: no 'less', 'greater' or 'equal' operator in '%s' line", line.c_str());
        return false;
    }
    std::string leftName;
    for (char c : copy.substr(0, op))
        if (c != ' ' && c != '(') leftName.push_back(c);
    const int left = FindVariable(leftName);
    if (left < 0) {
        LOGMESSAGE(1, "CCommands::OperatorIF: %s : undeclared identifire in '%s' line", leftName.c_str(), line.c_str());
        return false;
    }
    std::string value;
    std::size_t close = 0;
    // Reading starts at the sign, so the content is just the right side; close marks where the
    // action begins.
    if (!GetParenthesisContent(value, copy, op, &close)) {
        LOGMESSAGE(1, "CCommands::OperatorIF: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    const ScriptVariable& l = m_variables[static_cast<std::size_t>(left)];
    // The right side may name a variable; with no variable of that name it is used as a literal in
    // the left side's type.
    const int right = FindVariable(value);
    const ScriptVariable* r = right >= 0 ? &m_variables[static_cast<std::size_t>(right)] : nullptr;
    int order = 0;  // <0: left less, 0: equal, >0: left greater
    switch (l.m_nType) {
        case INT_TYPE: {
            std::int32_t rv = r ? r->m_nValue : 0;
            if (!r && !IntegerOrFail(value, rv, "OperatorIF", line)) return false;
            order = l.m_nValue < rv ? -1 : (l.m_nValue > rv ? 1 : 0);
            break;
        }
        case DOUBLE_TYPE: {
            const double rv = r ? r->m_dValue : ToDouble(value);
            // Doubles are compared exactly, without a tolerance.
            order = l.m_dValue < rv ? -1 : (l.m_dValue > rv ? 1 : 0);
            break;
        }
        default: {
            if (r) {
                order = l.m_strValue.compare(r->m_strValue);
            } else {
                std::string text;
                // A script line cannot hold line ends, so CR and LF are left out of the variable's
                // text before it is compared with a literal: "OK" followed by CR and LF equals
                // "OK". Two variables are compared as they are.
                for (char c : l.m_strValue)
                    if (c != '\r' && c != '\n') text.push_back(c);
                order = text.compare(value);
            }
            break;
        }
    }
    const bool truth = kind == '=' ? order == 0 : (kind == '>' ? order > 0 : order < 0);
    // Not fulfilled is no error: the action is skipped and the script continues.
    if (!truth) return true;
    return PerformThen(copy.substr(close + 1), line, false);
}

bool CCommands::PerformThen(const std::string& rest, const std::string& line, bool forFind) {
    // The jump is tried first and logs its own failure, so a line whose action is message_box also
    // leaves a "no GOTO operator" entry before the box is shown.
    if (OperatorGOTO(rest, line)) return true;
    const std::size_t box = rest.find("message_box");
    if (box == npos) {
        if (forFind)
            LOGMESSAGE(1, "CCommands::OperatorFINDSTR: no MESSAGE_BOX operator in '%s' line", line.c_str());
        else
            LOGMESSAGE(1, "CCommands::OperatorIF: no MESSAGE_BOX operator in '%s' line", line.c_str());
        return false;
    }
    return OperatorMESSAGE_BOX(rest.substr(box));
}

// For the text Find(reply, "OK") goto 4; the name is "reply", the needle is "OK", and the part
// behind the parenthesis goes to PerformThen. line is the full script line and serves the log
// entries.
bool CCommands::OperatorFINDSTR(const std::string& text, const std::string& line) {
    const std::size_t open = text.find('(');
    if (open == npos) {
        LOGMESSAGE(1, "CCommands::OperatorFINDSTR: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    const std::size_t comma = text.find(',', open);
    if (comma == npos) {
        LOGMESSAGE(1, "CCommands::OperatorFINDSTR: no comma in '%s' line", line.c_str());
        return false;
    }
    const std::string name = RemoveSpaces(text.substr(open + 1, comma - open - 1));
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::OperatorFINDSTR: %s : undeclared identifier in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    std::string needle;
    std::size_t close = 0;
    if (!GetParenthesisContent(needle, text, comma, &close)) {
        LOGMESSAGE(1, "CCommands::OperatorFINDSTR: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    // The search is case-sensitive, and an empty needle matches any text. Text that is not found
    // is logged, yet the script goes on.
    if (m_variables[static_cast<std::size_t>(index)].m_strValue.find(needle) != npos)
        return PerformThen(text.substr(close + 1), line, true);
    LOGMESSAGE(1, "CCommands::OperatorFINDSTR: %s not find", needle.c_str());
    return true;
}

// ---- jumps and loops ----------------------------------------------------------------------------

bool CCommands::OperatorGOTO(const std::string& text, const std::string& line) {
    const std::size_t at = text.find("goto");
    if (at == npos) {
        LOGMESSAGE(1, "CCommands::OperatorGOTO: no GOTO operator in '%s' line", line.c_str());
        return false;
    }
    // The space after the keyword is needed, since the label is read from there to the semicolon:
    // "goto 7;" gives "7".
    const std::size_t space = text.find(' ', at);
    if (space == npos) {
        LOGMESSAGE(1, "CCommands::OperatorGOTO: no space in '%s' line", line.c_str());
        return false;
    }
    std::string label;
    if (!FindSemicolon(label, text, space)) {
        LOGMESSAGE(1, "CCommands::OperatorGOTO: no semicolon in '%s' line", line.c_str());
        return false;
    }
    if (!GoToLabel(label)) {
        LOGMESSAGE(1, "CCommands::OperatorGOTO: incorrect label in '%s' line", line.c_str());
        return false;
    }
    return true;
}

bool CCommands::GoToLabel(const std::string& labelText) {
    // The two exit labels need no declaration. They move to the end of the file, which finishes
    // the pass after the current line, and they differ only in the flag they leave.
    if (labelText == "exit_true") {
        SetFilePosition(m_nFileSize);
        m_bExitFalse = false;
        return true;
    }
    if (labelText == "exit_false") {
        SetFilePosition(m_nFileSize);
        m_bExitFalse = true;
        return true;
    }
    // Labels were collected for the whole file in pass 0, so a jump forward works as well as one
    // back. The text is turned into a number in the same way as in the declaration.
    auto it = m_labelIndex.find(ToInt(labelText));
    if (it == m_labelIndex.end()) return false;
    SetFilePosition(m_labels[it->second].m_nOffset);
    return true;
}

bool CCommands::OperatorBeginFOR(const std::string& line) {
    const std::size_t open = line.find('(');
    if (open == npos) {
        LOGMESSAGE(1, "CCommands::OperatorBeginFOR: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    const std::size_t comma = line.find(',', open);
    if (comma == npos) {
        LOGMESSAGE(1, "CCommands::OperatorBeginFOR: no comma in '%s' line", line.c_str());
        return false;
    }
    const std::string name = RemoveSpaces(line.substr(open + 1, comma - open - 1));
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::OperatorBeginFOR: %s : undeclared identifier in '%s' line", name.c_str(), line.c_str());
        return false;
    }
    std::string count;
    if (!GetParenthesisContent(count, line, comma)) {
        LOGMESSAGE(1, "CCommands::OperatorBeginFOR: no parenthesis in '%s' line", line.c_str());
        return false;
    }
    std::int32_t limit = 0;
    // The limit has to be a literal; a variable's name is not looked up here.
    if (!IntegerOrFail(count, limit, "OperatorBeginFOR", line)) return false;
    ScriptVariable& v = m_variables[static_cast<std::size_t>(index)];
    // A variable has at most one open loop. Entering it again keeps the recorded limit and body
    // position, so jumping back to the head does not pile up records.
    auto open_loop = m_loopOfVariable.find(index);
    if (open_loop != m_loopOfVariable.end()) {
        // Entered again (a jump back to the loop head): the variable restarts from the recorded start.
        v.m_nValue = m_loops[open_loop->second].m_nStart;
        return true;
    }
    ForLoopRecord record;
    record.m_nVariable = index;
    // The body starts on the line after the loop head, which is where the read position already
    // stands.
    record.m_nBodyPos = m_nNextPos;
    // The depth goes up together with m_loops, so it is also the index of the record added below:
    // -1 becomes 0 for the first loop.
    record.m_nDepth = ++m_nLoopDepth;
    // The limit is never below the start. With start 5 and limit 3 it becomes 5, and the body,
    // which runs before the first test, runs once.
    record.m_nLimit = std::max(limit, v.m_nValue);
    record.m_nStart = v.m_nValue;
    m_loops.push_back(record);
    m_loopOfVariable.emplace(index, m_loops.size() - 1);
    return true;
}

bool CCommands::OperatorEndFOR(const std::string& line) {
    if (m_nLoopDepth < 0 || m_loops.empty()) {
        LOGMESSAGE(1, "CCommands::OperatorEndFOR: no open loop for '%s' line", line.c_str());
        return false;
    }
    // The innermost open loop is the one that ends, whatever variable the line names.
    ForLoopRecord& record = m_loops[static_cast<std::size_t>(m_nLoopDepth)];
    ScriptVariable& v = m_variables[static_cast<std::size_t>(record.m_nVariable)];
    // The limit is included: from 1 to 3 the body runs with 1, 2 and 3, and the third end finds 3
    // and closes the loop.
    if (v.m_nValue < record.m_nLimit) {
        ++v.m_nValue;
        SetFilePosition(record.m_nBodyPos);
        return true;
    }
    // At or beyond the limit (also when the body moved the variable past it): the loop ends.
    v.m_nValue = record.m_nStart;
    // This must precede pop_back, because record refers to the element removed there. Dropping the
    // entry lets a later loop on the variable record a new start and limit.
    m_loopOfVariable.erase(record.m_nVariable);
    m_loops.pop_back();
    --m_nLoopDepth;
    return true;
}

bool CCommands::OperatorEXIT(const std::string&) {
    StopScript();
    return true;
}

// ---- text cutting -------------------------------------------------------------------------------

bool CCommands::CutText(const std::string& line, ECut how, const char* handler) {
    const std::size_t open = line.find('(');
    // The comma is searched for only behind a parenthesis, and the count is read only when both
    // exist, so one test below covers the three failures.
    const std::size_t comma = open == npos ? npos : line.find(',', open);
    std::string count;
    if (open == npos || comma == npos || !GetParenthesisContent(count, line, comma)) {
        LOGMESSAGE(1, "CCommands::%s: parsing of '%s' line failed.", handler, line.c_str());
        return false;
    }
    const std::string name = RemoveSpaces(line.substr(open + 1, comma - open - 1));
    const int index = FindVariable(name);
    if (index < 0) {
        LOGMESSAGE(1, "CCommands::%s: %s : undeclared identifier in '%s' line", handler, name.c_str(), line.c_str());
        return false;
    }
    std::int32_t number = 0;
    if (!IntegerOrFail(count, number, handler, line)) return false;
    // A count beyond the text (or below 0) takes all of it (or none).
    std::string& text = m_variables[static_cast<std::size_t>(index)].m_strValue;
    // A count of 10 on "abc" becomes 3 and -1 becomes 0, so the subtractions from the size below
    // cannot wrap around.
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(number, 0,
                                                                             static_cast<std::int64_t>(text.size())));
    // With "ABCDE" and a count of 2, StartCut leaves "CDE", EndCut "ABC", StartOf "AB" and EndOf
    // "DE". The variable itself is changed in place.
    switch (how) {
        case ECut::StartCut: text.erase(0, n); break;
        case ECut::EndCut: text.erase(text.size() - n); break;
        case ECut::StartOf: text.resize(n); break;
        case ECut::EndOf: text.erase(0, text.size() - n); break;
    }
    return true;
}

// The four operators differ just in the cut they ask for and the name they log under.
bool CCommands::OperatorSTARTCUT(const std::string& line) { return CutText(line, ECut::StartCut, "OperatorSTARTCUT"); }
bool CCommands::OperatorENDCUT(const std::string& line) { return CutText(line, ECut::EndCut, "OperatorENDCUT"); }
bool CCommands::OperatorSTARTOF(const std::string& line) { return CutText(line, ECut::StartOf, "OperatorSTARTOF"); }
bool CCommands::OperatorENDOF(const std::string& line) { return CutText(line, ECut::EndOf, "OperatorENDOF"); }
