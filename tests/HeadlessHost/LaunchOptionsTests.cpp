/*
 * Checks how the headless host reads its launch options from environment variables and
 * command-line arguments. `launchOptionValue` picks one value from an environment value and
 * prefixed arguments, and `parseHeadlessHostOptions` builds the whole options set from an
 * environment lookup and an argument list. The tests cover the defaults, relative paths made
 * absolute, the environment winning over arguments, and the exact error text for arguments it
 * refuses.
 */
#include "HeadlessHost/LaunchOptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "MacHostCore/HostConfiguration.hpp"

namespace vemora {
namespace {

using Arguments = std::vector<std::string>;
using Variables = std::map<std::string, std::string>;

// An environment holding `variables` and nothing else.
EnvironmentVariable environmentOf(Variables variables) {
  // The map is moved into the lambda, so the lookup keeps working after `variables` goes out of
  // scope; a name not in it reads as unset.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(LaunchOptions, AValueComesFromTheEnvironmentElseFromTheFirstArgumentWithThePrefix) {
  struct Case {
    std::optional<std::string> environment;
    Arguments arguments;
    std::optional<std::string> expected;
  };
  // The second case shows that an empty environment value counts as unset, so the argument
  // decides. The fourth shows that only the prefix is cut off, so "--state-dir==x" yields "=x".
  const std::vector<Case> cases = {
      {"/from/env", {"--state-dir=/from/arg"}, "/from/env"},
      {"", {"--state-dir=/from/arg"}, "/from/arg"},
      {std::nullopt, {"--tcp-port=1", "--state-dir=/a", "--state-dir=/b"}, "/a"},
      {std::nullopt, {"--state-dir==x"}, "=x"},
      // An empty remainder is absent, and the later argument is not looked at.
      {std::nullopt, {"--state-dir=", "--state-dir=/later"}, std::nullopt},
      {std::nullopt, {"--state-dir", "-state-dir=/x"}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The first argument is streamed as a label so that a failing case can be told apart.
    EXPECT_EQ(launchOptionValue(c.environment, "--state-dir=", c.arguments), c.expected)
        << (c.arguments.empty() ? "" : c.arguments.front());
  }
}

TEST(LaunchOptions, TheHostTakesItsStateDirectoryAndPorts) {
  HeadlessHostOptions defaults = parseHeadlessHostOptions(environmentOf({}), Arguments{});
  EXPECT_EQ(defaults.stateDirectory, HostConfiguration::defaultStateDirectory());
  EXPECT_EQ(defaults.tcpPort, HostConfiguration::defaultTcpPort);
  EXPECT_EQ(defaults.udpPort, HostConfiguration::defaultUdpPort);
  EXPECT_FALSE(defaults.dryRun);
  EXPECT_EQ(defaults.recordEventsPath, std::nullopt);

  HeadlessHostOptions given = parseHeadlessHostOptions(
      environmentOf({}), Arguments{"--state-dir=relative/state", "--tcp-port=0", "--udp-port=65535"});
  // A relative state directory is resolved against the working directory at parse time.
  EXPECT_EQ(given.stateDirectory, std::filesystem::current_path() / "relative/state");
  EXPECT_EQ(given.tcpPort, 0);
  EXPECT_EQ(given.udpPort, 65535);

  // WENDREL_HOST_STATE_DIR wins over --state-dir=. An empty --tcp-port= keeps the default port
  // instead of being refused, unlike " 80" in the refusal test below.
  HeadlessHostOptions fromEnvironment = parseHeadlessHostOptions(
      environmentOf({{"WENDREL_HOST_STATE_DIR", "/env/state"}}), Arguments{"--state-dir=/arg/state", "--tcp-port="});
  EXPECT_EQ(fromEnvironment.stateDirectory, "/env/state");
  EXPECT_EQ(fromEnvironment.tcpPort, HostConfiguration::defaultTcpPort);
}

TEST(LaunchOptions, TheDryRunIsAFlagAndTheRecordingPathAValueOption) {
  struct Case {
    Variables environment;
    Arguments arguments;
    bool dryRun;
    std::optional<std::filesystem::path> recordEventsPath;
  };
  const std::filesystem::path here = std::filesystem::current_path();
  const std::vector<Case> cases = {
      {{{"WENDREL_HOST_DRY_RUN", "1"}}, {}, true, std::nullopt},
      // Only "1" turns the flag on; any other value leaves the argument deciding.
      {{{"WENDREL_HOST_DRY_RUN", "true"}}, {}, false, std::nullopt},
      {{{"WENDREL_HOST_DRY_RUN", "0"}}, {"--dry-run-input"}, true, std::nullopt},
      {{{"WENDREL_HOST_RECORD_EVENTS", "/env/events.jsonl"}},
       {"--record-events=/arg/events.jsonl"},
       false,
       "/env/events.jsonl"},
      {{{"WENDREL_HOST_RECORD_EVENTS", ""}}, {"--record-events=events.jsonl"}, false, here / "events.jsonl"},
      {{}, {"--record-events=", "--record-events=/later.jsonl"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    HeadlessHostOptions options = parseHeadlessHostOptions(environmentOf(c.environment), c.arguments);
    // Every case without arguments sets an environment variable, so `begin()` on the environment
    // map always has an element to read here.
    std::string label = c.arguments.empty() ? c.environment.begin()->second : c.arguments.front();
    EXPECT_EQ(options.dryRun, c.dryRun) << label;
    EXPECT_EQ(options.recordEventsPath, c.recordEventsPath) << label;
  }
}

// Each argument is parsed on its own. A parse that returns fails the case, and the message is
// compared exactly. A leading space in a port is refused, and the --dry-run-input flag takes no
// value.
TEST(LaunchOptions, UnknownArgumentsAndBadPortsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--tcp-port=65536", "--tcp-port= takes a port number from 0 to 65535, not \"65536\"."},
      {"--udp-port=-1", "--udp-port= takes a port number from 0 to 65535, not \"-1\"."},
      {"--tcp-port=80x", "--tcp-port= takes a port number from 0 to 65535, not \"80x\"."},
      {"--tcp-port= 80", "--tcp-port= takes a port number from 0 to 65535, not \" 80\"."},
      {"--state-dir", "Unknown argument \"--state-dir\"."},
      {"--dry-run-input=1", "Unknown argument \"--dry-run-input=1\"."},
      {"--record-events", "Unknown argument \"--record-events\"."},
  };
  for (const auto& [argument, message] : cases) {
    try {
      parseHeadlessHostOptions(environmentOf({}), Arguments{argument});
      ADD_FAILURE() << argument << " was accepted";
    } catch (const LaunchOptionError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace vemora
