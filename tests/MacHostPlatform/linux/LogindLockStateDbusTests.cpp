// The lock state read from a logind mock on a private system bus: the mock's
// session is changed from outside, as logind would change it, and the service's
// readings are seen in the mock's own call log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "MacHostPlatform/MacLockStateService.hpp"
#include "MacHostPlatform/linux/LogindSessionSource.hpp"
#include "MacHostPlatform/linux/PrivateBus.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using S = HostLockState;

// The session object path for id c1, the same id the fixture puts in XDG_SESSION_ID.
const std::string kSession = "/org/freedesktop/login1/session/c1";
const std::string kSeat = "/org/freedesktop/login1/seat/seat0";
// One reading of the session as it appears in the mock's call log; sessionReadings counts log
// lines equal to this string exactly.
const std::string kSessionReading = "GetAll " + kSession + " org.freedesktop.login1.Session";

// The lock state over logind, as the platform services factory builds it.
MacLockStateService overLogind(std::optional<std::chrono::nanoseconds> pollInterval) {
  // With nullopt the source does not poll; with a duration it reads the session again and again at
  // that interval, as the poll part of a later test shows.
  return MacLockStateService(std::make_unique<LogindSessionSource>(pollInterval));
}

// Each test gets its own private system bus with a logind mock, and SetUp points the process at
// that bus and at session c1 before any service is built.
class LogindLockStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked in SetUp because the members are built first; without dbus-daemon or
    // python3-dbusmock the test is skipped, or fails on the test desktop.
    if (!systemBus.answering() || !logind->answering()) {
      if (std::getenv("VEMORA_TEST_DESKTOP")) FAIL() << "cannot start a private bus with a logind mock";
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    }
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address());
    environment.set("XDG_SESSION_ID", "c1");
    environment.set("VEMORA_TEST_DESKTOP", "1");
  }

  // A failed ASSERT here returns only from this helper, not from the test, so the test goes on
  // after printing the method and gdbus's output.
  void call(const std::string& path, const std::string& method, const std::vector<std::string>& arguments = {}) {
    auto result = test::gdbusCall(systemBus.address(), "org.freedesktop.login1", path, method, arguments);
    ASSERT_EQ(result.exitStatus, 0) << method << ": " << result.output;
  }

  void setLockedHint(bool locked) {
    call(kSession, "org.freedesktop.login1.Session.SetLockedHint", {locked ? "true" : "false"});
  }

  // The value is a gdbus text variant of an (id, object path) pair; setting it is how a seat
  // switch is simulated.
  void setSeatActiveSession(const std::string& id) {
    call(kSeat, "org.freedesktop.DBus.Properties.Set",
         {"org.freedesktop.login1.Seat", "ActiveSession",
          "<('" + id + "', objectpath '/org/freedesktop/login1/session/" + id + "')>"});
  }

  // Blocks on the pool until the next update; nullopt means the stream has ended.
  std::optional<S> next(AsyncStream<S>& updates) {
    return pool.run([&]() -> asio::awaitable<std::optional<S>> { co_return co_await updates.next(); });
  }

  // Only calls logged since the last markLog are counted, so each check starts from zero.
  std::size_t sessionReadings() const {
    auto log = logind->logSinceMark();
    return std::count(log.begin(), log.end(), kSessionReading);
  }

  // Members are built in declaration order, so the bus exists before the logind mock that is
  // started on it.
  test::PrivateBus systemBus{"system"};
  std::unique_ptr<test::DbusMock> logind = systemBus.startLogindMock();
  test::ScopedEnvironment environment;
  test::IoThreadPool pool;
};

TEST_F(LogindLockStateTest, TogglingLockedHintYieldsUnlockedLockedUnlocked) {
  // Without a poll interval, changes must arrive through the bus's signals.
  MacLockStateService service = overLogind(std::nullopt);
  EXPECT_EQ(service.currentState(), S::unlocked);
  AsyncStream<S> updates = service.stateUpdates();
  // A new stream first delivers the current state, before any change is made.
  EXPECT_EQ(next(updates), S::unlocked);
  setLockedHint(true);
  EXPECT_EQ(next(updates), S::locked);
  EXPECT_EQ(service.currentState(), S::locked);
  setLockedHint(false);
  EXPECT_EQ(next(updates), S::unlocked);
  EXPECT_EQ(service.currentState(), S::unlocked);
}

