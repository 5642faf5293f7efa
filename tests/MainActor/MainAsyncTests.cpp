/*
 * Tests MainAsync, the coroutine type a GUI-thread coroutine awaits, and MainMutex. Core work goes
 * to an IoThreadPool through onCore, and the test's main thread acts as the GUI thread by running
 * Qt's events in runEventsUntil until a future holds the answer. Results, exceptions and each step
 * after a co_await are expected back on that thread. A chain of a MainTask awaiting a MainAsync
 * awaiting core work is also left without an application, and DestroyedFlag counts the frames
 * freed. MainMutex holders are expected to enter one at a time, in the order they asked, while
 * suspended in sleepOnMain.
 */
#include "MainActor/MainAsync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Async/OneShot.hpp"
#include "MainActor/CoreWait.hpp"
#include "MainActor/GuiThread.hpp"
#include "MainActor/MainMutex.hpp"
#include "MainActor/MainTask.hpp"
#include "MainActor/OnCore.hpp"
#include "MainActor/SleepOnMain.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using test::DestroyedFlag;
using test::waitOnCore;

using namespace std::chrono_literals;

// Runs on a pool thread: 7 gives 21 and 40 gives 120.
asio::awaitable<int> tripleOnCore(int value) { co_return value * 3; }

// Records the thread it resumes on after the core work, so the test can compare it with the GUI
// thread.
MainAsync<int> tripled(asio::any_io_executor core, int value, std::vector<std::thread::id>* steps) {
  int result = co_await onCore(core, tripleOnCore(value));
  steps->push_back(std::this_thread::get_id());
  co_return result;
}

// Awaits one MainAsync from another. A result over 100 throws only after this step is recorded, so
// the error case still records two thread ids.
MainAsync<std::string> describe(asio::any_io_executor core, int value, std::vector<std::thread::id>* steps) {
  int result = co_await tripled(core, value, steps);
  steps->push_back(std::this_thread::get_id());
  if (result > 100) throw std::out_of_range("too large: " + std::to_string(result));
  co_return "got " + std::to_string(result);
}

// The top of the chain, started and never awaited. It turns a result or an exception into the
// promised string, so one future carries both cases.
MainTask awaitDescription(asio::any_io_executor core, int value, std::vector<std::thread::id>* steps,
                          std::promise<std::string> done) {
  try {
    std::string text = co_await describe(core, value, steps);
    done.set_value(text);
  } catch (const std::exception& error) {
    done.set_value(std::string("error: ") + error.what());
  }
}

TEST(MainAsync, ResumesItsAwaiterOnTheGuiThreadWithItsResultOrException) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(2);
  const struct {
    int value;
    const char* expected;
  } cases[] = {{7, "got 21"}, {40, "error: too large: 120"}};
  for (const auto& valueCase : cases) {
    SCOPED_TRACE(valueCase.expected);
    std::vector<std::thread::id> steps;
    std::promise<std::string> done;
    auto future = done.get_future();
    // Returns at the chain's first suspension. The rest runs only while runEventsUntil processes
    // events on this thread.
    awaitDescription(pool.executor(), valueCase.value, &steps, std::move(done));
    EXPECT_EQ(test::runEventsUntil(future), valueCase.expected);
    // Both steps, in tripled and in describe, are expected on this thread, although the awaited
    // work ran on the pool.
    EXPECT_EQ(steps, std::vector<std::thread::id>(2, std::this_thread::get_id()));
  }
}

// Moves the flag into a local of its own frame, so the count rises when this frame is destroyed.
MainAsync<void> waitForCore(asio::any_io_executor core, OneShot<void> release, DestroyedFlag flag) {
  DestroyedFlag kept = std::move(flag);
  co_await onCore(core, waitOnCore(release));
  // Reaching this line would mean a resumption ran after the application object was gone.
  ADD_FAILURE() << "resumed without an application";
}

// Keeps the outer flag and hands the inner one down to waitForCore, so both frames of the chain
// are counted.
MainTask awaitCore(asio::any_io_executor core, OneShot<void> release, DestroyedFlag flag, DestroyedFlag inner) {
  DestroyedFlag kept = std::move(flag);
  co_await waitForCore(core, release, std::move(inner));
  ADD_FAILURE() << "resumed without an application";
}

TEST(MainAsync, ADroppedResumptionDestroysTheWholeChainOfAwaitingCoroutines) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(1);
  OneShot<void> release;
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  awaitCore(pool.executor(), release, DestroyedFlag{destroyed}, DestroyedFlag{destroyed});
  // The application is destroyed while the chain waits on the core, so the resumption that release
  // leads to has no GUI loop to run on.
  application.reset();
  release.set();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (*destroyed < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Two: the flag kept in awaitCore's frame and the one kept in waitForCore's.
  EXPECT_EQ(*destroyed, 2);
}

// The guard lives to the end of the coroutine, across the 20 ms sleep, and the expected trace has
// each next holder enter only after the previous one's out.
MainTask takeTurn(MainMutex* mutex, int number, std::vector<std::string>* trace, std::promise<void> done) {
  MainMutex::Guard turn = co_await mutex->lock();
  trace->push_back("in " + std::to_string(number));
  // A TaskHandle that nothing cancels, so each sleep runs its whole 20 ms.
  co_await sleepOnMain(20ms, TaskHandle());
  trace->push_back("out " + std::to_string(number));
  done.set_value();
}

TEST(MainMutex, HoldersTakeTurnsAcrossSuspensionsInTheOrderTheyCame) {
  auto application = test::makeApplication();
  MainMutex mutex;
  std::vector<std::string> trace;
  std::vector<std::future<void>> ends;
  for (int number = 1; number <= 3; ++number) {
    std::promise<void> done;
    ends.push_back(done.get_future());
    // Holders start in the order 1, 2, 3, and the expected trace has them enter in that order.
    takeTurn(&mutex, number, &trace, std::move(done));
  }
  // Waiting on the futures in turn is enough, since each holder finishes before the next one
  // enters.
  for (auto& end : ends) test::runEventsUntil(end);
  EXPECT_EQ(trace, (std::vector<std::string>{"in 1", "out 1", "in 2", "out 2", "in 3", "out 3"}));

  // Free again: the next holder enters at once.
  std::promise<void> done;
  auto future = done.get_future();
  takeTurn(&mutex, 4, &trace, std::move(done));
  // No events run between the call and this check, so on a free mutex lock must have completed
  // without suspending and recorded in 4.
  EXPECT_EQ(trace.back(), "in 4");
  // The sleep still has to end, so the task finishes before mutex and trace go out of scope.
  test::runEventsUntil(future);
}

}  // namespace
}  // namespace vemora
