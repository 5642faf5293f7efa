/*
 * Tests AsyncStream and its Continuation, which producers yield into and finish. Buffered values
 * arrive in order before the end, and a latest-only stream keeps just the newest value. Yields
 * from several threads keep each producer's order. A cancelled consumer gets no value, and a
 * dropped stream refuses yields. The termination callback runs exactly once, however the stream
 * ends.
 */
#include "Base/Async/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

TEST(AsyncStream, BufferedValuesAreDeliveredBeforeTheEnd) {
  test::IoThreadPool pool;
  pool.run([]() -> asio::awaitable<void> {
    auto [stream, continuation] = AsyncStream<std::string>::makeStream();
    EXPECT_EQ(continuation.yield("a"), EnqueueResult::enqueued);
    EXPECT_EQ(continuation.yield("b"), EnqueueResult::enqueued);
    continuation.finish();
    // After finish, a yield is refused with terminated rather than buffered, so only a and b are
    // delivered.
    EXPECT_EQ(continuation.yield("late"), EnqueueResult::terminated);
    EXPECT_EQ(co_await stream.next(), "a");
    EXPECT_EQ(co_await stream.next(), "b");
    // Once the buffer is drained after finish, next answers nullopt, and keeps answering it on
    // every further call.
    EXPECT_EQ(co_await stream.next(), std::nullopt);
    EXPECT_EQ(co_await stream.next(), std::nullopt);
  });
}

TEST(AsyncStream, ALatestOnlyStreamHoldsJustTheNewestValueUpToTheEnd) {
  test::IoThreadPool pool;
  pool.run([]() -> asio::awaitable<void> {
    auto [stream, continuation] = AsyncStream<std::string>::makeStream(AsyncStreamBuffering::latestOnly);
    for (const char* value : {"a", "b", "c"}) EXPECT_EQ(continuation.yield(value), EnqueueResult::enqueued);
    // In latestOnly mode each yield replaces the unread value, so of a, b and c only c is read.
    EXPECT_EQ(co_await stream.next(), "c");
    EXPECT_EQ(continuation.yield("d"), EnqueueResult::enqueued);
    EXPECT_EQ(continuation.yield("e"), EnqueueResult::enqueued);
    continuation.finish();
    EXPECT_EQ(co_await stream.next(), "e") << "the value yielded before the end is still delivered";
    EXPECT_EQ(co_await stream.next(), std::nullopt);
  });
}

TEST(AsyncStream, ValuesFromManyThreadsAllArriveInEachProducersOrder) {
  test::IoThreadPool pool;
  constexpr int producers = 4;
  constexpr int perProducer = 1000;
  auto [stream, continuation] = AsyncStream<std::pair<int, int>>::makeStream();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // Each thread captures its own copy of the continuation, so four producers yield into the same
    // stream at once.
    threads.emplace_back([continuation = continuation, p] {
      for (int i = 0; i < perProducer; ++i) continuation.yield({p, i});
    });
  }
  // finish is called only after every producer has been joined, so the consumer's loop ends only
  // after all 4000 values.
  std::thread finisher([&] {
    for (auto& thread : threads) thread.join();
    continuation.finish();
  });
  std::vector<int> received = pool.run([&]() -> asio::awaitable<std::vector<int>> {
    // nextExpected[p] is the next index producer p should send; each arrival must match it, which
    // checks each producer's order while letting producers interleave freely.
    std::vector<int> nextExpected(producers, 0);
    while (auto value = co_await stream.next()) {
      EXPECT_EQ(value->second, nextExpected[value->first]);
      nextExpected[value->first] = value->second + 1;
    }
    co_return nextExpected;
  });
  finisher.join();
  // Every counter reaching 1000 shows that no value was lost or repeated.
  EXPECT_EQ(received, std::vector<int>(producers, perProducer));
}

TEST(AsyncStream, CancelledConsumerStopsWaitingAndADroppedStreamRefusesValues) {
  test::IoThreadPool pool;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  OneShot<void> waiting;
  OneShot<std::optional<int>> received;
  // The consumer passes its own handle to next, so cancelling the task ends that wait; it then
  // records whatever next answered.
  TaskHandle consumer = spawnTask(pool.executor(), [&](TaskHandle self) -> asio::awaitable<void> {
    waiting.set();
    received.set(co_await stream.next(self));
  });
  pool.run([&]() -> asio::awaitable<void> {
    co_await waiting.wait();
    // The pause gives the consumer time to be inside next before the cancel arrives.
    co_await sleepFor(20ms, {});
    consumer.cancel();
    // A cancelled next answers an empty optional; waitFor wraps it, so the expected value is an
    // optional holding nullopt, whereas a timeout would give a plain nullopt.
    EXPECT_EQ(co_await received.waitFor(10s), std::make_optional(std::optional<int>()));
  });

  // The consumer is gone: its buffer is released and producers learn so.
  { auto gone = std::move(stream); }
  EXPECT_EQ(continuation.yield(1), EnqueueResult::terminated);
}

// A producer learns exactly once that its stream ended, however it ended and
// whenever it asks.
TEST(AsyncStream, TheTerminationCallbackRunsOnceWhenTheStreamEnds) {
  // Each case ends the stream a different way; the stream sits in a unique_ptr so a case can drop
  // the consumer.
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<AsyncStream<int>>&, const AsyncStream<int>::Continuation&)> end;
  };
  const Case cases[] = {
      {"consumer dropped", [](auto& stream, auto&) { stream.reset(); }},
      {"finished", [](auto&, auto& continuation) { continuation.finish(); }},
      {"finished, then dropped",
       [](auto& stream, auto& continuation) {
         continuation.finish();
         stream.reset();
       }},
      {"dropped, then finished",
       [](auto& stream, auto& continuation) {
         stream.reset();
         continuation.finish();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [made, continuation] = AsyncStream<int>::makeStream();
    auto stream = std::make_unique<AsyncStream<int>>(std::move(made));
    int early = 0;
    continuation.onTermination([&] { ++early; });
    continuation.yield(1);
    EXPECT_EQ(early, 0);
    // Whatever the case did, the loop then finishes and drops as well, so every case meets both a
    // finish and a drop, and early must still be exactly 1.
    c.end(stream, continuation);
    continuation.finish();
    stream.reset();
    EXPECT_EQ(early, 1);

    int late = 0;
    // A callback registered after the end runs at once, inside the call, as late being 1 on the
    // next line shows.
    continuation.onTermination([&] { ++late; });
    EXPECT_EQ(late, 1);
  }
}

TEST(AsyncStream, AConsumerDroppedWhileTheProducerFinishesEndsTheStreamOnce) {
  // Races a drop on this thread against a yield and finish on another, over 200 rounds; ASSERT
  // stops at the first round whose callback ran zero or two times.
  for (int round = 0; round < 200; ++round) {
    auto [made, continuation] = AsyncStream<int>::makeStream();
    auto stream = std::make_unique<AsyncStream<int>>(std::move(made));
    std::atomic<int> ended = 0;
    continuation.onTermination([&] { ++ended; });
    std::thread producer([continuation = continuation] {
      continuation.yield(1);
      continuation.finish();
    });
    stream.reset();
    producer.join();
    ASSERT_EQ(ended, 1);
  }
}

}  // namespace
}  // namespace vemora
