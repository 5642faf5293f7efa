// Show desktop on an X display of the test's own (it hides every window, which
// would disturb other tests on a shared display), read back with xprop and
// xwininfo as any other X client sees it.
#include "MacHostPlatform/linux/EwmhShowDesktop.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/PrivateDisplay.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

std::optional<HostError> showDesktopError(EwmhShowDesktop& backend, test::IoThreadPool& pool) {
  return pool.run([&]() -> asio::awaitable<std::optional<HostError>> {
    try {
      co_await backend.showDesktop();
    } catch (const HostError& error) {
      co_return error;
    }
    co_return std::nullopt;
  });
}

std::string rootProperty(const std::string& display, const std::string& name) {
  return test::runCommand("xprop -display " + display + " -root " + name).output;
}

bool windowIsViewable(const std::string& display, const std::string& title) {
  return test::runCommand("xwininfo -display " + display + " -name " + test::shellQuoted(title))
             .output.find("Map State: IsViewable") != std::string::npos;
}

TEST(EwmhShowDesktop, HidesEveryWindowThroughTheWindowManagerAndSaysWhenItCannot) {
  test::PrivateDisplay display;
  if (!display.answering()) {
    if (std::getenv("VEMORA_TEST_DESKTOP")) FAIL() << "cannot start Xvfb";
    GTEST_SKIP() << "Xvfb is missing";
  }
  test::ScopedEnvironment environment;
  test::IoThreadPool pool;
  EwmhShowDesktop backend;

  environment.set("DISPLAY", ":239");
  EXPECT_EQ(showDesktopError(backend, pool),
            HostError::operationFailed("Show desktop failed: cannot open the X display."));

  environment.set("DISPLAY", display.name());
  EXPECT_EQ(showDesktopError(backend, pool),
            HostError::unsupported("Show desktop failed: the window manager does not offer showing the desktop."));

  // The window comes first: openbox takes over windows it finds at its start,
  // while a window mapped during its start-up may be missed.
  display.startClient({"xmessage", "-name", "vemora-window", "-title", "vemora-window", "still here"});
  ASSERT_TRUE(test::eventually([&] { return windowIsViewable(display.name(), "vemora-window"); }));
  ASSERT_TRUE(display.startWindowManager());
  ASSERT_TRUE(test::eventually(
      [&] { return rootProperty(display.name(), "_NET_CLIENT_LIST").find("window id") != std::string::npos; }));
  EXPECT_NE(rootProperty(display.name(), "_NET_SHOWING_DESKTOP").find("= 0"), std::string::npos);
  EXPECT_TRUE(windowIsViewable(display.name(), "vemora-window"));

  EXPECT_EQ(showDesktopError(backend, pool), std::nullopt);
  EXPECT_TRUE(test::eventually(
      [&] { return rootProperty(display.name(), "_NET_SHOWING_DESKTOP").find("= 1") != std::string::npos; }));
  EXPECT_FALSE(windowIsViewable(display.name(), "vemora-window"));
}

}  // namespace
}  // namespace vemora
