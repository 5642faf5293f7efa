#include "HostMenuApp/Support/AppRuntimeOptions.hpp"

#include <array>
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

// Qt's own options, as its application and its X11 platform take them: with one
// dash or two, a value after "=" or in the next argument where it takes one.
// The application hands them to Qt no more than its own; a session manager or
// a launcher may pass them all the same.
struct QtOption {
  std::string_view name;
  bool takesValue;
};
constexpr std::array qtOptions = {
    QtOption{"platform", true},
    QtOption{"platformpluginpath", true},
    QtOption{"platformtheme", true},
    QtOption{"plugin", true},
    QtOption{"qwindowgeometry", true},
    QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true},
    QtOption{"geometry", true},
    QtOption{"icon", true},
    QtOption{"title", true},
    QtOption{"display", true},
    QtOption{"name", true},
    QtOption{"session", true},
    QtOption{"style", true},
    QtOption{"stylesheet", true},
    QtOption{"visual", true},
    QtOption{"ncols", true},
    QtOption{"qmljsdebugger", true},
    QtOption{"reverse", false},
    QtOption{"nograb", false},
    QtOption{"dograb", false},
    QtOption{"sync", false},
    QtOption{"cmap", false},
    QtOption{"widgetcount", false},
    QtOption{"testability", false},
};

// The Qt option `argument` is, if it is one.
std::optional<QtOption> qtOptionOf(std::string_view argument) {
  if (!argument.starts_with('-')) return std::nullopt;
  argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
  const std::string_view name = argument.substr(0, argument.find('='));
  for (const QtOption& option : qtOptions) {
    if (option.name == name) return option;
  }
  return std::nullopt;
}

// Whether `argument` is one of the application's own options.
bool isOwnOption(std::string_view argument) {
  for (std::string_view flag : {launch_option::dryRun.argument, launch_option::skipOnboarding.argument,
                                launch_option::uiTestPermissions.argument, launch_option::help}) {
    if (argument == flag) return true;
  }
  for (std::string_view prefix :
       {launch_option::stateDirectory.argumentPrefix, launch_option::recordEvents.argumentPrefix,
        launch_option::userDefaultsSuite.argumentPrefix}) {
    if (argument.starts_with(prefix)) return true;
  }
  return false;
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

bool AppRuntimeOptions::asksForHelp() const {
  return launchOptionFlag(std::nullopt, launch_option::help, arguments_());
}

std::optional<std::string> AppRuntimeOptions::unknownArgument() const {
  const std::vector<std::string> arguments = arguments_();
  // The program's path comes first.
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (isOwnOption(argument)) continue;
    const std::optional<QtOption> qt = qtOptionOf(argument);
    if (!qt) return argument;
    if (qt->takesValue && argument.find('=') == std::string::npos) ++index;
  }
  return std::nullopt;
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
