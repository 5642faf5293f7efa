/*
 * Sixteen tasks on one pool each take the mutex, count themselves inside, sleep while still
 * holding the guard, then leave; the test expects all sixteen to finish and never more than one
 * inside at once.
 */
#include "Base/Async/AsyncMutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

TEST(AsyncMutex, HoldersNeverOverlapEvenAcrossSuspensions) {
  test::IoThreadPool pool(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> done{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(spawnTask(pool.executor(), [&](TaskHandle self) -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      int now = ++inside;
      int seen = maxInside.load();
      // Raises maxInside to now unless a larger count is already stored; compare_exchange_weak
      // reloads seen on failure, so the loop ends once the stored maximum is at least now.
      while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
      }
      co_await sleepFor(std::chrono::milliseconds(2), self);
      --inside;
      ++done;
    }));
  }
  for (auto& task : tasks) {
    pool.run([task]() -> asio::awaitable<void> { co_await task.finished().wait(); });
  }
  EXPECT_EQ(done.load(), 16);
  EXPECT_EQ(maxInside.load(), 1);
}

}  // namespace
}  // namespace vemora
