#include "MacHostCore/Async/Offload.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "MacHostCore/Async/PlatformThread.hpp"
#include "MacHostCore/Async/SpawnTask.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

// Blocking work runs on the platform thread, and each caller resumes on its own
// pool with the result or the exception, from many callers at once (TSan checks
// the hand-over).
TEST(Offload, RunsOnTheTargetAndResumesOnTheCallersExecutor) {
  // The pool goes first: its threads may still be signalling the platform thread.
  PlatformThread platform("Vemora.Test");
  test::IoThreadPool pool;
  int counter = 0;  // touched only on the platform thread
  auto body = [&](TaskHandle) -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      auto step = [&] {
        EXPECT_TRUE(platform.runningInThisThread());
        return ++counter;
      };
      co_await platform.run(step);
      EXPECT_FALSE(platform.runningInThisThread());
    }
  };
  std::vector<TaskHandle> tasks;
  for (int t = 0; t < 4; ++t) tasks.push_back(spawnTask(pool.executor(), body));
  auto waitAll = [&]() -> asio::awaitable<void> {
    for (auto& task : tasks) co_await task.finished().wait();
  };
  pool.run(waitAll);
  auto total = [&] { return counter; };
  EXPECT_EQ(pool.run([&]() -> asio::awaitable<int> { co_return co_await platform.run(total); }), 400);
}

TEST(Offload, PassesExceptionsAndVoidResultsBack) {
  PlatformThread platform("Vemora.Test");
  test::IoThreadPool pool;
  auto failing = []() -> int { throw std::runtime_error("backend failed"); };
  auto body = [&]() -> asio::awaitable<std::string> {
    bool ran = false;
    auto nothing = [&] { ran = true; };
    co_await platform.run(nothing);
    EXPECT_TRUE(ran);
    try {
      co_await platform.run(failing);
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no error";
  };
  EXPECT_EQ(pool.run(body), "backend failed");
}

}  // namespace
}  // namespace vemora
