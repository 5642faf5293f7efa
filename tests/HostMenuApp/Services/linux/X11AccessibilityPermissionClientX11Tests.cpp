/*
 * Tests the X11 accessibility permission client against real displays: the test desktop's own
 * display must be trusted, and a missing DISPLAY, a display with no server, or a private Xvfb
 * started without XTEST must not be. Setting VEMORA_TEST_DESKTOP turns the skips for a missing
 * display or Xvfb into failures.
 */
#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"

namespace vemora {
namespace {

// Set only where the test desktop is meant to be available, so a missing display there is an error
// rather than a skip.
bool testDesktopRuns() { return std::getenv("VEMORA_TEST_DESKTOP") != nullptr; }

TEST(X11AccessibilityPermissionClientTest, TrustedOnTheTestDesktopsDisplay) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (testDesktopRuns()) FAIL() << "the test desktop sets no DISPLAY";
    GTEST_SKIP() << "no X display (DISPLAY is unset)";
  }
  X11AccessibilityPermissionClient client;
  EXPECT_TRUE(client.isTrusted());
  EXPECT_TRUE(client.requestPrompt());
}

TEST(X11AccessibilityPermissionClientTest, NotTrustedWithoutADisplayOrOnADisplayWithoutSyntheticInput) {
  test::ScopedEnvironment environment;
  // Made before DISPLAY changes, so each isTrusted call below has to read the display anew rather
  // than keep what it saw at construction.
  X11AccessibilityPermissionClient client;
  environment.unset("DISPLAY");
  EXPECT_FALSE(client.isTrusted());
  environment.set("DISPLAY", ":239");
  // Guards the next expectation: with no socket for this display, a false result can only come
  // from there being no server.
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X239"));
  EXPECT_FALSE(client.isTrusted()) << "no server on that display";

  // An X server of the test's own that refuses synthetic input.
  test::PrivateDisplay server("640x480x24", {"-extension", "XTEST"});
  if (!server.answering()) {
    if (testDesktopRuns()) FAIL() << "cannot start Xvfb";
    GTEST_SKIP() << "Xvfb is missing";
  }
  const std::string& name = server.name();
  // grep -c prints the count of matching lines, so "0" proves the server lists no XTEST extension.
  ASSERT_EQ(test::runCommand("xdpyinfo -display " + name + " | grep -c XTEST").output, "0\n");
  environment.set("DISPLAY", name);
  EXPECT_FALSE(client.isTrusted());
}

}  // namespace
}  // namespace vemora
