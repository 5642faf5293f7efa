/*
 * Tests how launch options are read from environment variables and command-line arguments. A
 * non-empty variable beats an argument; values come from the first argument with the option's
 * prefix, and flags only from the exact argument or a variable set to exactly "1". The tests also
 * check that each option has both a variable and an argument, that arguments belonging neither to
 * the app nor to Qt are reported, and that options built from the process read the environment at
 * every call.
 */
#include "HostMenuApp/Support/AppRuntimeOptions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vemora {
namespace {

using Environment = std::map<std::string, std::string>;
using Arguments = std::vector<std::string>;

TEST(AppRuntimeOptions, AValueComesFromANonEmptyVariableElseFromTheFirstArgumentWithThePrefix) {
  struct Case {
    Environment environment;
    Arguments arguments;
    std::optional<std::string> expected;
  };
  // An empty variable falls through to the arguments; the first prefixed argument wins even when
  // its value is empty, giving no value; the bare option with no "=" and a longer option name do
  // not match.
  const std::vector<Case> cases = {
      {{{"WENDREL_HOST_STATE_DIR", "/a"}}, {"host", "--state-dir=/b"}, "/a"},
      {{{"WENDREL_HOST_STATE_DIR", ""}}, {"host", "--state-dir=/tmp/x"}, "/tmp/x"},
      {{}, {"host", "--state-dir=/first", "--state-dir=/second"}, "/first"},
      {{}, {"host", "--state-dir=", "--state-dir=/later"}, std::nullopt},
      {{}, {"host", "--state-dir", "--state-dir-x=/y"}, std::nullopt},
      {{}, {"host"}, std::nullopt},
      // The program's path is an argument like the others, first in the list.
      {{}, {"--state-dir=/as-program-path"}, "/as-program-path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppRuntimeOptions::fixed(c.environment, c.arguments).value(launch_option::stateDirectory), c.expected)
        << (c.arguments.size() > 1 ? c.arguments[1] : c.arguments.front());
  }
}

TEST(AppRuntimeOptions, AFlagIsOnForTheVariableSetToExactlyOneOrForTheExactArgument) {
  struct Case {
    std::optional<std::string> variable;
    Arguments arguments;
    bool expected;
  };
  // Any variable text other than exactly "1" leaves the flag off, yet the exact argument turns it
  // on even when the variable is "0"; an argument with "=1" or a shorter name does not count.
  const std::vector<Case> cases = {
      {"1", {"host"}, true},
      {"true", {"host"}, false},
      {"yes", {"host"}, false},
      {"01", {"host"}, false},
      {" 1", {"host"}, false},
      {std::nullopt, {"host", "--dry-run-input"}, true},
      {std::nullopt, {"host", "--dry-run-input=1"}, false},
      {std::nullopt, {"host", "--dry-run"}, false},
      {"0", {"host", "--dry-run-input"}, true},
      {std::nullopt, {"host"}, false},
  };
  for (const Case& c : cases) {
    Environment environment;
    if (c.variable) environment["WENDREL_HOST_DRY_RUN"] = *c.variable;
    EXPECT_EQ(AppRuntimeOptions::fixed(environment, c.arguments).flag(launch_option::dryRun), c.expected)
        << c.variable.value_or("(unset)") << " " << c.arguments.back();
  }
}

TEST(AppRuntimeOptions, EveryOptionHasItsVariableAndItsArgument) {
  struct Case {
    const char* variable;
    const char* variableValue;
    const char* argument;
    std::function<bool(const AppRuntimeOptions&)> isSet;
  };
  auto value = [](LaunchValueOption option) {
    // An option counts as set only when its value is exactly "v", the value every case supplies.
    return [option](const AppRuntimeOptions& options) { return options.value(option) == "v"; };
  };
  auto flag = [](LaunchFlagOption option) {
    return [option](const AppRuntimeOptions& options) { return options.flag(option); };
  };
  const std::vector<Case> cases = {
      {"WENDREL_HOST_STATE_DIR", "v", "--state-dir=v", value(launch_option::stateDirectory)},
      {"WENDREL_HOST_DRY_RUN", "1", "--dry-run-input", flag(launch_option::dryRun)},
      {"WENDREL_HOST_RECORD_EVENTS", "v", "--record-events=v", value(launch_option::recordEvents)},
      {"WENDREL_HOST_SKIP_ONBOARDING", "1", "--skip-onboarding", flag(launch_option::skipOnboarding)},
      {"WENDREL_HOST_UI_TEST_PERMISSIONS", "1", "--ui-test-permissions", flag(launch_option::uiTestPermissions)},
      {"WENDREL_HOST_USER_DEFAULTS_SUITE", "v", "--user-defaults-suite=v", value(launch_option::userDefaultsSuite)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.isSet(AppRuntimeOptions::fixed({{c.variable, c.variableValue}}, {"host"}))) << c.variable;
    EXPECT_TRUE(c.isSet(AppRuntimeOptions::fixed({}, {"host", c.argument}))) << c.argument;
    // With neither source, every option must read as unset.
    EXPECT_FALSE(c.isSet(AppRuntimeOptions::fixed({}, {"host"}))) << c.variable;
  }
}

// Every argument is one of the application's options or one of Qt's own, with
// the value Qt's takes; anything else is named, so that a mistyped option is
// not taken as absent.
TEST(AppRuntimeOptions, AnArgumentThatIsNeitherOursNorQtsIsNamedWithHelpAsked) {
  struct Case {
    Arguments arguments;
    std::optional<std::string> unknown;
    bool help = false;
  };
  // Only the first unknown argument is named, and --help is noted even alongside one; -h is not
  // taken as help. Qt options consume a following value, so "xcb" and ":1" are not strays, and a
  // trailing -display with no value is accepted. Unlike value lookup, the first element is skipped
  // here as the program's path.
  const std::vector<Case> cases = {
      {{"host"}, std::nullopt},
      {{"host", "--state-dir=/s", "--dry-run-input", "--record-events=e", "--skip-onboarding", "--ui-test-permissions",
        "--user-defaults-suite=x"},
       std::nullopt},
      {{"host", "--dry-run"}, "--dry-run"},
      {{"host", "--state-dir", "/s"}, "--state-dir"},
      {{"host", "--skip-onboarding=1"}, "--skip-onboarding=1"},
      {{"host", "stray"}, "stray"},
      {{"host", "-h"}, "-h"},
      {{"host", "--help"}, std::nullopt, true},
      {{"host", "--dry-run", "--help"}, "--dry-run", true},
      // Qt's, with one dash or two, a value after "=" or next.
      {{"host", "-platform", "xcb", "-display", ":1", "-reverse", "--style=fusion", "-session", "s1"}, std::nullopt},
      {{"host", "-platform", "xcb", "--dry-run"}, "--dry-run"},
      {{"host", "-platforms", "xcb"}, "-platforms"},
      {{"host", "-display"}, std::nullopt},
      // The program's path is no argument.
      {{"--dry-run"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const AppRuntimeOptions options = AppRuntimeOptions::fixed({}, c.arguments);
    EXPECT_EQ(options.unknownArgument(), c.unknown) << testing::PrintToString(c.arguments);
    EXPECT_EQ(options.asksForHelp(), c.help) << testing::PrintToString(c.arguments);
  }
}

TEST(AppRuntimeOptions, TheProcessOptionsReadTheEnvironmentAfreshOnEveryCall) {
  const char* variable = "VEMORA_APP_RUNTIME_OPTIONS_TEST";
  // Built before the variable changes, so each result below shows the environment being read at
  // the moment of the call.
  AppRuntimeOptions options = AppRuntimeOptions::process();
  ::unsetenv(variable);
  // The overloads taking a raw variable name and argument are used, so no launch option needs to
  // exist for this test.
  EXPECT_FALSE(options.flag(variable, "--not-an-argument-of-this-test"));
  ::setenv(variable, "1", 1);
  EXPECT_TRUE(options.flag(variable, "--not-an-argument-of-this-test"));
  ::setenv(variable, "/from/environment", 1);
  EXPECT_EQ(options.value(variable, "--not-an-argument-of-this-test="), "/from/environment");
  ::unsetenv(variable);
  EXPECT_EQ(options.value(variable, "--not-an-argument-of-this-test="), std::nullopt);
}

}  // namespace
}  // namespace vemora
