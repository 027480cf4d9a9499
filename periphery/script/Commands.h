// CCommands: the language core of the device-script engine. It reads a script file line by line in
// two passes (declarations and labels first, statements second), keeps the variable store, the label
// list and the loop stack, takes statement arguments apart, and carries out the statements that only
// move the flow or edit variables ("set", "if", "Find", "goto", "begin_for"/"end_for", "exit" and the
// text-cutting statements). CCommandsEx adds the port, the device and the user.
//
// Script lines end with a line feed; one carriage return before it is dropped. Keywords are matched
// at the start of a line (after its leading white space), by prefix and case-sensitively.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "periphery/script/DeviceScriptParams.h"
#include "periphery/script/ForLoopRecord.h"
#include "periphery/script/ScriptLabel.h"
#include "periphery/script/ScriptVariable.h"

/// The language core of the script engine (see the top of this file).
class CCommands {
public:
    /// Statements executed in one run before the engine gives up on a script that never ends.
    static constexpr std::uint64_t kDefaultStatementLimit = 10000000;

    /// An engine with an empty store and the default statement limit.
    CCommands();
    virtual ~CCommands();
    /// Not copyable: an engine is made for one run.
    CCommands(const CCommands&) = delete;
    CCommands& operator=(const CCommands&) = delete;

    // The engine's virtual operations, in slot order.
    /// Runs the script at path; true when both passes completed and it did not end by "exit_false".
    virtual bool LoadMapFile(const char* path) = 0;
    /// Reads the script data from the current position and hands every non-empty line to the pass's
    /// handler: pass 0 ParseDeclarationString, pass 1 ExecuteString. False (logged) when a line has
    /// no line feed before the end of the data or a zero byte, when a handler fails (the pass then
    /// ends), and when the statement limit is reached.
    virtual bool ParseStringFromFile(const char* data, int pass);
    /// "write(x)": sends the text value of the variable x names, or x itself.
    virtual bool OperatorWRITE(const std::string& line) = 0;
    /// Converts valueText by the variable's type, stores it and appends the variable to the store.
    virtual void FillVariables(ScriptVariable& variable, const std::string& valueText);
    /// Pass-0 handler of one line: declarations and labels.
    virtual bool ParseDeclarationString(const std::string& line);
    /// One declaration of the given type: "TYPE NAME = VALUE;", a string's value in double quotes.
    /// False (logged) without "=", quotes or ";", for a name declared before, and for an integer
    /// beyond the 32-bit range.
    virtual bool ParseType(const std::string& line, int type);
    /// Pass-1 handler of one line.
    virtual bool ExecuteString(const std::string& line) = 0;
    /// Moves the next-line position and the current line start to offset.
    virtual void SetFilePosition(std::size_t offset);

    /// One label line ("label N"): N marks the line after it. False (logged) without a space or for
    /// a number used before.
    bool FillLabelsArray(const std::string& line);
    /// Index of the first variable with exactly this name, or -1.
    int FindVariable(const std::string& name) const;

