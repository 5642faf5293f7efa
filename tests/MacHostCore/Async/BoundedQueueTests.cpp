/*
 * Exercises BoundedQueue through its three enqueue outcomes, its end-of-stream signal and the
 * waking of a waiting consumer from other threads. Each test drives coroutines on a
 * test::IoThreadPool through run, which blocks and hands the coroutine's result back to the plain
 * test body. Producers call enqueue without awaiting and get enqueued, dropped or terminated back.
 * The consumer co_awaits next, which yields entries in enqueue order, then std::nullopt once the
 * queue is finished and drained, or when a cancelled task finds it empty.
 */
#include "MacHostCore/Async/BoundedQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MacHostCore/Async/SleepFor.hpp"
#include "MacHostCore/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, CapacityOutcomesAndEntriesPendingAtFinish) {
  test::IoThreadPool pool;
  pool.run([]() -> asio::awaitable<void> {
    // With capacity 64, values 0 to 63 fill every place, so value 64 is the first one dropped.
    BoundedQueue<int> queue(64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(queue.enqueue(i), EnqueueResult::enqueued);
    EXPECT_EQ(queue.enqueue(64), EnqueueResult::dropped);

    // Taking one entry frees one place; the 64 older entries stayed in order.
    EXPECT_EQ(co_await queue.next(), 0);
    // After one entry is taken, 63 remain, so 100 takes the single free place and 101 finds the
    // queue full again.
    EXPECT_EQ(queue.enqueue(100), EnqueueResult::enqueued);
    EXPECT_EQ(queue.enqueue(101), EnqueueResult::dropped);

    // finish is called twice to show that a repeated call is harmless.
    queue.finish();
    queue.finish();
    // The queue is full at this point, yet enqueue reports terminated rather than dropped.
    EXPECT_EQ(queue.enqueue(102), EnqueueResult::terminated);
    // Finishing keeps what is pending: 1 to 63 and then 100 still come out in order, and only
    // after that does next yield nullopt, on every later call too.
    for (int expected = 1; expected < 64; ++expected) EXPECT_EQ(co_await queue.next(), expected);
    EXPECT_EQ(co_await queue.next(), 100);
    EXPECT_EQ(co_await queue.next(), std::nullopt);
    EXPECT_EQ(co_await queue.next(), std::nullopt);
  });
}

TEST(BoundedQueue, ProducersOnOtherThreadsWakeTheWaitingConsumer) {
  test::IoThreadPool pool;
  constexpr int producers = 4;
  constexpr int perProducer = 500;
  // Capacity 8 against 2000 entries keeps producers spinning on dropped. Each thread captures a
  // copy of the queue, and the consumer reads from the original what the copies enqueue, so copies
  // share one state.
  BoundedQueue<std::pair<int, int>> queue(8);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([queue, p] {
      for (int i = 0; i < perProducer; ++i) {
        while (queue.enqueue({p, i}) == EnqueueResult::dropped) std::this_thread::yield();
      }
    });
  }
  std::vector<int> received = pool.run([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> nextExpected(producers, 0);
    for (int taken = 0; taken < producers * perProducer; ++taken) {
      auto entry = co_await queue.next();
      // A nullopt here would mean the stream ended early; breaking leaves counters short, and the
      // final check then fails.
      if (!entry) break;
      // Each producer's entries arrive in the order it enqueued them.
      EXPECT_EQ(entry->second, nextExpected[entry->first]);
      // Each slot holds the next sequence number expected from that producer, so a skipped,
      // repeated or reordered entry fails the check above.
      nextExpected[entry->first] = entry->second + 1;
    }
    co_return nextExpected;
  });
  for (auto& thread : threads) thread.join();
  // Every slot reaching 500 shows that each producer's entries all arrived exactly once.
  EXPECT_EQ(received, std::vector<int>(producers, perProducer));
}

TEST(BoundedQueue, CancelledConsumerStopsWaitingOnlyOnAnEmptyQueue) {
  test::IoThreadPool pool;
  BoundedQueue<int> queue(4);
  std::atomic<int> outcome = -1;
  // waiting tells the driver that the consumer has started before the driver sleeps and cancels
  // it.
  OneShot<void> waiting;
  TaskHandle consumer = spawnTask(pool.executor(), [&](TaskHandle self) -> asio::awaitable<void> {
    waiting.set();
    // Passing its own handle lets next end with nullopt when this task is cancelled while the
    // queue is empty.
    auto entry = co_await queue.next(self);
    outcome = entry.value_or(0);
  });
  pool.run([&]() -> asio::awaitable<void> {
    co_await waiting.wait();
    // The 20 ms pause gives the consumer time to block inside next before it is cancelled.
    co_await sleepFor(20ms, {});
    consumer.cancel();
    EXPECT_TRUE(co_await consumer.finished().waitFor(10s));
  });
  // value_or(0) turns the cancelled nullopt into 0, so 0 rather than -1 shows the consumer ran to
  // completion.
  EXPECT_EQ(outcome, 0);
  // Cancelling the consumer did not finish the queue, and a cancelled consumer
  // still takes what is pending before it sees the end.
  EXPECT_EQ(queue.enqueue(7), EnqueueResult::enqueued);
  // The already-cancelled handle still receives the pending 7; the next call finds the queue empty
  // and returns nullopt.
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<std::optional<int>> { co_return co_await queue.next(consumer); }), 7);
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<std::optional<int>> { co_return co_await queue.next(consumer); }),
            std::nullopt);
}

}  // namespace
}  // namespace vemora
