#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vemora {

// How a launch option is read, by the desktop application and the headless host
// alike. `arguments` are the launch arguments in order (including the program's
// path, which no option matches).

// A value option: the environment variable's value when it is set and not empty
// (the environment wins), else the remainder of the first argument that begins
// with `argumentPrefix`. An empty remainder means absent, and later arguments
// with the prefix are not looked at.
std::optional<std::string> launchOptionValue(std::optional<std::string> environmentValue,
                                             std::string_view argumentPrefix, std::span<const std::string> arguments);

// A flag: on when the variable is exactly "1" (not "true", not "01"), else when
// one argument equals `argument` exactly; any other variable value leaves the
// argument deciding.
bool launchOptionFlag(const std::optional<std::string>& environmentValue, std::string_view argument,
                      std::span<const std::string> arguments);

}  // namespace vemora
