#include "MacHostPlatform/Browser/linux/LinuxBrowserControl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "MacHostPlatform/Browser/MacBrowserAXCommandError.hpp"
#include "MacHostPlatform/Browser/SystemMacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/linux/AtspiElementTree.hpp"
#include "MacHostPlatform/Browser/linux/AtspiThreadIdle.hpp"
#include "support/FakeInput.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

namespace browser = test::browser;

// Points the process at a display and buses that do not exist, and restores the
// environment afterwards.
class NoDesktop {
 public:
  NoDesktop() {
    set("DISPLAY", ":9999");
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vemora-test-bus");
    set("AT_SPI_BUS_ADDRESS", std::nullopt);
  }
  ~NoDesktop() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LinuxBrowserControl, WithoutDisplayOrAccessibilityBusItConstructsAndCallsFailAsDefined) {
  NoDesktop environment;
  test::IoThreadPool pool{1};

  auto service =
      makeLinuxBrowserControlService(std::make_shared<EventRecorder>(), std::make_shared<test::FakeInput>(), false);
  auto refresh = [&]() -> asio::awaitable<void> { co_await service->perform(HostBrowserAction::refresh); };
  try {
    pool.run(refresh);
    FAIL() << "refresh succeeded without a desktop";
  } catch (const HostBrowserControlError& error) {
    EXPECT_EQ(error.reason(), HostBrowserFailureReason::noSupportedBrowserFocused);
  }

  // libatspi ends the process when used without a bus; the tree must find out first.
  SystemMacBrowserAXCommandExecutor executor(std::make_shared<AtspiElementTree>());
  MacBrowserRunningApplication firefox;
  firefox.processIdentifier = 1;
  MacBrowserAXCommand back(HostBrowserAction::back,
                           MacBrowserProvider{"Firefox", {"firefox-esr.desktop"}, MacBrowserProviderKind::firefox});
  auto execute = [&]() -> asio::awaitable<MacBrowserAXCommandResult> {
    auto result = co_await executor.execute(back, firefox);
    co_return result;
  };
  EXPECT_THROW(
      {
        try {
          pool.run(execute);
        } catch (const MacBrowserAXCommandError& error) {
          EXPECT_EQ(error, MacBrowserAXCommandError::accessibilityNotTrusted());
          throw;
        }
      },
      MacBrowserAXCommandError);
  browser::waitUntilAtspiThreadIsIdle();
}

}  // namespace
}  // namespace vemora
