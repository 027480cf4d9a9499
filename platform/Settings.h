// Process settings of the platform layer: names with text values, set by the host (command-line
// options) or seeded from the environment (PERIPHERY_<NAME> with dots as underscores, upper case).
#pragma once
#include <optional>
#include <string>

namespace qiv_platform {

/// The setting's value: set explicitly, else from the environment, else nothing.
std::optional<std::string> GetSetting(const std::string& name);
std::string GetSetting(const std::string& name, const std::string& fallback);
void SetSetting(const std::string& name, const std::string& value);
void ClearSetting(const std::string& name);
/// Forgets every explicit setting (tests).
void ClearSettings();

}  // namespace qiv_platform
