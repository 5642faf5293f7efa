/*
 * Tests the recording fakes that other tests lean on. Each case drives a fake through a thread
 * pool's coroutines and then compares its call log with an exact list of strings. The cases cover
 * scripted failures, calls held until released, lock-state streams fed from the test, and a report
 * observer's begin, completion and consent records.
 */
#include <gtest/gtest.h>

#include "Base/Async/SpawnTask.hpp"
#include "support/FakePlatform.hpp"
#include "support/FakeReportObserver.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

TEST(RecordingFakes, CallsAreRecordedInOrderAndScriptedFailuresAreUsedUpInOrder) {
  test::IoThreadPool pool;
  test::FakePlatform platform;
  // Scripted failures queue per call name; each launch uses up the oldest one, so the third
  // attempt succeeds.
  platform.apps->failNext("launch", HostError::operationFailed("first"));
  platform.apps->failNext("launch", HostError::unsupported("second"));
  auto outcomes = pool.run([&]() -> asio::awaitable<Calls> {
    Calls outcomes;
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        co_await platform.apps->launch("org.example.Editor");
        outcomes.push_back("launched");
      } catch (const HostError& error) {
        outcomes.push_back(error.message());
      }
    }
    co_await platform.input->mouse(HostMouseButton::left, HostButtonAction::double_);
    co_await platform.input->key(4, HostKeyAction::down, HostKeyModifiers::shift | HostKeyModifiers::meta);
    co_await platform.media->perform(HostMediaAction::setVolume(40));
    co_await platform.system->perform(HostSystemAction::lock, 5, true, TaskHandle());
    co_return outcomes;
  });
  EXPECT_EQ(outcomes, (Calls{"first", "second", "launched"}));
  // Failed calls are still recorded, so all three attempts appear.
  EXPECT_EQ(platform.apps->calls(), Calls(3, "launch(org.example.Editor)"));
  // The recorded key call writes the modifier set shift|meta as the number 9.
  EXPECT_EQ(platform.input->calls(), (Calls{"mouse(left,double)", "key(4,down,9)"}));
  EXPECT_EQ(platform.media->calls(), Calls{"perform(setVolume(40))"});
  EXPECT_EQ(platform.system->calls(), Calls{"perform(lock,5,true)"});

  // Diagnostics sent through the services object reach the fake's log unchanged; services(false)
  // hands out no diagnostics sink at all.
  platform.services().diagnostics("host.lock_state.changed:state=locked:version=2");
  EXPECT_EQ(platform.diagnostics->calls(), Calls{"host.lock_state.changed:state=locked:version=2"});
  EXPECT_FALSE(platform.services(false).diagnostics);
}

TEST(RecordingFakes, HeldCallsWaitUntilReleased) {
  test::IoThreadPool pool;
  test::FakePlatform platform;
  platform.clipboard->setContents("before");
  platform.clipboard->holdCalls();
  TaskHandle writer = spawnTask(
      pool.executor(), [&](TaskHandle) -> asio::awaitable<void> { co_await platform.clipboard->setText("after"); });
  // Waiting for the call to be recorded first means the checks below see a call that has arrived
  // and is being held, not one that has not started yet.
  ASSERT_TRUE(platform.clipboard->waitForCalls(1));
  // Gives a held call time to finish by mistake before the contents are checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(platform.clipboard->contents(), "before");
  EXPECT_FALSE(writer.isFinished());
  platform.clipboard->releaseCalls();
  // Bounded so a call that is never released fails the test instead of hanging it.
  EXPECT_TRUE(pool.run([&]() -> asio::awaitable<bool> { co_return co_await writer.finished().waitFor(10s); }));
  EXPECT_EQ(platform.clipboard->contents(), "after");
}

TEST(RecordingFakes, LockStateIsPushedToEveryOpenStreamUntilFinished) {
  test::IoThreadPool pool;
  test::FakeLockState lockState(HostLockState::unlocked);
  auto first = lockState.stateUpdates();
  auto second = lockState.stateUpdates();
  lockState.feed.push(HostLockState::locked);
  { auto dropped = std::move(second); }
  lockState.feed.push(HostLockState::unlocked);
  // Without finish, next() on the first stream would never return empty and the loop below would
  // not end.
  lockState.feed.finish();
  EXPECT_EQ(lockState.currentState(), HostLockState::unlocked);
  auto seen = pool.run([&]() -> asio::awaitable<std::vector<HostLockState>> {
    std::vector<HostLockState> states;
    while (auto state = co_await first.next()) states.push_back(*state);
    co_return states;
  });
  EXPECT_EQ(seen, (std::vector<HostLockState>{HostLockState::locked, HostLockState::unlocked}));
  // Pushes made through the feed are not recorded; only calls on the service itself are.
  EXPECT_EQ(lockState.calls(), (Calls{"stateUpdates()", "stateUpdates()", "currentState()"}));
}

TEST(RecordingFakes, ReportObserverRecordsBeginsCompletionsAndConsent) {
  test::IoThreadPool pool;
  auto observer = std::make_shared<test::FakeReportObserver>();
  HostReportCompletion completion = pool.run([&]() -> asio::awaitable<HostReportCompletion> {
    co_return co_await observer->beginOperation(HostReportOperation::launch);
  });
  // The completion is called from another thread, and the observer still records it with its
  // operation.
  std::thread([&] { completion(HostReportFailure::host(HostReportErrorCode::operationFailed)); }).join();
  observer->consentInvalidated();
  pool.run([&]() -> asio::awaitable<void> {
    co_await observer->consentChanged(HostReportingConsent{false, true, [] { return true; }});
  });
  EXPECT_EQ(observer->calls(), (Calls{"begin(launch)", "complete(launch,host(operationFailed))", "consentInvalidated()",
                                      "consentChanged(usage=false,diagnostics=true)"}));
  ASSERT_TRUE(observer->lastConsent());
  // The consent's currentness comes from the lambda passed in, which here always returns true.
  EXPECT_TRUE(observer->lastConsent()->isCurrent());
}

}  // namespace
}  // namespace vemora
