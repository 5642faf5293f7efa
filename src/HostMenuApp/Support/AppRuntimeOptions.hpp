#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// A launch option that carries a value: an environment variable, or an argument
// "<prefix><value>".
struct LaunchValueOption {
  std::string_view environmentKey;
  std::string_view argumentPrefix;
};

// A launch option that is on or off: the variable set to "1", or the argument.
struct LaunchFlagOption {
  std::string_view environmentKey;
  std::string_view argument;
};

// The application's launch options. They serve automated interface runs, dry
// runs, diagnostic recording and separate settings domains; with none set the
// application behaves normally.
namespace launch_option {
// The state directory, as a directory path.
inline constexpr LaunchValueOption stateDirectory{"WENDREL_HOST_STATE_DIR", "--state-dir="};
// Input is logged instead of injected, and mouse-and-keyboard control is not
// required before pairing.
inline constexpr LaunchFlagOption dryRun{"WENDREL_HOST_DRY_RUN", "--dry-run-input"};
// The event-recording file.
inline constexpr LaunchValueOption recordEvents{"WENDREL_HOST_RECORD_EVENTS", "--record-events="};
// Onboarding counts as complete for this run; the stored flag is not changed.
inline constexpr LaunchFlagOption skipOnboarding{"WENDREL_HOST_SKIP_ONBOARDING", "--skip-onboarding"};
// Both permissions count as granted.
inline constexpr LaunchFlagOption uiTestPermissions{"WENDREL_HOST_UI_TEST_PERMISSIONS", "--ui-test-permissions"};
// The name of the settings suite.
inline constexpr LaunchValueOption userDefaultsSuite{"WENDREL_HOST_USER_DEFAULTS_SUITE", "--user-defaults-suite="};
// Asks for the usage below, which is printed before anything else happens.
inline constexpr std::string_view help = "--help";

// What `--help` prints, and what follows the line on an unknown argument.
inline constexpr std::string_view usage =
    "usage: vemora-host [--state-dir=DIR] [--dry-run-input] [--record-events=FILE] [--skip-onboarding]\n"
    "                   [--ui-test-permissions] [--user-defaults-suite=NAME] [--help]\n"
    "  --state-dir=DIR             where the host keeps its identity and paired phones\n"
    "                              (also WENDREL_HOST_STATE_DIR, which wins)\n"
    "  --dry-run-input             input, media, browser and system commands are logged, not\n"
    "                              performed (also WENDREL_HOST_DRY_RUN=1)\n"
    "  --record-events=FILE        records every request and decision of the desktop services,\n"
    "                              one JSON line each, in a new file each run that only you\n"
    "                              can read (also WENDREL_HOST_RECORD_EVENTS, which wins)\n"
    "  --skip-onboarding           onboarding counts as done for this run\n"
    "                              (also WENDREL_HOST_SKIP_ONBOARDING=1)\n"
    "  --ui-test-permissions       both permissions count as granted, for automated interface\n"
    "                              runs (also WENDREL_HOST_UI_TEST_PERMISSIONS=1)\n"
    "  --user-defaults-suite=NAME  keeps the settings in NAME.json beside the usual file\n"
    "                              (also WENDREL_HOST_USER_DEFAULTS_SUITE, which wins)\n"
    "Qt's own options (-platform, -display, -style, ...) are accepted.\n"
    "Signals: SIGINT, SIGTERM or SIGHUP quits, as Quit does.\n";
}  // namespace launch_option

// Reads launch options from an environment and the launch arguments, asking both
// sources afresh at every call. The process's own options come from process(),
// whose arguments are read once, as they cannot change; tests pass fixed sources.
class AppRuntimeOptions {
 public:
  using Environment = std::function<std::optional<std::string>(const std::string& key)>;
  // The launch arguments in order, the program's path first.
  using Arguments = std::function<std::vector<std::string>()>;

  AppRuntimeOptions(Environment environment, Arguments arguments);

  // The process environment and the process's command line.
  static AppRuntimeOptions process();
  static AppRuntimeOptions fixed(std::map<std::string, std::string> environment, std::vector<std::string> arguments);

  // The environment's value when set and not empty, else the remainder of the
  // first argument with the prefix; an empty remainder is absent.
  std::optional<std::string> value(std::string_view environmentKey, std::string_view argumentPrefix) const;
  // On for the variable set to exactly "1", or for an argument equal to `argument`.
  bool flag(std::string_view environmentKey, std::string_view argument) const;

  std::optional<std::string> value(const LaunchValueOption& option) const;
  bool flag(const LaunchFlagOption& option) const;

  // Whether an argument is `--help`.
  bool asksForHelp() const;
  // The first argument that is neither one of the options above nor one of
  // Qt's own (`-platform xcb`, `--display=:1`, `-reverse`), with its value,
  // which a session or launcher may pass; none when each is one of them. A
  // mistyped option (`--dry-run`) would otherwise start the application as if
  // it had not been given.
  std::optional<std::string> unknownArgument() const;

  // The one rule by which every part of the application finds the state
  // directory: the state-directory option, a relative path taken from the current
  // directory, else the default state directory.
  std::filesystem::path effectiveStateDirectory() const;
  // The recording option as a path, a relative one taken from the current directory.
  std::optional<std::filesystem::path> recordEventsPath() const;

 private:
  Environment environment_;
  Arguments arguments_;
};

}  // namespace vemora
