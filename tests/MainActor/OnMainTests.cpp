/*
 * Tests onMain, which a core coroutine awaits to run a function on the GUI thread. Callers are
 * spawned with co_spawn on an IoThreadPool or a bare io_context. The test's main thread plays the
 * GUI thread and runs Qt's events with runEventsUntil until the caller's future is ready. The
 * function is expected to run on the GUI thread, and the caller to resume on its own executor with
 * the result or exception. A call Qt drops unrun, because its context, loop or application is
 * gone, is expected to end in MainActorUnavailable. A thousand calls made at once are expected to
 * run one at a time.
 */
#include "MainActor/OnMain.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MainActor/GuiThread.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;

// One entry per onMain call: the thread the function ran on, and whether the caller resumed inside
// the core's io_context.
struct Threads {
  std::thread::id ranOn;
  bool resumedOnCallersExecutor = false;
};

// Unwraps the any_io_executor to an io_context executor and asks whether the calling thread is
// inside that context's run.
bool runningIn(const asio::any_io_executor& executor) {
  return executor.target<asio::io_context::executor_type>()->running_in_this_thread();
}

TEST(OnMain, RunsOnTheGuiThreadAndResumesTheCallerOnItsOwnExecutorWithTheResult) {
  auto application = test::makeApplication();
  QObject context;
  test::IoThreadPool pool(2);
  auto core = pool.executor();
  // The default context (the application's loop) with a value only movable, and a
  // context object of the caller's with a call that returns nothing.
  auto call = [core, &context]() -> asio::awaitable<std::vector<Threads>> {
    std::vector<Threads> seen;
    auto where = [] { return std::make_unique<std::thread::id>(std::this_thread::get_id()); };
    // The result is a unique_ptr, which can only be moved, so onMain must hand its result over by
    // move.
    std::unique_ptr<std::thread::id> ranOn = co_await onMain(where);
    seen.push_back({*ranOn, runningIn(core)});
    std::thread::id voidRanOn;
    auto note = [&voidRanOn] { voidRanOn = std::this_thread::get_id(); };
    // A QObject of the caller's as context, and a function that returns nothing. Its effect is
    // read through voidRanOn, which the GUI thread sets before the caller resumes.
    co_await onMain(&context, note);
    seen.push_back({voidRanOn, runningIn(core)});
    co_return seen;
  };
  // Spawned on the pool, so call starts on a core thread and must come back to one after each
  // onMain.
  auto future = asio::co_spawn(core, call, asio::use_future);
  for (const Threads& threads : test::runEventsUntil(future)) {
    EXPECT_EQ(threads.ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threads.resumedOnCallersExecutor);
  }
}

TEST(OnMain, AnExceptionThrownOnTheGuiThreadReachesTheCaller) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(1);
  auto call = []() -> asio::awaitable<std::string> {
    // Declared to return int so that onMain has a result type; it only throws.
    auto fail = []() -> int { throw std::invalid_argument("no such window"); };
    try {
      co_await onMain(fail);
    } catch (const std::invalid_argument& error) {
      co_return error.what();
    }
    co_return "no exception";
  };
  auto future = asio::co_spawn(pool.executor(), call, asio::use_future);
  // The invalid_argument crosses from the GUI thread to the caller and is caught by its own type,
  // with its message kept.
  EXPECT_EQ(test::runEventsUntil(future), "no such window");
}

// One way for Qt to discard a queued call before running it.
struct DropCase {
  const char* name;
  bool withApplication;
  // The context the call is made on, given the application (null without one); the
  // application itself is taken as the default context.
  std::function<QObject*(QCoreApplication*)> context;
  // What makes Qt drop the call queued on the context.
  std::function<void(std::unique_ptr<QCoreApplication>&, QObject*)> drop;
};

