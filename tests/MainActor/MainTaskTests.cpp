/*
 * Tests MainTask, the coroutine a caller starts on the GUI thread and never awaits, together with
 * onCore and sleepOnMain. Each test makes its own QCoreApplication and drives it with
 * runEventsUntil. Core work goes to an IoThreadPool or to a bare io_context. The cases cover where
 * each step runs when the task is started from either thread. They also cover how a core failure,
 * or core work that never runs, reaches the task as an exception, and how a task is freed when Qt
 * drops its resumption or the application ends while it sleeps. The rest check how an exception
 * escaping a task is printed and how a TaskHandle cuts a sleep short.
 */
#include "MainActor/MainTask.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Async/OneShot.hpp"
#include "MainActor/CoreWait.hpp"
#include "MainActor/GuiThread.hpp"
#include "MainActor/OnCore.hpp"
#include "MainActor/SleepOnMain.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using test::DestroyedFlag;
using test::waitOnCore;

using namespace std::chrono_literals;

// Filled in by traceThreads and handed back whole through a promise.
struct Trace {
  std::vector<std::thread::id> guiSteps;
  std::thread::id coreRanOn;
  int coreResult = 0;
};

// Returns the thread it ran on with its result, so the test can tell that it ran off the GUI
// thread.
asio::awaitable<std::pair<int, std::thread::id>> doubleOnCore(int value) {
  co_return std::pair{value * 2, std::this_thread::get_id()};
}

// Records the thread before the first suspension, after the core work and after a GUI-thread
// sleep. All three are expected on the test's main thread, even when the task was started from a
// pool thread.
MainTask traceThreads(asio::any_io_executor core, std::promise<Trace> done) {
  Trace trace;
  trace.guiSteps.push_back(std::this_thread::get_id());
  std::pair<int, std::thread::id> doubled = co_await onCore(core, doubleOnCore(21));
  trace.coreResult = doubled.first;
  trace.coreRanOn = doubled.second;
  trace.guiSteps.push_back(std::this_thread::get_id());
  co_await sleepOnMain(1ms, TaskHandle());
  trace.guiSteps.push_back(std::this_thread::get_id());
  done.set_value(trace);
}

TEST(MainTask, EveryStepRunsOnTheGuiThreadAndCoreWorkOnTheCore) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(2);
  const struct {
    const char* name;
    bool startedOnCore;
  } cases[] = {{"started on the GUI thread", false}, {"started on a core thread", true}};
  for (const auto& startCase : cases) {
    SCOPED_TRACE(startCase.name);
    std::promise<Trace> done;
    auto future = done.get_future();
    if (startCase.startedOnCore) {
      // The lambda captures by reference, which holds because runEventsUntil below cannot return
      // before done has been moved out and set.
      asio::post(pool.executor(), [&] { traceThreads(pool.executor(), std::move(done)); });
    } else {
      traceThreads(pool.executor(), std::move(done));
    }
    Trace trace = test::runEventsUntil(future);
    // Three ids, one per step, all of them the main thread's, whichever thread started the task.
    EXPECT_EQ(trace.guiSteps, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_NE(trace.coreRanOn, std::this_thread::get_id());
    // 21 doubled on the core.
    EXPECT_EQ(trace.coreResult, 42);
  }
}

// The co_return after the throw makes this a coroutine, so the exception is stored in the
// awaitable and rethrown at the awaiter, not thrown by the call itself.
asio::awaitable<void> failOnCore() {
  throw std::runtime_error("the core refused");
  co_return;
}

MainTask reportCoreFailure(asio::any_io_executor core, std::promise<std::string> done) {
  try {
    co_await onCore(core, failOnCore());
    done.set_value("no error");
  } catch (const std::exception& error) {
    done.set_value(error.what());
  }
}

TEST(MainTask, CoreWorkThatFailsOrNeverRunsResumesTheTaskWithAnError) {
  auto application = test::makeApplication();
  {
    test::IoThreadPool pool(1);
    std::promise<std::string> done;
    auto future = done.get_future();
    reportCoreFailure(pool.executor(), std::move(done));
    EXPECT_EQ(test::runEventsUntil(future), "the core refused");
  }
  {
    // An executor that never runs, destroyed while the task waits.
    auto io = std::make_unique<asio::io_context>();
    std::promise<std::string> done;
    auto future = done.get_future();
    reportCoreFailure(io->get_executor(), std::move(done));
    // Destroying the io_context drops the queued core work unrun. The task is expected to resume
    // with a CoreWorkDropped exception, whose message then reaches the promise.
    io.reset();
    EXPECT_EQ(test::runEventsUntil(future), CoreWorkDropped().what());
  }
}

