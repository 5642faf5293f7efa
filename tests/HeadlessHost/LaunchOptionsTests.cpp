#include "HeadlessHost/LaunchOptions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "MacHostCore/HostConfiguration.hpp"

namespace vemora {
namespace {

using Arguments = std::vector<std::string>;

TEST(LaunchOptions, AValueComesFromTheEnvironmentElseFromTheFirstArgumentWithThePrefix) {
  struct Case {
    std::optional<std::string> environment;
    Arguments arguments;
    std::optional<std::string> expected;
  };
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
    EXPECT_EQ(launchOptionValue(c.environment, "--state-dir=", c.arguments), c.expected)
        << (c.arguments.empty() ? "" : c.arguments.front());
  }
}

TEST(LaunchOptions, TheHostTakesItsStateDirectoryAndPorts) {
  HeadlessHostOptions defaults = parseHeadlessHostOptions(std::nullopt, Arguments{});
  EXPECT_EQ(defaults.stateDirectory, HostConfiguration::defaultStateDirectory());
  EXPECT_EQ(defaults.tcpPort, HostConfiguration::defaultTcpPort);
  EXPECT_EQ(defaults.udpPort, HostConfiguration::defaultUdpPort);

  HeadlessHostOptions given = parseHeadlessHostOptions(
      std::nullopt, Arguments{"--state-dir=relative/state", "--tcp-port=0", "--udp-port=65535"});
  EXPECT_EQ(given.stateDirectory, std::filesystem::current_path() / "relative/state");
  EXPECT_EQ(given.tcpPort, 0);
  EXPECT_EQ(given.udpPort, 65535);

  HeadlessHostOptions fromEnvironment =
      parseHeadlessHostOptions("/env/state", Arguments{"--state-dir=/arg/state", "--tcp-port="});
  EXPECT_EQ(fromEnvironment.stateDirectory, "/env/state");
  EXPECT_EQ(fromEnvironment.tcpPort, HostConfiguration::defaultTcpPort);
}

TEST(LaunchOptions, UnknownArgumentsAndBadPortsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--tcp-port=65536", "--tcp-port= takes a port number from 0 to 65535, not \"65536\"."},
      {"--udp-port=-1", "--udp-port= takes a port number from 0 to 65535, not \"-1\"."},
      {"--tcp-port=80x", "--tcp-port= takes a port number from 0 to 65535, not \"80x\"."},
      {"--tcp-port= 80", "--tcp-port= takes a port number from 0 to 65535, not \" 80\"."},
      {"--state-dir", "Unknown argument \"--state-dir\"."},
      {"--dry-run-input", "Unknown argument \"--dry-run-input\"."},
  };
  for (const auto& [argument, message] : cases) {
    try {
      parseHeadlessHostOptions(std::nullopt, Arguments{argument});
      ADD_FAILURE() << argument << " was accepted";
    } catch (const LaunchOptionError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace vemora
