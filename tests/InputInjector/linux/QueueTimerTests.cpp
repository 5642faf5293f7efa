#include "InputInjector/linux/QueueTimer.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <memory>

namespace vemora {
namespace {

using namespace std::chrono_literals;

// The timer belongs to the queue, as the spare keycodes' timer belongs to the
// injector's queue: made, armed and destroyed there.
template <class Fn>
auto onQueue(PlatformThread& queue, Fn fn) {
  return asio::post(queue.executor(), asio::use_future(std::move(fn))).get();
}

TEST(QueueTimer, PostsItsHandlerToTheQueueOnceTheTimeHasCome) {
  PlatformThread queue(ThreadName("timer-queue"));
  std::unique_ptr<QueueTimer> timer;
  onQueue(queue, [&] { timer = std::make_unique<QueueTimer>(queue.executor(), ThreadName("timer-wait")); });
  std::promise<std::pair<bool, QueueTimer::Clock::time_point>> ran;
  auto when = QueueTimer::Clock::now() + 50ms;
  onQueue(queue, [&] {
    timer->postAt(when, [&] { ran.set_value({queue.runningInThisThread(), QueueTimer::Clock::now()}); });
  });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto [onTheQueue, at] = future.get();
  EXPECT_TRUE(onTheQueue);
  EXPECT_GE(at, when);

  // It waits again after its handler has run.
  std::promise<void> again;
  onQueue(queue, [&] { timer->postAt(QueueTimer::Clock::now(), [&] { again.set_value(); }); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
  onQueue(queue, [&] { timer.reset(); });
}

TEST(QueueTimer, ATimerDestroyedWhileWaitingNeverPostsItsHandler) {
  PlatformThread queue(ThreadName("timer-queue"));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto began = QueueTimer::Clock::now();
  onQueue(queue, [&] {
    QueueTimer timer(queue.executor(), ThreadName("timer-wait"));
    timer.postAt(QueueTimer::Clock::now() + 1h, [ran] { *ran = true; });
  });
  EXPECT_LT(QueueTimer::Clock::now() - began, 10s) << "the destruction does not wait for the time";
  onQueue(queue, [] {});  // what the timer might have posted has run by now
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace vemora
