/*
 * Checks that sleepFor(duration, handle) gives true after an uncancelled sleep and false when the
 * task handle it was given is cancelled, whether before the call or while it sleeps. Coroutines
 * run on a test::IoThreadPool and hand signals through OneShot values.
 */
#include "Base/Async/SleepFor.hpp"

#include <gtest/gtest.h>

#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

TEST(SleepFor, CancellingTheTaskCutsItsSleepShort) {
  test::IoThreadPool pool;
  OneShot<void> sleeping;
  OneShot<bool> slept;
  TaskHandle sleeper = spawnTask(pool.executor(), [&](TaskHandle self) -> asio::awaitable<void> {
    sleeping.set();
    slept.set(co_await sleepFor(1h, self));
  });
  pool.run([&]() -> asio::awaitable<void> {
    co_await sleeping.wait();
    // Gives the sleeper time to get from setting `sleeping` into its hour-long sleep, so the
    // cancel lands during the sleep and not before it starts.
    co_await sleepFor(20ms, {});
    sleeper.cancel();
    EXPECT_EQ(co_await slept.waitFor(10s), false);
  });
}

TEST(SleepFor, AnAlreadyCancelledTaskDoesNotSleep) {
  test::IoThreadPool pool;
  TaskHandle cancelled;
  cancelled.cancel();
  EXPECT_FALSE(pool.run([&]() -> asio::awaitable<bool> { co_return co_await sleepFor(1h, cancelled); }));
}

TEST(SleepFor, AnUncancelledSleepLastsItsDuration) {
  test::IoThreadPool pool;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pool.run([]() -> asio::awaitable<bool> { co_return co_await sleepFor(30ms, {}); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace vemora
