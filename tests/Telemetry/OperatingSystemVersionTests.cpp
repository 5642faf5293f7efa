/*
 * Checks that osReleaseVersion returns the VERSION_ID value from os-release text with double or
 * single quotes removed. It returns no value when the key is absent or appears only as the end of
 * a longer key name.
 */
#include "Telemetry/OperatingSystemVersion.hpp"

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(OperatingSystemVersion, TheVersionIdOfOsReleaseWithoutItsQuotes) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"NAME=Ubuntu\nVERSION_ID=22.04", "22.04"},
      {"VERSION_ID='3.19.1'\n", "3.19.1"},
      {"NAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n", std::nullopt},
      {"MY_VERSION_ID=7\n", std::nullopt},
  };
  // The whole text is streamed on failure, so a failing case shows exactly which input it was.
  for (const Case& c : cases) EXPECT_EQ(osReleaseVersion(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace vemora
