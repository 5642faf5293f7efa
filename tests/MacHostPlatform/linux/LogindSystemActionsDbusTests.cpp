// System actions against a logind mock on a private system bus and a session
// manager mock on a private session bus: what reaches each is read back from the
// mock's own call log. Nothing here can reach the machine's own system bus: every
// test names its private bus before a service is built, and the guard refuses the
// machine's bus while tests run.
#include "MacHostPlatform/linux/LogindSystemActions.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include "Base/HostError.hpp"
#include "MacHostPlatform/MacSystemCommandService.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "MacHostPlatform/linux/SystemBusGuard.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// Show desktop is an X request, proved under Xvfb elsewhere.
class NoWorkspace : public MacSystemWorkspaceVisibility {
 public:
  // Completes at once without doing anything, so the service can be built without an X display.
  asio::awaitable<void> showDesktop() override { co_return; }
};

// Each test gets private system and session buses and a logind mock; only the tests that need a
// session manager mock start one.
class LogindSystemActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!systemBus.answering() || !sessionBus.answering() || !logind->answering()) {
      if (std::getenv("VEMORA_TEST_DESKTOP")) FAIL() << "cannot start a private bus with a logind mock";
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    }
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
    environment.set("DBUS_SESSION_BUS_ADDRESS", sessionBus.address());
    environment.set("XDG_SESSION_ID", "c1");
    environment.set("VEMORA_TEST_DESKTOP", "1");
    // Checks that systemBusAddress() resolves to the private bus just set, before any service is
    // built.
    ASSERT_EQ(systemBusAddress(), systemBus.address());
  }

  struct SessionManagerMethod {
    std::string name;
    std::string signature;
  };

  // Starts a dbusmock that owns the given name on the session bus, and adds each listed method
  // with no return value and an empty body. The log is then marked, so only calls made by the test
  // are seen.
  void startSessionManager(const std::string& service, const std::string& path, const std::string& interface,
                           const std::vector<SessionManagerMethod>& methods) {
    sessionManager = std::make_unique<test::DbusMock>(sessionBus.address(), false,
                                                      std::vector<std::string>{service, path, interface}, service);
    ASSERT_TRUE(sessionManager->answering());
    for (const auto& method : methods) {
      auto added = test::gdbusCall(sessionBus.address(), service, path, "org.freedesktop.DBus.Mock.AddMethod",
                                   {interface, method.name, method.signature, "", ""});
      ASSERT_EQ(added.exitStatus, 0) << added.output;
    }
    sessionManager->markLog();
  }

  // One LogindSystemActions object fills three of the service's roles and NoWorkspace fills the
  // fourth; dryRun is passed straight through to the service.
  std::unique_ptr<MacSystemCommandService> makeService(bool dryRun = false) {
    auto logindActions = std::make_shared<LogindSystemActions>(std::make_shared<SessionManagerDialogs>());
    return std::make_unique<MacSystemCommandService>(std::make_shared<EventRecorder>(), dryRun, logindActions,
                                                     logindActions, std::make_shared<NoWorkspace>(), logindActions);
  }

  // The error the call ended with, or null.
  std::exception_ptr perform(MacSystemCommandService& service, HostSystemAction action, std::uint32_t delay, bool force,
                             TaskHandle task = {}) {
    // Any exception, not only HostError, is caught and handed back, so a failed action never
    // throws out of this helper.
    return pool.run([&]() -> asio::awaitable<std::exception_ptr> {
      try {
        co_await service.perform(action, delay, force, task);
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    });
  }

  test::PrivateBus systemBus{"system"};
  test::PrivateBus sessionBus{"session"};
  std::unique_ptr<test::DbusMock> logind = systemBus.startLogindMock();
  std::unique_ptr<test::DbusMock> sessionManager;
  test::ScopedEnvironment environment;
  test::IoThreadPool pool;
};

// Forced shutdown, restart and logout, and sleep and lock whether forced or not, must each reach
// logind as exactly one call, logged with False or the session id c1 as its argument.
TEST_F(LogindSystemActionsTest, ForcedRequestsSleepAndLockEachMakeExactlyOneLogindCall) {
  struct Case {
    HostSystemAction action;
    bool force;
    std::string call;
  };
  const std::vector<Case> cases = {
      {HostSystemAction::shutdown, true, "PowerOff False"},        {HostSystemAction::restart, true, "Reboot False"},
      {HostSystemAction::logout, true, "TerminateSession \"c1\""}, {HostSystemAction::sleep, true, "Suspend False"},
      {HostSystemAction::sleep, false, "Suspend False"},           {HostSystemAction::lock, true, "LockSession \"c1\""},
      {HostSystemAction::lock, false, "LockSession \"c1\""},
  };
  auto service = makeService();
  // One service serves every case; the log is marked per case, so each case expects its single
  // call alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    logind->markLog();
    EXPECT_EQ(perform(*service, c.action, 0, c.force), nullptr);
    EXPECT_EQ(logind->calls(), std::vector<std::string>{c.call});
  }
}

