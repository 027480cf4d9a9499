// The catalogue of user-facing warning texts, shown by number with the caption "Warning".
#pragma once

namespace periphery {

/// One entry of the catalogue: the warning's number and its English text.
struct WarningText {
    unsigned id;
    const char* text;
};

/// First and last id of the catalogue.
inline constexpr unsigned kFirstWarningId = 19600;
inline constexpr unsigned kLastWarningId = 19649;

/// The catalogue text of an id, or nullptr for an id outside it.
const char* WarningCatalogueText(unsigned id);
/// Registers the catalogue with the utility library's string table (idempotent), so that
/// CQivStringT::LoadStringW finds the texts.
void RegisterWarningCatalogue();

}  // namespace periphery
