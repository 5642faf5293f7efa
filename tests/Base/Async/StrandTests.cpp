/*
 * Checks runOnStrand. Counter::increment runs each step on its strand, so 8 tasks of 200
 * increments each, run from the pool's threads, must end at exactly 1600 with no update lost, and
 * each caller must resume off the strand afterwards. A second test shows that an exception thrown
 * in the strand's work is rethrown to the caller awaiting it.
 */
#include "Base/Async/Strand.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <stdexcept>

#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// A plain counter touched only on the actor's strand: ThreadSanitizer and the final
// count both show whether the strand serialises callers from four threads.
struct Counter {
  explicit Counter(asio::any_io_executor executor) : strand(asio::make_strand(executor)) {}
  asio::awaitable<int> increment() {
    auto step = [this]() -> asio::awaitable<int> {
      // Fails if a step ran anywhere but on the strand, where the unsynchronised ++count would
      // race.
      EXPECT_TRUE(strand.running_in_this_thread());
      co_return ++count;
    };
    co_return co_await runOnStrand(strand, step);
  }
  Strand strand;
  int count = 0;
};

TEST(RunOnStrand, CallersFromManyThreadsAreSerialisedAndResumeOffTheStrand) {
  test::IoThreadPool pool;
  Counter counter(pool.executor());
  constexpr int tasks = 8;
  constexpr int perTask = 200;
  std::vector<TaskHandle> handles;
  for (int t = 0; t < tasks; ++t) {
    handles.push_back(spawnTask(pool.executor(), [&](TaskHandle) -> asio::awaitable<void> {
      for (int i = 0; i < perTask; ++i) {
        co_await counter.increment();
        // Once the await returns, the task is back on the pool's executor and no longer holds the
        // strand.
        EXPECT_FALSE(counter.strand.running_in_this_thread());
      }
    }));
  }
  pool.run([&]() -> asio::awaitable<void> {
    for (auto& handle : handles) EXPECT_TRUE(co_await handle.finished().waitFor(10s));
  });
  // The final count is also read on the strand, so the read comes after every increment.
  auto read = [&]() -> asio::awaitable<int> { co_return counter.count; };
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<int> { co_return co_await runOnStrand(counter.strand, read); }),
            tasks * perTask);
}

TEST(RunOnStrand, AnExceptionReachesTheCaller) {
  test::IoThreadPool pool;
  Strand strand = asio::make_strand(pool.executor());
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("refused");
    co_return;
  };
  auto message = pool.run([&]() -> asio::awaitable<std::string> {
    try {
      co_await runOnStrand(strand, failing);
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no exception";
  });
  EXPECT_EQ(message, "refused");
}

}  // namespace
}  // namespace vemora
