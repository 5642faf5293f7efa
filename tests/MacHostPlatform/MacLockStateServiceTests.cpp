/*
 * Tests the lock state service in two layers. resolve maps an optional session dictionary to
 * locked, unlocked or unspecified. The service streams the current state first and then only
 * changes, querying again on each trigger. The triggers come either from a query function paired
 * with a trigger stream factory, or from a session dictionary source whose feed is published to.
 * The scripted and publishing sources let each test control every reading and observe when the
 * service drops its trigger stream.
 */
#include "MacHostPlatform/MacLockStateService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "MacHostPlatform/SessionDictionaryFeed.hpp"
#include "MacHostPlatform/SessionDictionarySource.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

TEST(MacLockStateServiceResolve, ReadsTheSessionDictionary) {
  using D = SessionDictionary;
  const std::string locked = kSessionScreenIsLockedKey;
  const std::string console = kSessionOnConsoleKey;
  const std::string done = kSessionLoginDoneKey;
  struct Case {
    std::optional<D> dictionary;
    HostLockState expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, HostLockState::unspecified},
      {D{}, HostLockState::unspecified},
      {D{{locked, true}}, HostLockState::locked},
      {D{{locked, true}, {console, false}, {done, false}}, HostLockState::locked},
      {D{{locked, std::int64_t{1}}}, HostLockState::locked},
      {D{{locked, std::string("yes")}, {console, true}, {done, true}}, HostLockState::unspecified},
      {D{{console, true}, {done, true}}, HostLockState::unlocked},
      {D{{locked, false}, {console, true}, {done, true}}, HostLockState::unlocked},
      {D{{locked, 0.0}, {console, std::int64_t{1}}, {done, 2.5}}, HostLockState::unlocked},
      {D{{console, false}, {done, true}}, HostLockState::unspecified},
      {D{{console, std::string("true")}, {done, true}}, HostLockState::unspecified},
      {D{{console, true}, {done, false}}, HostLockState::unspecified},
      {D{{console, true}}, HostLockState::unspecified},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(MacLockStateService::resolve(cases[i].dictionary), cases[i].expected) << "case " << i;
  }
}

// A state source the test scripts: each query takes the next scripted state (the
// last one repeats), and each trigger stream is kept so the test can fire it and
// see when its consumer has gone.
class ScriptedSource {
 public:
  // Each query reads states_.front(), so the script must hold at least one state.
  explicit ScriptedSource(std::deque<HostLockState> states) : states_(std::move(states)) {}

  HostLockState query() {
    std::lock_guard lock(mutex_);
    HostLockState state = states_.front();
    if (states_.size() > 1) states_.pop_front();
    return state;
  }

  AsyncStream<LockStateTrigger> makeTriggers() {
    auto [stream, continuation] = AsyncStream<LockStateTrigger>::makeStream();
    // The termination hook lets the test observe when the service drops its trigger stream.
    continuation.onTermination([this] { ++endedTriggerStreams; });
    std::lock_guard lock(mutex_);
    continuations_.push_back(continuation);
    return std::move(stream);
  }

  void fire() {
    std::lock_guard lock(mutex_);
    for (const auto& continuation : continuations_) continuation.yield(LockStateTrigger{});
  }

  // The counter is atomic because the termination hook may run on a pool thread while the test
  // thread polls it.
  std::atomic<int> endedTriggerStreams = 0;

 private:
  std::mutex mutex_;
  std::deque<HostLockState> states_;
  std::vector<AsyncStream<LockStateTrigger>::Continuation> continuations_;
};

