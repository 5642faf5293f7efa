#include "Base/Async/Offload.hpp"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Base/Async/PlatformThread.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/HostError.hpp"
#include "support/Eventually.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

// The pool and the platform thread post to each other, and a post signals its
// io_context after the handler may already have run there. So neither context
// goes while the other's threads may still be in a post: the pool's threads are
// joined first, then the platform thread with its context, then the pool's context.
class Offload : public testing::Test {
 protected:
  void TearDown() override { pool.stop(); }

  test::IoThreadPool pool;
  PlatformThread platform{"Vemora.Test"};
};

// Blocking work runs on the platform thread, and each caller resumes on its own
// pool with the result or the exception, from many callers at once (TSan checks
// the hand-over).
TEST_F(Offload, RunsOnTheTargetAndResumesOnTheCallersExecutor) {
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

TEST_F(Offload, PassesExceptionsAndVoidResultsBack) {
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

std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The way back rings a descriptor of its own per call; none is left open after.
TEST_F(Offload, LeavesNoDescriptorOpen) {
  auto step = [] { return 1; };
  auto body = [&]() -> asio::awaitable<int> {
    int sum = 0;
    for (int i = 0; i < 50; ++i) sum += co_await platform.run(step);
    co_return sum;
  };
  pool.run(body);  // the pool's reactor and the like are in place from here on
  std::size_t before = openDescriptors();
  EXPECT_EQ(pool.run(body), 50);
  // The last call's bell may close a moment after its caller has resumed, on a
  // loaded machine (the first run's too, counted in `before` then); a leaked
  // bell never does.
  EXPECT_TRUE(test::eventually([&] { return openDescriptors() <= before; }, std::chrono::seconds(2)))
      << openDescriptors() << " open, " << before << " before";
}

// A call whose target goes without running it (its io_context destroyed unrun)
// ends with an error, rather than leaving its caller waiting for ever.
TEST(OffloadDropped, ACallDroppedUnrunFailsInsteadOfWaitingForEver) {
  auto target = std::make_unique<asio::io_context>();
  asio::io_context caller;
  auto never = [] { return 1; };
  auto body = [&]() -> asio::awaitable<std::string> {
    try {
      co_await offload(target->get_executor(), never);
    } catch (const HostError& error) {
      co_return error.what();
    }
    co_return "ran";
  };
  auto result = asio::co_spawn(caller, body, asio::use_future);
  caller.poll();  // up to the wait for the call, which is queued on the target
  ASSERT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  target.reset();
  caller.run_for(std::chrono::seconds(10));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(result.get(), "The work was dropped before it could run.");
}

}  // namespace
}  // namespace vemora