// Three session managers are started in turn. Unforced shutdown, restart and logout must go to the
// running manager alone, and logind must see nothing.
TEST_F(LogindSystemActionsTest, UnforcedSessionRequestsOnlyAskTheSessionManager) {
  struct Case {
    std::string service;
    std::string path;
    std::string interface;
    std::vector<SessionManagerMethod> methods;
    std::vector<std::string> calls;  // for shut down, restart, log out
  };
  // The xfce mock offers only Logout with two booleans, and all three actions are expected to call
  // it with True True.
  const std::vector<Case> cases = {
      {"org.gnome.SessionManager",
       "/org/gnome/SessionManager",
       "org.gnome.SessionManager",
       {{"Shutdown", ""}, {"Reboot", ""}, {"Logout", "u"}},
       {"Shutdown", "Reboot", "Logout 0"}},
      {"org.kde.LogoutPrompt",
       "/LogoutPrompt",
       "org.kde.LogoutPrompt",
       {{"promptShutDown", ""}, {"promptReboot", ""}, {"promptLogout", ""}},
       {"promptShutDown", "promptReboot", "promptLogout"}},
      {"org.xfce.SessionManager",
       "/org/xfce/SessionManager",
       "org.xfce.Session.Manager",
       {{"Logout", "bb"}},
       {"Logout True True", "Logout True True", "Logout True True"}},
  };
  auto service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    // Only one manager is on the bus at a time; the reset at the end of each case removes it
    // before the next one starts.
    startSessionManager(c.service, c.path, c.interface, c.methods);
    EXPECT_EQ(perform(*service, HostSystemAction::shutdown, 0, false), nullptr);
    EXPECT_EQ(perform(*service, HostSystemAction::restart, 0, false), nullptr);
    EXPECT_EQ(perform(*service, HostSystemAction::logout, 0, false), nullptr);
    EXPECT_EQ(sessionManager->calls(), c.calls);
    sessionManager.reset();
  }
  EXPECT_TRUE(logind->calls().empty());
}

TEST_F(LogindSystemActionsTest, WithoutASessionManagerAnUnforcedShutdownFailsAndCallsNothing) {
  auto service = makeService();
  std::exception_ptr error = perform(*service, HostSystemAction::shutdown, 0, false);
  ASSERT_NE(error, nullptr);
  // The message names the three session manager services that were asked for.
  EXPECT_EQ(errorDescription(error),
            "shutdown failed: no session manager answers on the session bus (asked for org.gnome.SessionManager, "
            "org.kde.LogoutPrompt, org.xfce.SessionManager)");
  EXPECT_TRUE(logind->calls().empty());
}

TEST_F(LogindSystemActionsTest, DelayedForcedRestartDryRunAndCancelledDelay) {
  auto service = makeService();
  auto start = std::chrono::steady_clock::now();
  // The 1 s delay is waited out first: at least one second passes, and then exactly one Reboot
  // reaches logind.
  EXPECT_EQ(perform(*service, HostSystemAction::restart, 1, true), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(logind->calls(), std::vector<std::string>{"Reboot False"});

  logind->markLog();
  // Neither the delayed shutdown nor the lock of the dry-run service may reach logind; the empty
  // log checked at the end covers both.
  auto dryRun = makeService(true);
  EXPECT_EQ(perform(*dryRun, HostSystemAction::shutdown, 1, true), nullptr);
  EXPECT_EQ(perform(*dryRun, HostSystemAction::lock, 0, false), nullptr);

  // The timer handler holds a copy of the handle, and the test relies on cancelling that copy to
  // cancel the perform below.
  TaskHandle task;
  asio::steady_timer soon(pool.executor(), 100ms);
  soon.async_wait([task](std::error_code) { task.cancel(); });
  // The 10 s delay is cancelled after 100 ms, so perform ends with an error and no PowerOff is
  // sent.
  EXPECT_NE(perform(*service, HostSystemAction::shutdown, 10, true, task), nullptr);
  EXPECT_TRUE(logind->calls().empty());
}

TEST_F(LogindSystemActionsTest, RefusalsNameTheCallAndTheBusError) {
  // Replaces PowerOff on the mock with a method that raises a D-Bus authorization error, so a
  // forced shutdown is refused.
  auto refused = test::gdbusCall(systemBus.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock.AddMethod",
                                 {"org.freedesktop.login1.Manager", "PowerOff", "b", "",
                                  "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                                  "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')"});
  ASSERT_EQ(refused.exitStatus, 0) << refused.output;
  auto service = makeService();
  // The message carries the action, the interface and method, the object path, the bus error's
  // name and its text.
  EXPECT_EQ(errorDescription(perform(*service, HostSystemAction::shutdown, 0, true)),
            "shutdown failed: D-Bus call org.freedesktop.login1.Manager.PowerOff on /org/freedesktop/login1 failed: "
            "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired: Interactive authentication required.");

  // The guard in use: a refused bus address fails the action before any call.
  // (A loopback port that nothing serves, so even a broken guard reaches nothing.)
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", "tcp:host=127.0.0.1,port=9");
  auto guarded = makeService();
  // The guard's message quotes the refused address; lock is the action tried here, and the log was
  // never asked.
  EXPECT_EQ(errorDescription(perform(*guarded, HostSystemAction::lock, 0, true)),
            "Lock screen failed: the machine's system bus is refused while tests run: DBUS_SYSTEM_BUS_ADDRESS must "
            "name a private bus socket (it is \"tcp:host=127.0.0.1,port=9\")");
}

}  // namespace
}  // namespace vemora
