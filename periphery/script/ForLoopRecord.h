// One open "begin_for" loop of a device script, on the engine's loop stack.
#pragma once
#include <cstddef>
#include <cstdint>

/// What the engine keeps of an open loop.
struct ForLoopRecord {
    /// Index of the loop variable in the engine's variable store.
    std::int32_t m_nVariable = -1;
    /// File offset of the line after the "begin_for" line.
    std::size_t m_nBodyPos = 0;
    /// Loop depth when the loop was opened (0 for the outermost).
    std::int32_t m_nDepth = 0;
    /// Last value of the loop variable.
    std::int32_t m_nLimit = 0;
    /// Value of the loop variable when the loop was opened.
    std::int32_t m_nStart = 0;
};
