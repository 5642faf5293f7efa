/*
 * Tests OneShot, a result set once. Setters racing on four threads must leave exactly one winner,
 * whose value every waiter receives, and a waiter that comes later gets it at once. waitFor
 * answers nullopt on timeout but the value when it arrives in time.
 */
#include "Base/Async/OneShot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, TheFirstSetWinsAndEveryWaiterReceivesIt) {
  test::IoThreadPool pool;
  OneShot<int> result;
  OneShot<void> allDone;
  std::atomic<int> received = 0;
  std::atomic<int> receivedSum = 0;
  constexpr int waiters = 8;
  for (int i = 0; i < waiters; ++i) {
    spawnTask(pool.executor(), [&](TaskHandle) -> asio::awaitable<void> {
      receivedSum += co_await result.wait();
      // The waiter that brings the count to 8 sets allDone, so the main thread knows every waiter
      // has resumed.
      if (++received == waiters) allDone.set();
    });
  }
  std::atomic<int> winners = 0;
  std::atomic<int> winningValue = 0;
  std::vector<std::thread> setters;
  for (int value = 1; value <= 4; ++value) {
    setters.emplace_back([&, value] {
      // set answers true only for the call that stored the value, so winners counts the successful
      // sets.
      if (result.set(value)) {
        ++winners;
        winningValue = value;
      }
    });
  }
  for (auto& setter : setters) setter.join();
  EXPECT_TRUE(pool.run([&]() -> asio::awaitable<bool> { co_return co_await allDone.waitFor(10s); }));
  EXPECT_EQ(winners, 1);
  // Each of the 8 waiters must have received the winner's value: with winner 3, receivedSum is 8 ×
  // 3 = 24.
  EXPECT_EQ(receivedSum, waiters * winningValue);
  // A waiter that comes after the result gets it at once.
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<int> { co_return co_await result.wait(); }), winningValue);
}

TEST(OneShot, WaitForGivesNoneWhenTheResultIsLate) {
  test::IoThreadPool pool;
  OneShot<std::string> result;
  // Nothing is set yet, so the 20 ms wait ends with nullopt.
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<std::optional<std::string>> { co_return co_await result.waitFor(20ms); }),
            std::nullopt);
  std::thread setter([&] {
    // The value arrives after about 20 ms, well inside the 10 s wait below.
    std::this_thread::sleep_for(20ms);
    result.set("late but in time");
  });
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<std::optional<std::string>> { co_return co_await result.waitFor(10s); }),
            "late but in time");
  setter.join();
}

}  // namespace
}  // namespace vemora