TEST(OnMain, ACallQtDropsUnrunEndsWithMainActorUnavailable) {
  const DropCase cases[] = {
      {"context deleted", true, [](QCoreApplication*) -> QObject* { return new QObject; },
       [](std::unique_ptr<QCoreApplication>&, QObject* context) { delete context; }},
      {"event loop ended, then the application object", true,
       [](QCoreApplication* application) -> QObject* {
         // quit is queued to run at once, so exec returns and the application's loop is over
         // before any call is made.
         QTimer::singleShot(0, application, &QCoreApplication::quit);
         application->exec();
         return application;
       },
       [](std::unique_ptr<QCoreApplication>& application, QObject*) { application.reset(); }},
      {"no application object", false, [](QCoreApplication*) -> QObject* { return nullptr; },
       [](std::unique_ptr<QCoreApplication>&, QObject*) {}},
  };
  for (const DropCase& dropCase : cases) {
    SCOPED_TRACE(dropCase.name);
    std::unique_ptr<QCoreApplication> application = dropCase.withApplication ? test::makeApplication() : nullptr;
    // In the loop case this is the application itself, which call below treats as the default
    // context.
    QObject* context = dropCase.context(application.get());
    bool ran = false;
    auto call = [context, &ran]() -> asio::awaitable<void> {
      auto fn = [&ran] { ran = true; };
      // The application as context selects the one-argument onMain, which uses the application's
      // loop.
      if (context == QCoreApplication::instance()) {
        co_await onMain(fn);
      } else {
        co_await onMain(context, fn);
      }
    };
    // The caller's executor is run here, between the steps, so that the call is
    // queued before Qt drops it.
    asio::io_context io;
    auto future = asio::co_spawn(io, call, asio::use_future);
    // poll runs the caller up to its suspension inside onMain, so the call is already queued when
    // drop runs.
    io.poll();
    dropCase.drop(application, context);
    // poll leaves the io_context stopped once it runs out of ready work, and run_for needs it
    // restarted.
    io.restart();
    // Gives the caller up to 5 s to resume with the exception that comes back to its executor.
    io.run_for(5s);
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "the caller still waits";
    EXPECT_THROW(future.get(), MainActorUnavailable);
    // The function itself must never have run.
    EXPECT_FALSE(ran);
  }
}

TEST(OnMain, AThousandCallsFromFourThreadsEachRunOnceOnTheGuiThreadInTurn) {
  auto application = test::makeApplication();
  test::IoThreadPool pool(4);
  const std::thread::id guiThread = std::this_thread::get_id();
  // Both touched only by the calls, which the GUI thread runs one after another.
  int total = 0;
  int offTheGuiThread = 0;
  // Each caller is a coroutine spawned on the pool; its onMain function captures its own amount by
  // value.
  auto add = [&](int amount) -> asio::awaitable<int> {
    auto addOnMain = [&, amount] {
      if (std::this_thread::get_id() != guiThread) ++offTheGuiThread;
      total += amount;
      // Returns the running total right after this call's addition, so calls that never overlap
      // each see a different value.
      return total;
    };
    co_return co_await onMain(addOnMain);
  };
  constexpr int calls = 1000;
  std::vector<std::future<int>> futures;
  for (int amount = 1; amount <= calls; ++amount) {
    // Spawns 1000 callers on four pool threads, all submitting to the GUI thread at the same time.
    futures.push_back(asio::co_spawn(pool.executor(), add(amount), asio::use_future));
  }
  // Each call saw its own running total.
  std::set<int> runningTotals;
  for (auto& future : futures) runningTotals.insert(test::runEventsUntil(future));
  // A thousand distinct totals; two calls that overlapped could have read the same one.
  EXPECT_EQ(runningTotals.size(), static_cast<std::size_t>(calls));
  // 1 + 2 + … + 1000 = 1000 × 1001 / 2 = 500500.
  EXPECT_EQ(total, calls * (calls + 1) / 2);
  // The largest running total is the final total, so nothing was added after the last call read
  // it.
  EXPECT_EQ(*runningTotals.rbegin(), total);
  // Counted inside the calls themselves, so every function body ran on the GUI thread.
  EXPECT_EQ(offTheGuiThread, 0);
}

}  // namespace
}  // namespace vemora
