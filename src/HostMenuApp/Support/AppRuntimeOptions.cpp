#include "HostMenuApp/Support/AppRuntimeOptions.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Base/Support/LaunchOption.hpp"
#include "MacHostCore/HostConfiguration.hpp"

namespace vemora {
namespace {

// The arguments the process was started with, as the kernel keeps them: no
// copy of argv has to be handed around, and Qt's own edits of argv do not matter.
std::vector<std::string> processArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Read once: the arguments cannot change, and views ask for options at every
// redraw, each reading of the file costing an open, reads and a close.
const std::vector<std::string>& launchArguments() {
  static const std::vector<std::string> arguments = processArguments();
  return arguments;
}

// A path as given when it cannot be made absolute (the current directory is gone).
std::filesystem::path fromCurrentDirectory(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::filesystem::path(path) : absolute;
}

}  // namespace

AppRuntimeOptions::AppRuntimeOptions(Environment environment, Arguments arguments)
    : environment_(std::move(environment)), arguments_(std::move(arguments)) {}

AppRuntimeOptions AppRuntimeOptions::process() {
  return AppRuntimeOptions(
      [](const std::string& key) -> std::optional<std::string> {
        const char* value = std::getenv(key.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [] { return launchArguments(); });
}

AppRuntimeOptions AppRuntimeOptions::fixed(std::map<std::string, std::string> environment,
                                           std::vector<std::string> arguments) {
  return AppRuntimeOptions(
      [environment = std::move(environment)](const std::string& key) -> std::optional<std::string> {
        auto found = environment.find(key);
        if (found == environment.end()) return std::nullopt;
        return found->second;
      },
      [arguments = std::move(arguments)] { return arguments; });
}

std::optional<std::string> AppRuntimeOptions::value(std::string_view environmentKey,
                                                    std::string_view argumentPrefix) const {
  return launchOptionValue(environment_(std::string(environmentKey)), argumentPrefix, arguments_());
}

bool AppRuntimeOptions::flag(std::string_view environmentKey, std::string_view argument) const {
  return launchOptionFlag(environment_(std::string(environmentKey)), argument, arguments_());
}

std::optional<std::string> AppRuntimeOptions::value(const LaunchValueOption& option) const {
  return value(option.environmentKey, option.argumentPrefix);
}

bool AppRuntimeOptions::flag(const LaunchFlagOption& option) const {
  return flag(option.environmentKey, option.argument);
}

std::filesystem::path AppRuntimeOptions::effectiveStateDirectory() const {
  std::optional<std::string> option = value(launch_option::stateDirectory);
  return option ? fromCurrentDirectory(*option) : HostConfiguration::defaultStateDirectory();
}

std::optional<std::filesystem::path> AppRuntimeOptions::recordEventsPath() const {
  std::optional<std::string> option = value(launch_option::recordEvents);
  if (!option) return std::nullopt;
  return fromCurrentDirectory(*option);
}

}  // namespace vemora
