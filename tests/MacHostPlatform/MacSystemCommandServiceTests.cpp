/*
 * Tests the system command service against one fake that stands in for the lock screen, sleep,
 * workspace and login window event roles at once, recording each call by name. Each test builds a
 * service over an event recorder writing events.jsonl in a temporary directory and runs perform
 * inside a coroutine on the pool. It then compares the fake's call list with the recorded event
 * texts. Together the tests pin which platform call each action and force flag reaches, that the
 * delay passes before the call, that cancelling during the delay performs nothing, and which
 * failures are wrapped and which pass on.
 */
#include "MacHostPlatform/MacSystemCommandService.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <fstream>
#include <limits>

#include "Base/HostError.hpp"
#include "support/CallRecorder.hpp"
#include "support/IoThreadPool.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// Every way the service touches the system, recorded as "send(showShutdownDialog)",
// "sleepNow()", "lockScreen()" and "showDesktop()".
class FakeSystemPlatform : public MacSystemLockScreenControlling,
                           public MacSystemSleepControlling,
                           public MacSystemWorkspaceVisibility,
                           public LoginwindowAppleEventSending,
                           public test::CallRecorder {
 public:
  // Each override returns the recorder's awaitable for its name, so a failure queued with failNext
  // under that name reaches the service as the error of the awaited call.
  asio::awaitable<void> lockScreen() override { return enter("lockScreen()"); }
  asio::awaitable<void> sleepNow() override { return enter("sleepNow()"); }
  asio::awaitable<void> showDesktop() override { return enter("showDesktop()"); }
  asio::awaitable<void> send(LoginwindowAppleEvent event) override { return enter("send(" + caseName(event) + ")"); }
};

class MacSystemCommandServiceTest : public ::testing::Test {
 protected:
  // The same fake fills all four platform roles, so one call list shows the order of calls across
  // all of them.
  MacSystemCommandService makeService(bool dryRun = false) {
    return MacSystemCommandService(recorder, dryRun, platform, platform, platform, platform);
  }

  // Takes from each line the text between the ten-character marker ,"event":" and the closing "}
  // that ends the line. For example, a line ending ,"event":"system:lock:delay=0:force=false"}
  // yields system:lock:delay=0:force=false.
  std::vector<std::string> recordedEvents() const {
    std::ifstream file(directory.path() / "events.jsonl");
    std::vector<std::string> events;
    for (std::string line; std::getline(file, line);) {
      auto start = line.find(",\"event\":\"") + 10;
      events.push_back(line.substr(start, line.size() - start - 2));
    }
    return events;
  }

  test::TemporaryDirectory directory;
  // The recorder writes to the same file that recordedEvents reads back.
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>(directory.path() / "events.jsonl");
  std::shared_ptr<FakeSystemPlatform> platform = std::make_shared<FakeSystemPlatform>();
  test::IoThreadPool pool;
};

// Only shutdown, restart and logout change with force, choosing between a dialog or plain logout
// and the immediate event; sleep, lock and showDesktop make the same call either way.
TEST_F(MacSystemCommandServiceTest, EachActionReachesItsOneSystemCallWithAndWithoutForce) {
  struct Case {
    HostSystemAction action;
    std::string unforced;
    std::string forced;
  };
  const std::vector<Case> cases = {
      {HostSystemAction::shutdown, "send(showShutdownDialog)", "send(shutdown)"},
      {HostSystemAction::restart, "send(showRestartDialog)", "send(restart)"},
      {HostSystemAction::logout, "send(logout)", "send(reallyLogout)"},
      {HostSystemAction::sleep, "sleepNow()", "sleepNow()"},
      {HostSystemAction::lock, "lockScreen()", "lockScreen()"},
      {HostSystemAction::showDesktop, "showDesktop()", "showDesktop()"},
  };
  auto service = makeService();
  std::vector<std::string> expectedCalls;
  for (const auto& c : cases) {
    for (bool force : {false, true}) {
      // run blocks until the coroutine ends, so the calls arrive in case order: unforced, then
      // forced, for each action.
      pool.run([&]() -> asio::awaitable<void> { co_await service.perform(c.action, 0, force, TaskHandle()); });
      expectedCalls.push_back(force ? c.forced : c.unforced);
    }
  }
  EXPECT_EQ(platform->calls(), expectedCalls);
  // Every perform is recorded with its delay and force as given, whether or not force changed the
  // call.
  EXPECT_EQ(recordedEvents(), (std::vector<std::string>{
                                  "system:shutdown:delay=0:force=false", "system:shutdown:delay=0:force=true",
                                  "system:restart:delay=0:force=false", "system:restart:delay=0:force=true",
                                  "system:logout:delay=0:force=false", "system:logout:delay=0:force=true",
                                  "system:sleep:delay=0:force=false", "system:sleep:delay=0:force=true",
                                  "system:lock:delay=0:force=false", "system:lock:delay=0:force=true",
                                  "system:showDesktop:delay=0:force=false", "system:showDesktop:delay=0:force=true"}));
}

