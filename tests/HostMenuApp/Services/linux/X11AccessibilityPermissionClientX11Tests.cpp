#include "HostMenuApp/Services/linux/X11AccessibilityPermissionClient.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "MacHostPlatform/linux/PrivateBus.hpp"

namespace vemora {
namespace {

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
  X11AccessibilityPermissionClient client;
  environment.unset("DISPLAY");
  EXPECT_FALSE(client.isTrusted());
  environment.set("DISPLAY", ":239");
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X239"));
  EXPECT_FALSE(client.isTrusted()) << "no server on that display";

  // An X server of the test's own that refuses synthetic input.
  std::unique_ptr<test::ChildProcess> server;
  std::string name;
  for (int number = 241; number < 260 && !server; ++number) {
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    name = ":" + std::to_string(number);
    server = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"Xvfb", name, "-nolisten", "tcp", "-extension", "XTEST"});
    if (!test::eventually(
            [&] { return test::runCommand("xdpyinfo -display " + name + " >/dev/null 2>&1").exitStatus == 0; })) {
      server.reset();
    }
  }
  if (!server) {
    if (testDesktopRuns()) FAIL() << "cannot start Xvfb";
    GTEST_SKIP() << "Xvfb is missing";
  }
  ASSERT_EQ(test::runCommand("xdpyinfo -display " + name + " | grep -c XTEST").output, "0\n");
  environment.set("DISPLAY", name);
  EXPECT_FALSE(client.isTrusted());
}

}  // namespace
}  // namespace vemora