TEST(MacLockStateService, StreamsTheCurrentStateThenOnlyChangesAndEndsItsTriggersWithIt) {
  using S = HostLockState;
  test::IoThreadPool pool;
  // The first state answers the initial query. The four fires then read unlocked (no change, so
  // not emitted), locked (emitted), locked (skipped) and unlocked (emitted). Afterwards the last
  // state repeats, which is why currentState is unlocked.
  ScriptedSource source({S::unlocked, S::unlocked, S::locked, S::locked, S::unlocked});
  MacLockStateService service([&] { return source.query(); }, [&] { return source.makeTriggers(); }, pool.executor());

  auto states = pool.run([&]() -> asio::awaitable<std::vector<S>> {
    AsyncStream<S> updates = service.stateUpdates();
    std::vector<S> seen;
    seen.push_back(*co_await updates.next());
    for (int i = 0; i < 4; ++i) source.fire();
    seen.push_back(*co_await updates.next());
    seen.push_back(*co_await updates.next());
    co_return seen;
  });
  EXPECT_EQ(states, (std::vector<S>{S::unlocked, S::locked, S::unlocked}));
  // The stream was dropped when the coroutine ended: its watcher stops and its
  // trigger stream ends.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The trigger stream ends asynchronously after the state stream is dropped, so the test polls
  // for up to ten seconds rather than checking once.
  while (source.endedTriggerStreams == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(source.endedTriggerStreams, 1);
  EXPECT_EQ(service.currentState(), S::unlocked);
}

TEST(MacLockStateService, TheStateStreamEndsWhenItsTriggersEnd) {
  using S = HostLockState;
  test::IoThreadPool pool;
  auto [triggers, continuation] = AsyncStream<LockStateTrigger>::makeStream();
  std::optional<AsyncStream<LockStateTrigger>> pending(std::move(triggers));
  int streamsMade = 0;
  // The state never changes, so the only thing that can end the update stream is the end of its
  // triggers.
  MacLockStateService service([] { return S::locked; },
                              [&] {
                                ++streamsMade;
                                // The single stream is moved out on the first call, so streamsMade
                                // shows the service asked for its triggers only once.
                                return std::move(*pending);
                              },
                              pool.executor());
  auto states = pool.run([&]() -> asio::awaitable<std::vector<std::optional<S>>> {
    AsyncStream<S> updates = service.stateUpdates();
    std::vector<std::optional<S>> seen;
    seen.push_back(co_await updates.next());
    continuation.finish();
    // Finishing the trigger continuation makes the next read of the state stream yield nullopt.
    seen.push_back(co_await updates.next());
    co_return seen;
  });
  EXPECT_EQ(states, (std::vector<std::optional<S>>{S::locked, std::nullopt}));
  EXPECT_EQ(streamsMade, 1);
}

// A session dictionary source whose readings the test publishes, as logind's
// source publishes what it reads.
class PublishingSource final : public SessionDictionarySource {
 public:
  explicit PublishingSource(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  std::shared_ptr<SessionDictionaryFeed> feed() const override { return feed_; }
  asio::any_io_executor executor() override { return executor_; }

 private:
  std::shared_ptr<SessionDictionaryFeed> feed_ = std::make_shared<SessionDictionaryFeed>();
  asio::any_io_executor executor_;
};

TEST(MacLockStateService, OverASourceTheStateIsItsLatestReadingAndItsEndEndsTheStream) {
  using S = HostLockState;
  test::IoThreadPool pool;
  auto source = std::make_unique<PublishingSource>(pool.executor());
  std::shared_ptr<SessionDictionaryFeed> feed = source->feed();
  // This reading is published before the service is built, so currentState reflects it straight
  // away.
  feed->publish(SessionDictionary{{kSessionOnConsoleKey, true}, {kSessionLoginDoneKey, true}});
  MacLockStateService service(std::move(source));
  EXPECT_EQ(service.currentState(), S::unlocked);

  auto states = pool.run([&]() -> asio::awaitable<std::vector<std::optional<S>>> {
    AsyncStream<S> updates = service.stateUpdates();
    std::vector<std::optional<S>> seen;
    seen.push_back(co_await updates.next());
    // A dictionary holding only a true locked key resolves to locked, so the stream emits a
    // change.
    feed->publish(SessionDictionary{{kSessionScreenIsLockedKey, true}});
    seen.push_back(co_await updates.next());
    // The source is gone: no dictionary, one last state, then the end.
    feed->end();
    // Ending the feed is read as no dictionary, which resolves to unspecified; that last state
    // comes before the stream's nullopt end.
    seen.push_back(co_await updates.next());
    seen.push_back(co_await updates.next());
    co_return seen;
  });
  EXPECT_EQ(states, (std::vector<std::optional<S>>{S::unlocked, S::locked, S::unspecified, std::nullopt}));
  EXPECT_EQ(service.currentState(), S::unspecified);
}

}  // namespace
}  // namespace vemora