// Each trigger must cause at least one reading of the session: the Lock and Unlock signals and a
// seat change.
TEST_F(LogindLockStateTest, TheSessionsSignalsItsSeatAndThePollEachCauseAReading) {
  MacLockStateService service = overLogind(std::nullopt);
  AsyncStream<S> updates = service.stateUpdates();
  ASSERT_EQ(next(updates), S::unlocked);

  struct Trigger {
    std::string name;
    std::function<void()> fire;
  };
  const std::vector<Trigger> triggers = {
      {"Lock signal", [&] { call(kSession, "org.freedesktop.login1.Session.Lock"); }},
      {"Unlock signal", [&] { call(kSession, "org.freedesktop.login1.Session.Unlock"); }},
      {"seat change", [&] { setSeatActiveSession("c1"); }},
  };
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    // The log is marked before each trigger, so only that trigger's readings are counted.
    logind->markLog();
    trigger.fire();
    EXPECT_TRUE(test::eventually([&] { return sessionReadings() > 0; }));
  }

  // Without a poll interval nothing is read unasked; with one, again and again. A
  // seat change may cause more than one reading, so the count starts once the
  // triggers' readings have settled.
  ASSERT_TRUE(test::eventually([&] {
    // Repeats until a 200 ms window passes with no reading, so late readings from the seat change
    // are not taken for polling.
    logind->markLog();
    std::this_thread::sleep_for(200ms);
    return sessionReadings() == 0;
  }));
  logind->markLog();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sessionReadings(), 0u);
  // A second service, polling every 100 ms, must read the session at least three times with
  // nothing else happening.
  MacLockStateService polling = overLogind(100ms);
  logind->markLog();
  EXPECT_TRUE(test::eventually([&] { return sessionReadings() >= 3; }));
}

// Adding session c2 on seat0 makes the state unspecified, and making c1 the active session again
// reads as unlocked.
TEST_F(LogindLockStateTest, ASeatSwitchedToAnotherSessionIsUnspecified) {
  MacLockStateService service = overLogind(std::nullopt);
  AsyncStream<S> updates = service.stateUpdates();
  EXPECT_EQ(next(updates), S::unlocked);
  call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", {"c2", "seat0", "1001", "other", "true"});
  EXPECT_EQ(next(updates), S::unspecified);
  setSeatActiveSession("c1");
  EXPECT_EQ(next(updates), S::unlocked);
}

TEST_F(LogindLockStateTest, LosingLogindIsUnspecifiedAndLosingTheBusEndsTheStream) {
  // Losing the mock is seen as unspecified while the bus is still up; only losing the bus itself
  // ends the stream.
  MacLockStateService service = overLogind(200ms);
  AsyncStream<S> updates = service.stateUpdates();
  EXPECT_EQ(next(updates), S::unlocked);
  logind->stop();
  EXPECT_EQ(next(updates), S::unspecified);
  EXPECT_EQ(service.currentState(), S::unspecified);
  systemBus.stop();
  // nullopt marks the end of the stream.
  EXPECT_EQ(next(updates), std::nullopt);
  // A stream asked for afterwards tells the state once and ends.
  AsyncStream<S> later = service.stateUpdates();
  EXPECT_EQ(next(later), S::unspecified);
  EXPECT_EQ(next(later), std::nullopt);
}

// Without XDG_SESSION_ID the session is looked up by process; before the lookup method is added to
// the mock, the state is unspecified.
TEST_F(LogindLockStateTest, TheSessionIsFoundByProcessWithoutXdgSessionIdAndIsUnspecifiedWhenMissing) {
  environment.unset("XDG_SESSION_ID");
  EXPECT_EQ(overLogind(std::nullopt).currentState(), S::unspecified);

  call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddMethod",
       {"org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
        "ret = '/org/freedesktop/login1/session/c1' if args[0] == " + std::to_string(::getpid()) + " else '/'"});
  logind->markLog();
  EXPECT_EQ(overLogind(std::nullopt).currentState(), S::unlocked);
  // The first call logged after the mark must be the lookup with this process's id.
  EXPECT_EQ(logind->calls().front(), "GetSessionByPID " + std::to_string(::getpid()));

  // An explicit id that the mock has no session for, c9, reads as unspecified.
  environment.set("XDG_SESSION_ID", "c9");
  EXPECT_EQ(overLogind(std::nullopt).currentState(), S::unspecified);
}

TEST_F(LogindLockStateTest, ALogindThatNeverAnswersHoldsTheFirstReadingOnlyForTheReadTimeout) {
  // The lookup of the session hangs far beyond the bus's own 25 s default.
  call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddMethod",
       {"org.freedesktop.login1.Manager", "GetSession", "s", "o",
        "import time; time.sleep(60); ret = '/org/freedesktop/login1/session/c1'"});
  // The clock covers building the service and its first reading; staying under 20 s shows the read
  // gives up well before the 60 s hang.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(overLogind(std::nullopt).currentState(), S::unspecified);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(LogindLockStateTest, ARefusedBusIsUnspecifiedAndEndsEveryStream) {
  // With no system bus address set, the state is unspecified, and a stream gives that one value
  // and then ends.
  environment.unset("DBUS_SYSTEM_BUS_ADDRESS");
  MacLockStateService service = overLogind(std::nullopt);
  EXPECT_EQ(service.currentState(), S::unspecified);
  AsyncStream<S> updates = service.stateUpdates();
  EXPECT_EQ(next(updates), S::unspecified);
  EXPECT_EQ(next(updates), std::nullopt);
}

}  // namespace
}  // namespace vemora
