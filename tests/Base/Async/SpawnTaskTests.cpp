/*
 * Checks spawnTask. An exception that escapes the body is printed to stderr as one "task.failed: "
 * line, with line breaks folded into spaces and a non-exception shown as "Unknown error.". The
 * body gets its own TaskHandle, through which it sees cancellation, and its lambda's captures stay
 * alive after the caller drops its own references. Each test waits for the task, for at most 10
 * seconds, through task.finished().waitFor inside pool.run.
 */
#include "Base/Async/SpawnTask.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "Base/Async/SleepFor.hpp"
#include "Base/HostError.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

TEST(SpawnTask, AnEscapedExceptionIsReportedOnOneLine) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string expected;
  };
  const Case cases[] = {
      {"host error", [] { throw HostError::operationFailed("App not found."); }, "task.failed: App not found.\n"},
      {"line breaks", [] { throw std::runtime_error("two\nlines"); }, "task.failed: two lines\n"},
      {"not an std::exception", [] { throw 42; }, "task.failed: Unknown error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::IoThreadPool pool;
    testing::internal::CaptureStderr();
    TaskHandle task = spawnTask(pool.executor(), [fail = c.fail](TaskHandle) -> asio::awaitable<void> {
      // The failure comes after a suspension, so it escapes from the running coroutine and not
      // from the spawnTask call itself.
      co_await sleepFor(1ms, {});
      fail();
    });
    bool finished = pool.run([&]() -> asio::awaitable<bool> { co_return co_await task.finished().waitFor(10s); });
    EXPECT_TRUE(finished);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(SpawnTask, TheBodySeesItsOwnHandleAndKeepsItsCaptures) {
  test::IoThreadPool pool;
  testing::internal::CaptureStderr();
  auto captured = std::make_shared<std::string>("kept");
  OneShot<std::string> seenAfterCancel;
  TaskHandle task = spawnTask(pool.executor(), [captured, seenAfterCancel](TaskHandle self) -> asio::awaitable<void> {
    while (co_await sleepFor(1h, self)) {
    }
    seenAfterCancel.set(*captured + (self.isCancelled() ? " cancelled" : ""));
  });
  // Drops the test's own reference, leaving the lambda's copy as the only owner: reading "kept"
  // after the cancel shows the captures live as long as the task.
  captured.reset();
  EXPECT_FALSE(task.isFinished());
  task.cancel();
  auto seen = pool.run(
      [&]() -> asio::awaitable<std::optional<std::string>> { co_return co_await seenAfterCancel.waitFor(10s); });
  EXPECT_EQ(seen, "kept cancelled");
  EXPECT_TRUE(pool.run([&]() -> asio::awaitable<bool> { co_return co_await task.finished().waitFor(10s); }));
  // A body that ends normally after a cancel prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vemora
