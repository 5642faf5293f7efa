/*
 * Reads one launch option, giving a non-empty environment value precedence and otherwise falling
 * back to the launch arguments.
 */
#include "Base/Support/LaunchOption.hpp"

#include <algorithm>

namespace vemora {

std::optional<std::string> launchOptionValue(std::optional<std::string> environmentValue,
                                             std::string_view argumentPrefix, std::span<const std::string> arguments) {
  if (environmentValue && !environmentValue->empty()) return environmentValue;
  auto first = std::find_if(arguments.begin(), arguments.end(),
                            [&](const std::string& argument) { return argument.starts_with(argumentPrefix); });
  // With prefix "--port=", a bare "--port=" gives none rather than an empty string, and the search
  // stops there.
  if (first == arguments.end() || first->size() == argumentPrefix.size()) return std::nullopt;
  return first->substr(argumentPrefix.size());
}

bool launchOptionFlag(const std::optional<std::string>& environmentValue, std::string_view argument,
                      std::span<const std::string> arguments) {
  // An empty optional never equals "1", so an unset variable leaves the arguments deciding.
  if (environmentValue == "1") return true;
  return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

}  // namespace vemora