    // ---- argument readers, shared by every statement --------------------------------------------
    /// Cuts line to start at its first space (no space: -1, line unchanged), then returns the index of
    /// the first "=" in it (-1 when none); name is the text before the "=", spaces removed.
    static int FindEqual(std::string& line, std::string& name);
    /// value: the text from start+1 to the first ";" at or after start, spaces removed. False when
    /// there is no ";" or it stands at position 0.
    static bool FindSemicolon(std::string& value, const std::string& line, std::size_t start);
    /// value: the text between the first double quote at or after start and the next one, exactly.
    static bool FindQuotes(std::string& value, const std::string& line, std::size_t start);
    /// Index of the first "(" or -1.
    static int FindOpenParenthesis(const std::string& line);
    /// value: the text from start+1 to the first ")" after start; its quoted part when it holds one,
    /// otherwise the text with spaces removed. False when no ")" follows. close (when given) gets the
    /// index of that ")".
    static bool GetParenthesisContent(std::string& value, const std::string& line, std::size_t start,
                                      std::size_t* close = nullptr);
    /// Index of the first "," at or after start, or -1; value: the text from start+1 to it, spaces removed.
    static int FindComma(std::string& value, const std::string& line, std::size_t start);
    /// Index of the first c at or after start, or -1; value: the text before it, spaces removed.
    static int FindCharacter(std::string& value, const std::string& line, char c, std::size_t start);
    /// arg: the statement's parenthesised argument, read as GetParenthesisContent reads it from the
    /// first "(". False when there is no "(" or no ")" after it; close (when given) gets the ")".
    static bool ParenthesisArgument(const std::string& line, std::string& arg, std::size_t* close = nullptr);
    /// The same, logging "CCommands::<handler>: no parenthesis in '<line>' line" when it fails.
    static bool ParenthesisArgumentOrFail(const std::string& line, std::string& arg, const char* handler);
    /// flag: the parenthesised argument is exactly "true". False (with a log line) without "(" or ")".
    bool GetSingleBoolParam(const std::string& line, bool& flag);
    /// The parenthesised argument as an integer: an integer variable's value, or the number written;
    /// -1 when the argument cannot be read or its number does not fit a 32-bit integer.
    int MakePause(const std::string& line);
    /// What ReadIntegerArgument found.
    enum class EArgument {
        Read,        ///< value holds the argument
        Unreadable,  ///< no "(" or no ")"
        OutOfRange,  ///< a number beyond the 32-bit range (logged)
    };
    /// As MakePause, telling an unreadable argument and a number out of range from a value that
    /// happens to be -1.
    EArgument ReadIntegerArgument(const std::string& line, int& value);
    /// True when text starts with a digit, or with "-" or "." followed by a digit.
    static bool IsNumber(const std::string& text);

    // ---- text helpers ---------------------------------------------------------------------------
    /// text without any space character.
    static std::string RemoveSpaces(const std::string& text);
    /// The C rules of atoi (leading white space, optional sign, digits), saturating at the limits of
    /// a 32-bit integer instead of overflowing.
    static std::int32_t ToInt(const std::string& text);
    /// The C rules of atoi into value; false (value untouched) when the digits do not fit a 32-bit
    /// integer.
    static bool ToInt32(const std::string& text, std::int32_t& value);
    /// ToInt32, logging "CCommands::<handler>: <text> is out of the 32-bit integer range in '<line>'
    /// line" when the number does not fit: numbers are never cut down to fit a statement.
    static bool IntegerOrFail(const std::string& text, std::int32_t& value, const char* handler,
                              const std::string& line);
    /// The C rules of strtod.
    static double ToDouble(const std::string& text);

    /// The variables of the run so far (predefined ones first).
    const std::vector<ScriptVariable>& Variables() const { return m_variables; }
    /// The labels collected by pass 0.
    const std::vector<ScriptLabel>& Labels() const { return m_labels; }
    /// The loop stack.
    const std::vector<ForLoopRecord>& Loops() const { return m_loops; }
    /// Index of the innermost open loop; -1 when none is open.
    int LoopDepth() const { return m_nLoopDepth; }
    /// True after a jump to "exit_false" that no "exit_true" undid.
    bool ExitFalse() const { return m_bExitFalse; }

