/*
 * Tests how AppTerminationCoordinator answers a quit request. It answers terminateLater, runs the
 * graceful stop, and replies to the application once, either when the stop ends or after about one
 * second. Each test hands the coordinator a RecordingApplication, drives the Qt event loop, and
 * checks the reply's timing and count, along with a `stops` counter that proves the stop factory
 * ran. The fixture's `release` handle lets a long stop be cut short. AppDelegate ends at once
 * until a coordinator is attached and holds that coordinator weakly.
 */
#include "HostMenuApp/App/AppTerminationCoordinator.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <chrono>
#include <vector>

#include "HostMenuApp/App/AppDelegate.hpp"
#include "HostMenuApp/App/NotificationCenter.hpp"
#include "HostMenuApp/support/OffscreenApplication.hpp"
#include "HostMenuApp/support/ProcessEvents.hpp"
#include "MainActor/SleepOnMain.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records when each confirmation came.
class RecordingApplication : public TerminatingApplication {
 public:
  // Stores each reply with its arrival time, so tests can measure the delay from `requested` and
  // catch a second reply.
  void replyToApplicationShouldTerminate(bool shouldTerminate) override {
    replies.push_back({shouldTerminate, Clock::now()});
  }
  struct Reply {
    bool shouldTerminate;
    Clock::time_point at;
  };
  std::vector<Reply> replies;
};

// A graceful stop that takes `duration`, or until `release` is cancelled.
MainAsync<void> stopFor(std::chrono::nanoseconds duration, TaskHandle release, int* stops) {
  // Counts each time the stop factory is called, so a test can tell one stop from a repeated or
  // skipped one.
  ++*stops;
  // Cancelling `release` ends this sleep early, which is how the fixture's destructor stops a 24h
  // stop.
  co_await sleepOnMain(duration, release);
}

MainAsync<void> stopAtOnce(int* stops) {
  ++*stops;
  co_return;
}

class AppTerminationCoordinatorTest : public ::testing::Test {
 protected:
  ~AppTerminationCoordinatorTest() override {
    // A stop still running ends before the application object goes.
    release.cancel();
    test::processEventsFor(20ms);
  }

  // Measures the first reply only; `at(0)` throws if no reply came.
  std::chrono::milliseconds replyDelay(const RecordingApplication& replied) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(replied.replies.at(0).at - requested);
  }

  // Declared first, so the QApplication is built before the coordinator and, since members are
  // destroyed in reverse order, outlives it.
  std::unique_ptr<QApplication> qtApplication = test::makeOffscreenApplication();
  AppTerminationCoordinator coordinator;
  RecordingApplication application;
  TaskHandle release;
  int stops = 0;
  Clock::time_point requested;
};

TEST_F(AppTerminationCoordinatorTest, TheQuitIsConfirmedWhenTheStopEndsOrAfterOneSecondWhicheverIsFirst) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stop;
    std::chrono::milliseconds earliest;
    std::chrono::milliseconds latest;
  };
  // In the first case, a 200ms stop sets the reply time, allowing 5ms of timer slack below. In the
  // second, a 24h stop never ends, so the one-second limit sets the reply near 1000ms.
  for (const Case& c : std::vector<Case>{
           {"a stop that ends soon", 200ms, 195ms, 900ms},
           {"a stop that never ends", 24h, 995ms, 1600ms},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh coordinator per case shadows the fixture's, so each case's request is a first
    // request.
    AppTerminationCoordinator coordinator;
    RecordingApplication application;
    stops = 0;
    coordinator.setGracefulStop([&, duration = c.stop] { return stopFor(duration, release, &stops); });
    requested = Clock::now();
    EXPECT_EQ(coordinator.applicationShouldTerminate(application), TerminateReply::terminateLater);
    ASSERT_TRUE(test::processEventsUntil([&] { return !application.replies.empty(); }, 5s));
    EXPECT_TRUE(application.replies[0].shouldTerminate);
    EXPECT_GE(replyDelay(application), c.earliest);
    EXPECT_LE(replyDelay(application), c.latest);
    EXPECT_EQ(stops, 1);
  }
}

