// One variable of a device script: declared in the script ("int n = 1;", "double d = 2.5;",
// "string s = "OK"") or predefined from the engine's parameter block ("channel", "SigQuality" ...).
#pragma once
#include <cstdint>
#include <string>

/// Type codes of script variables.
enum EScriptVariableType : std::int32_t {
    INT_TYPE = 0,
    DOUBLE_TYPE = 1,
    STRING_TYPE = 2,
};

/// A variable of the engine's store.
struct ScriptVariable {
    /// The declared or predefined name (compared exactly, case-sensitive).
    std::string m_strName;
    /// Used when the type is INT_TYPE.
    std::int32_t m_nValue = 0;
    /// Used when the type is DOUBLE_TYPE.
    double m_dValue = 0.0;
    /// Used when the type is STRING_TYPE; also the buffer of the reading and writing statements for
    /// every type.
    std::string m_strValue;
    /// The type code (EScriptVariableType).
    std::int32_t m_nType = INT_TYPE;
};