// Both the real and the dry-run service must take at least the one-second delay, yet only the real
// one reaches sleepNow, while both record the event.
TEST_F(MacSystemCommandServiceTest, TheDelayPassesBeforeTheActionAndADryRunOnlyRecordsAndWaits) {
  for (bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real");
    auto service = makeService(dryRun);
    auto start = std::chrono::steady_clock::now();
    pool.run(
        [&]() -> asio::awaitable<void> { co_await service.perform(HostSystemAction::sleep, 1, true, TaskHandle()); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  }
  EXPECT_EQ(platform->calls(), std::vector<std::string>{"sleepNow()"});
  EXPECT_EQ(recordedEvents(),
            (std::vector<std::string>{"system:sleep:delay=1:force=true", "system:sleep:delay=1:force=true"}));
}

// The task is cancelled when the phone that asked has gone or the host stops; the
// longest delay the phone can ask for ends as promptly as a short one.
TEST_F(MacSystemCommandServiceTest, CancellingTheTaskDuringTheDelayThrowsAtOnceAndPerformsNothing) {
  auto service = makeService();
  // The largest uint32 delay, roughly 136 years in seconds, must end as quickly as the 10-second
  // one, so the wait has to react to the cancel rather than run out.
  for (std::uint32_t delay : {10u, std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE(delay);
    TaskHandle task;
    // A timer cancels the task 100 ms in. The lambda holds a copy of the handle, so the test
    // relies on a copied handle cancelling the same task that perform waits on.
    asio::steady_timer soon(pool.executor(), 100ms);
    soon.async_wait([task](std::error_code) { task.cancel(); });
    auto start = std::chrono::steady_clock::now();
    // The error is caught inside the coroutine and returned as a value, so it can be examined
    // after run returns.
    std::exception_ptr error = pool.run([&]() -> asio::awaitable<std::exception_ptr> {
      try {
        co_await service.perform(HostSystemAction::shutdown, delay, true, task);
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    });
    // Five seconds is a loose bound, still well below even the 10-second delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    } catch (...) {
      ADD_FAILURE() << "expected the cancellation error, got: " << errorDescription(std::current_exception());
    }
  }
  // Neither run reaches the platform, yet both events are recorded before the wait, with the full
  // delay written out.
  EXPECT_TRUE(platform->calls().empty());
  EXPECT_EQ(recordedEvents(), (std::vector<std::string>{"system:shutdown:delay=10:force=true",
                                                        "system:shutdown:delay=4294967295:force=true"}));
}

// A plain error from the login window event path is expected to come back as operationFailed,
// prefixed with the action name. A HostError already thrown there passes unchanged, and an error
// from sleepNow is not converted at all.
TEST_F(MacSystemCommandServiceTest, SessionRequestFailuresNameTheActionOtherFailuresPassUnchanged) {
  auto service = makeService();
  auto failure = [&](HostSystemAction action) {
    return pool.run([&]() -> asio::awaitable<std::exception_ptr> {
      try {
        co_await service.perform(action, 0, false, TaskHandle());
      } catch (...) {
        co_return std::current_exception();
      }
      co_return nullptr;
    });
  };
  // Gives nullopt for any error that is not a HostError, so the sleep case can show its error was
  // left unwrapped.
  auto hostError = [](std::exception_ptr error) -> std::optional<HostError> {
    try {
      std::rethrow_exception(error);
    } catch (const HostError& e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  };

  // A runtime_error from send during restart must become operationFailed with "restart failed: "
  // followed by its message.
  platform->failNext("send", std::runtime_error("D-Bus call org.gnome.SessionManager.Reboot failed: nobody home"));
  EXPECT_EQ(
      hostError(failure(HostSystemAction::restart)),
      HostError::operationFailed("restart failed: D-Bus call org.gnome.SessionManager.Reboot failed: nobody home"));

  platform->failNext("send", HostError::unsupported("Not here."));
  EXPECT_EQ(hostError(failure(HostSystemAction::logout)), HostError::unsupported("Not here."));

  // sleepNow is outside the wrapping: its runtime_error must reach the caller with its message and
  // type unchanged.
  platform->failNext("sleepNow", std::runtime_error("Suspend refused"));
  std::exception_ptr sleepFailure = failure(HostSystemAction::sleep);
  EXPECT_FALSE(hostError(sleepFailure).has_value());
  EXPECT_EQ(errorDescription(sleepFailure), "Suspend refused");
}

}  // namespace
}  // namespace vemora