// The flag is a parameter, so it lives in the coroutine frame and counts when that frame is
// destroyed.
MainTask taskWaitingForCore(asio::any_io_executor core, OneShot<void> release, [[maybe_unused]] DestroyedFlag flag) {
  co_await onCore(core, waitOnCore(release));
  ADD_FAILURE() << "resumed without an application";
}

TEST(MainTask, ATaskWhoseResumptionQtDropsIsDestroyed) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(1);
  OneShot<void> release;
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  taskWaitingForCore(pool.executor(), release, DestroyedFlag{destroyed});
  // With the application gone before release, the resumption meant for the GUI thread cannot run,
  // so the frame has to be freed instead.
  application.reset();
  release.set();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (*destroyed == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Exactly one, because a flag counts once however often it is moved.
  EXPECT_EQ(*destroyed, 1);
}

// An hour-long sleep that nothing cancels; only the end of the application can end this coroutine.
MainAsync<void> sleepLong([[maybe_unused]] DestroyedFlag flag) { co_await sleepOnMain(1h, TaskHandle()); }

MainTask sleepThroughTheEnd(DestroyedFlag flag, DestroyedFlag inner) {
  DestroyedFlag kept = std::move(flag);
  co_await sleepLong(std::move(inner));
  ADD_FAILURE() << "woken without an application";
}

// Nothing cancels the sleep: the application's end alone frees the task, with
// every coroutine that awaits the sleep.
TEST(MainTask, ATaskAsleepWhenTheApplicationEndsIsDestroyedWithIt) {
  auto application = test::makeApplication();
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  sleepThroughTheEnd(DestroyedFlag{destroyed}, DestroyedFlag{destroyed});
  // Runs pending events once; the task must still be alive afterwards.
  QCoreApplication::processEvents();
  EXPECT_EQ(*destroyed, 0);
  application.reset();
  // Checked straight after reset, with no waiting, so both frames are expected to be freed while
  // the application is destroyed on this thread.
  EXPECT_EQ(*destroyed, 2);
}

// The co_return makes this a coroutine, so the throw happens inside the task's body and escapes
// into MainTask instead of reaching the caller.
MainTask failOnMain() {
  throw std::runtime_error("the window is gone\nsecond line");
  co_return;
}

TEST(MainTask, AnEscapedExceptionIsReportedOnOneLine) {
  auto application = test::makeApplication();
  testing::internal::CaptureStderr();
  failOnMain();
  // The line break becomes a space and the text is prefixed with task.failed:. All of it is
  // written before failOnMain returns, since no events run in between.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "task.failed: the window is gone second line\n");
}

// Passes the sleep's result to the test: true when the whole time passed, false when the sleep was
// cancelled.
MainTask sleepAndReport(std::chrono::milliseconds duration, TaskHandle handle, std::promise<bool> done) {
  bool slept = co_await sleepOnMain(duration, handle);
  done.set_value(slept);
}

TEST(SleepOnMain, SleepsOnTheGuiThreadUntilTheTimeHasPassedOrTheTaskIsCancelled) {
  auto application = test::makeApplication();
  const struct {
    const char* name;
    std::chrono::milliseconds duration;
    // When the handle is cancelled, from another thread; none: never.
    std::optional<std::chrono::milliseconds> cancelAfter;
    bool expected;
  } cases[] = {
      {"whole duration", 30ms, std::nullopt, true},
      {"cancelled while sleeping", 60s, 20ms, false},
      {"cancelled before", 60s, 0ms, false},
  };
  for (const auto& sleepCase : cases) {
    SCOPED_TRACE(sleepCase.name);
    TaskHandle handle;
    // Only the 0 ms case is cancelled before the task starts, because an empty optional never
    // equals 0ms.
    if (sleepCase.cancelAfter == 0ms) handle.cancel();
    std::promise<bool> done;
    auto future = done.get_future();
    auto started = std::chrono::steady_clock::now();
    sleepAndReport(sleepCase.duration, handle, std::move(done));
    // A jthread joins when it is destroyed, so each iteration waits for its canceller before the
    // next case begins.
    std::jthread canceller;
    // An empty optional compares less than any value, so only the 20 ms case gets a canceller
    // thread.
    if (sleepCase.cancelAfter > 0ms) {
      canceller = std::jthread([handle, after = *sleepCase.cancelAfter] {
        std::this_thread::sleep_for(after);
        handle.cancel();
      });
    }
    EXPECT_EQ(test::runEventsUntil(future), sleepCase.expected);
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (sleepCase.expected) {
      // A sleep that finished must have lasted at least its 30 ms.
      EXPECT_GE(elapsed, sleepCase.duration);
    } else {
      // A cancelled 60 s sleep must end long before its time, within 30 s.
      EXPECT_LT(elapsed, 30s);
    }
  }
}

}  // namespace
}  // namespace vemora