TEST_F(AppTerminationCoordinatorTest, AStopThatEndsAtOnceOrNoStopAtAllConfirmsWithoutWaitingForTheTimer) {
  coordinator.setGracefulStop([&] { return stopAtOnce(&stops); });
  requested = Clock::now();
  coordinator.applicationShouldTerminate(application);
  ASSERT_TRUE(test::processEventsUntil([&] { return !application.replies.empty(); }, 5s));
  EXPECT_LT(replyDelay(application), 500ms);
  EXPECT_EQ(stops, 1);

  AppTerminationCoordinator withoutStop;
  RecordingApplication other;
  // With no graceful stop set, a single 20ms event pass is enough for the one reply.
  withoutStop.applicationShouldTerminate(other);
  test::processEventsFor(20ms);
  EXPECT_EQ(other.replies.size(), 1u);
}

TEST_F(AppTerminationCoordinatorTest, TwoRequestsGiveOneStopAndOneReply) {
  coordinator.setGracefulStop([&] { return stopFor(100ms, release, &stops); });
  EXPECT_EQ(coordinator.applicationShouldTerminate(application), TerminateReply::terminateLater);
  EXPECT_EQ(coordinator.applicationShouldTerminate(application), TerminateReply::terminateLater);
  // 1300ms is past both the 100ms stop and the one-second limit. The third request comes after the
  // reply, yet it still starts no stop and sends no reply.
  test::processEventsFor(1300ms);
  EXPECT_EQ(coordinator.applicationShouldTerminate(application), TerminateReply::terminateLater);
  test::processEventsFor(100ms);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(application.replies.size(), 1u);
}

TEST_F(AppTerminationCoordinatorTest, AnApplicationGoneBeforeTheStopEndsGetsNoReply) {
  auto gone = std::make_unique<RecordingApplication>();
  coordinator.setGracefulStop([&] { return stopFor(100ms, release, &stops); });
  coordinator.applicationShouldTerminate(*gone);
  // The application is destroyed before the 100ms stop ends. The run must still finish with
  // exactly one stop and touch no destroyed object.
  gone.reset();
  test::processEventsFor(300ms);
  EXPECT_EQ(stops, 1);
}

TEST_F(AppTerminationCoordinatorTest, TheDelegateEndsAtOnceUntilACoordinatorIsAttached) {
  AppDelegate delegate;
  EXPECT_EQ(delegate.applicationShouldTerminate(application), TerminateReply::terminateNow);
  EXPECT_FALSE(coordinator.isTerminating());

  delegate.setTerminationCoordinator(&coordinator);
  EXPECT_EQ(delegate.applicationShouldTerminate(application), TerminateReply::terminateLater);
  EXPECT_TRUE(coordinator.isTerminating());
  test::processEventsFor(20ms);
  EXPECT_EQ(application.replies.size(), 1u) << "no graceful stop: confirmed at once";

  // Held weakly: a coordinator gone means ending at once again.
  auto shortLived = std::make_unique<AppTerminationCoordinator>();
  delegate.setTerminationCoordinator(shortLived.get());
  // Destroying the coordinator while the delegate still points to it sends the delegate back to
  // terminateNow.
  shortLived.reset();
  EXPECT_EQ(delegate.applicationShouldTerminate(application), TerminateReply::terminateNow);
}

TEST_F(AppTerminationCoordinatorTest, EachActivationPostsOneNotice) {
  AppDelegate delegate;
  QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
  delegate.applicationDidBecomeActive();
  delegate.applicationDidBecomeActive();
  ASSERT_EQ(posted.count(), 2);
  // The first signal argument carries the notice's name.
  EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("VemoraHostMenuApp.vemoraAppBecameActive"));
}

}  // namespace
}  // namespace vemora
