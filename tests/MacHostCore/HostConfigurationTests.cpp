/*
 * Checks HostConfiguration defaults, how the host name is derived from a pretty name and a plain
 * hostname, how the pretty name is parsed from machine-info text, and how HostError compares and
 * describes itself.
 */
#include "MacHostCore/HostConfiguration.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Base/HostError.hpp"

namespace vemora {
namespace {

namespace configuration = host_configuration_detail;

TEST(HostConfiguration, Defaults) {
  // By default TCP uses 54321 and UDP 54322, with no path for recording events.
  HostConfiguration configuration;
  EXPECT_EQ(configuration.tcpPort, 54321);
  EXPECT_EQ(configuration.udpPort, 54322);
  EXPECT_FALSE(configuration.recordEventsPath.has_value());
  EXPECT_FALSE(configuration.appVersion.empty());
  // The ports are plain mutable fields that take any value up to 65535.
  configuration.tcpPort = 65535;
  EXPECT_EQ(configuration.tcpPort, 65535);
}

TEST(HostConfiguration, HostNameRules) {
  // A pretty name that is blank or only whitespace gives "Mac"; it does not fall back to the plain
  // hostname.
  EXPECT_EQ(configuration::hostNameFrom("   ", "plain"), "Mac");
  EXPECT_EQ(configuration::hostNameFrom("", "plain"), "Mac");
  // A non-blank pretty name is kept as it is, without trimming.
  EXPECT_EQ(configuration::hostNameFrom(" Studio ", "plain"), " Studio ");
  // With no pretty name the plain hostname is used, and with neither the result is "Mac".
  EXPECT_EQ(configuration::hostNameFrom(std::nullopt, "plain-host"), "plain-host");
  EXPECT_EQ(configuration::hostNameFrom(std::nullopt, std::nullopt), "Mac");
  EXPECT_FALSE(HostConfiguration::defaultHostName().empty());

  // The machine's pretty name is outside text: cut at a character boundary
  // ("ü" is two bytes, its first the bound's last), shorter ones kept as they are.
  constexpr std::size_t bound = HostConfiguration::maximumHostNameBytes;
  EXPECT_EQ(configuration::hostNameFrom(std::string(bound, 'a'), "plain"), std::string(bound, 'a'));
  // bound-1 'b' bytes plus the two bytes of "ü" make bound+1 bytes, so the whole "ü" is dropped.
  EXPECT_EQ(configuration::hostNameFrom(std::string(bound - 1, 'b') + "\xc3\xbc", "plain"),
            std::string(bound - 1, 'b'));
  // A plain hostname far longer than the limit is cut to the same bound.
  EXPECT_EQ(configuration::hostNameFrom(std::nullopt, std::string(1'200'000, 'c')), std::string(bound, 'c'));
}

TEST(HostConfiguration, PrettyHostNameIsReadFromMachineInfo) {
  // The surrounding quotes are removed from the value, and other keys such as CHASSIS are ignored.
  EXPECT_EQ(configuration::prettyHostNameFromMachineInfo("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n"),
            "Ada's Laptop");
  EXPECT_EQ(configuration::prettyHostNameFromMachineInfo("PRETTY_HOSTNAME=Desk\n"), "Desk");
  // Text without a PRETTY_HOSTNAME line gives nullopt.
  EXPECT_EQ(configuration::prettyHostNameFromMachineInfo("CHASSIS=vm\n"), std::nullopt);
}

TEST(HostError, EqualityAndDescription) {
  // Errors are equal only when both their kind and their message match.
  EXPECT_EQ(HostError::protocolViolation("x"), HostError::protocolViolation("x"));
  EXPECT_NE(HostError::protocolViolation("x"), HostError::unsupported("x"));
  EXPECT_NE(HostError::protocolViolation("x"), HostError::protocolViolation("y"));
  HostError closed = HostError::transportUnavailable("TCP connection closed.");
  EXPECT_STREQ(closed.what(), "TCP connection closed.");
  // errorDescription returns only the message, with no case name.
  EXPECT_EQ(errorDescription(std::make_exception_ptr(closed)), "TCP connection closed.");
  // Printed failure lines name the case and quote the message.
  EXPECT_EQ(errorDebugDescription(std::make_exception_ptr(closed)), "transportUnavailable(\"TCP connection closed.\")");
  // Exceptions that are not HostError fall back to their what() text.
  EXPECT_EQ(errorDebugDescription(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

}  // namespace
}  // namespace vemora