    /// Statements one run may execute before it is stopped as endless (0: no limit).
    void SetStatementLimit(std::uint64_t limit) { m_nStatementLimit = limit; }
    /// The limit in force.
    std::uint64_t GetStatementLimit() const { return m_nStatementLimit; }
    /// Statements executed by the latest run.
    std::uint64_t StatementsExecuted() const { return m_nStatements; }

protected:
    // ---- flow and text statements -----------------------------------------------------------------
    /// "set NAME = VALUE;": an integer or double takes a number or a variable of its own type, a
    /// string a quoted text or a string variable. False (logged) for an undeclared name, another
    /// type, a missing ";" and an integer beyond the 32-bit range.
    bool OperatorSET(const std::string& line);
    /// "if Find(...) ...", "if IsBase ...", "if IsRepeater ..." or a comparison "if (NAME = VALUE)
    /// ..." with "=", ">" or "<" of a variable with a variable or a literal (a string variable is
    /// compared without its line ends). A condition that holds runs PerformThen; one that does not
    /// is no failure.
    bool OperatorIF(const std::string& line);
    /// "Find(NAME, TEXT) THEN" on text (the statement from "Find" on); line is the whole statement.
    bool OperatorFINDSTR(const std::string& text, const std::string& line);
    /// The jump of the statement from its first "goto"; line is the whole statement (for messages).
    bool OperatorGOTO(const std::string& text, const std::string& line);
    /// Performs the jump of a label text ("exit_true", "exit_false" or a number).
    bool GoToLabel(const std::string& labelText);
    /// "begin_for(NAME, N)": a loop of the integer variable from its value up to N (or to its value
    /// when that is larger). Entered again by a jump, the variable restarts from its start value.
    bool OperatorBeginFOR(const std::string& line);
    /// "end_for": below the limit the variable counts up and the run goes back to the line after
    /// "begin_for"; otherwise it gets its start value back and the loop closes. False without an
    /// open loop.
    bool OperatorEndFOR(const std::string& line);
    /// "exit": the pass ends after this line; the result stays as it is.
    bool OperatorEXIT(const std::string& line);
    /// "startcut(NAME, N)", "endcut(NAME, N)": the first or last N characters of a string variable
    /// are removed; "startof(NAME, N)", "endof(NAME, N)": only the first or last N are kept. A count
    /// beyond the text takes all of it, one below 0 none.
    bool OperatorSTARTCUT(const std::string& line);
    bool OperatorENDCUT(const std::string& line);
    bool OperatorSTARTOF(const std::string& line);
    bool OperatorENDOF(const std::string& line);
    /// "message_box(x)", shown by the device side.
    virtual bool OperatorMESSAGE_BOX(const std::string& line) = 0;

    /// The THEN of a condition: the jump written in rest, or else a "message_box" statement in it.
    bool PerformThen(const std::string& rest, const std::string& line, bool forFind);

    /// Creates the twelve predefined variables from the parameter block (the store is emptied first).
    void BindDeviceVariables();
    /// Copies the predefined variables back into the parameter block.
    void ReadBackDeviceVariables();
    /// Empties the variables, labels and loop stack.
    void ClearStore();
    /// Appends a variable to the store (the first of a name is the one found).
    void AddVariable(ScriptVariable variable);
    /// Ends the pass after the current line (the next-line position becomes the end of the file).
    void StopScript() { m_nNextPos = m_nFileSize; }

    DeviceScriptParams m_params;
    std::vector<ScriptVariable> m_variables;
    std::unordered_map<std::string, int> m_variableIndex;
    std::vector<ScriptLabel> m_labels;
    std::unordered_map<std::int32_t, std::size_t> m_labelIndex;
    std::vector<ForLoopRecord> m_loops;
    std::unordered_map<std::int32_t, std::size_t> m_loopOfVariable;  // variable index -> loop stack index
    int m_nLoopDepth = -1;
    bool m_bExitFalse = false;
    bool m_bBase = false;
    bool m_bRepeater = false;

    std::size_t m_nFileSize = 0;
    std::size_t m_nNextPos = 0;
    std::size_t m_nLineStart = 0;
    bool m_bBareLfNoted = false;
    std::uint64_t m_nStatementLimit = kDefaultStatementLimit;
    std::uint64_t m_nStatements = 0;

private:
    enum class ECut { StartCut, EndCut, StartOf, EndOf };
    bool CutText(const std::string& line, ECut how, const char* handler);
};
