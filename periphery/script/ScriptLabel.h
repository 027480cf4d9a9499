// A numbered label of a device script ("label 3"): a jump to it continues with the line after it.
#pragma once
#include <cstddef>
#include <cstdint>

/// A label: its number and where the run continues after a jump to it.
struct ScriptLabel {
    /// The label number.
    std::int32_t m_nLabel = 0;
    /// File offset of the first byte of the line after the label line.
    std::size_t m_nOffset = 0;
};
