// Feeds arbitrary statement lines to the argument readers every script statement is taken apart
// with (the "=", ";", quote, parenthesis, comma and character finders, the number tests and
// conversions) and to the format check of the formatting statements, and holds each to what it
// promises: an index it returns points at the character it looks for, a value it cuts out comes
// from the line, a checked format applied to any value stays within its bounded size.
// The first byte is the start position handed to the readers; the rest is the line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "periphery/script/Commands.h"
#include "periphery/script/ScriptFormat.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string WithoutSpaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

void Readers(const std::string& line, std::size_t start) {
    std::string value, name;

    std::string cut = line;
    const int equal = CCommands::FindEqual(cut, name);
    Require(equal == -1 || (equal >= 0 && static_cast<std::size_t>(equal) < cut.size() && cut[equal] == '='));
    Require(name.find(' ') == std::string::npos);

    if (CCommands::FindSemicolon(value, line, start)) Require(line.find(';', start) != std::string::npos);
    if (CCommands::FindQuotes(value, line, start)) {
        Require(value.find('"') == std::string::npos);
        Require(Contains(line, "\"" + value + "\""));
    }
    const int open = CCommands::FindOpenParenthesis(line);
    Require(open == -1 || (line[open] == '(' && line.find('(') == static_cast<std::size_t>(open)));

    std::size_t close = 0;
    if (CCommands::GetParenthesisContent(value, line, start, &close)) {
        Require(close > start && close < line.size() && line[close] == ')');
        Require(value.size() <= close - start);
    }
    const int comma = CCommands::FindComma(value, line, start);
    Require(comma == -1 || (static_cast<std::size_t>(comma) >= start && line[comma] == ','));
    if (comma != -1) Require(value.find(' ') == std::string::npos);
    const int hash = CCommands::FindCharacter(value, line, '#', start);
    Require(hash == -1 || (static_cast<std::size_t>(hash) >= start && line[hash] == '#'));

    Require(CCommands::RemoveSpaces(line) == WithoutSpaces(line));
    const bool number = CCommands::IsNumber(line);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    Require(number == (!line.empty() && (digit(line[0]) || ((line[0] == '-' || line[0] == '.') && line.size() > 1 &&
                                                              digit(line[1])))));
    (void)CCommands::ToInt(line);  // saturates: no overflow for the sanitizer to find
    const double d = CCommands::ToDouble(line);
    const double reference = std::strtod(line.c_str(), nullptr);
    Require(d == reference || (std::isnan(d) && std::isnan(reference)));
}

void Formats(const std::string& format) {
    constexpr std::size_t kBound = 2 * CScriptFormat::kMaxField + 64;
    const CScriptFormat::EArg kinds[] = {CScriptFormat::EArg::Integer, CScriptFormat::EArg::Double,
                                         CScriptFormat::EArg::Text};
    for (CScriptFormat::EArg kind : kinds) {
        CScriptFormat f;
        std::string why;
        if (!f.Parse(format, kind, why)) continue;
        std::string out;
        switch (kind) {
            case CScriptFormat::EArg::Integer: out = f.Apply(static_cast<std::int64_t>(-1234567890123LL)); break;
            case CScriptFormat::EArg::Double: out = f.Apply(-1.5e300); break;
            case CScriptFormat::EArg::Text: out = f.Apply(std::string("value")); break;
        }
        Require(out.size() <= format.size() + kBound);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024) return 0;
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.substr(0, line.find('\0'));  // statements are C text
    Readers(line, line.empty() ? 0 : data[0] % line.size());
    Formats(line);
    return 0;
}
