#include "MainActor/SleepOnMain.hpp"

#include <QTimer>
#include <algorithm>
#include <climits>
#include <coroutine>
#include <memory>
#include <utility>

#include "MainActor/MainPost.hpp"
#include "MainActor/MainTask.hpp"

namespace vemora {

namespace detail {

// The timer and the cancel hook of one sleep; touched only on the GUI thread.
class MainSleep : public std::enable_shared_from_this<MainSleep> {
 public:
  void start(std::coroutine_handle<> task, std::chrono::nanoseconds duration, const TaskHandle& handle) {
    task_ = task;
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    std::weak_ptr<MainSleep> weak = weak_from_this();
    QObject::connect(&timer_, &QTimer::timeout, [weak] { wake(weak); });
    timer_.start(milliseconds(duration));
    // The hook runs on the cancelling thread, at once when the handle already is.
    cancelHook_ = handle.onCancel([weak] { postToMain(mainApplication(), [weak] { wake(weak); }); });
    // A sleep that outlasts the application object would never be woken: it goes
    // as a resumption that Qt drops does, with the coroutines awaiting it. The
    // timer is the context, so the connection goes with the sleep.
    QObject::connect(mainApplication(), &QObject::destroyed, &timer_, [weak] { drop(weak); });
  }

 private:
  static int milliseconds(std::chrono::nanoseconds duration) {
    auto rounded = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::min<decltype(rounded)>(rounded, INT_MAX));
  }

  // The first of the timer and the cancellation resumes the task, through the event
  // loop: never from inside the timer's own signal, as the resumed task may end the
  // sleep and so delete the timer.
  static void wake(const std::weak_ptr<MainSleep>& weak) {
    auto self = weak.lock();
    if (!self || !self->task_) return;
    self->timer_.stop();
    resumeOnMain(std::exchange(self->task_, nullptr));
  }

  static void drop(const std::weak_ptr<MainSleep>& weak) {
    auto self = weak.lock();
    if (!self || !self->task_) return;
    self->timer_.stop();
    std::exchange(self->task_, nullptr).destroy();
  }

  std::coroutine_handle<> task_;
  QTimer timer_;
  Subscription cancelHook_;
};

// Waits for the first of the timer and the cancellation; the sleep is made when
// the coroutine suspends, and lives until it has been woken.
class [[nodiscard]] MainSleepAwaiter {
 public:
  MainSleepAwaiter(std::chrono::nanoseconds duration, TaskHandle handle)
      : duration_(duration), handle_(std::move(handle)) {}

  bool await_ready() const { return duration_ <= std::chrono::nanoseconds::zero() || handle_.isCancelled(); }
  void await_suspend(std::coroutine_handle<> task) {
    sleep_ = std::make_shared<MainSleep>();
    sleep_->start(task, duration_, handle_);
  }
  bool await_resume() const { return !handle_.isCancelled(); }

 private:
  std::chrono::nanoseconds duration_;
  TaskHandle handle_;
  std::shared_ptr<MainSleep> sleep_;
};

}  // namespace detail

MainAsync<bool> sleepOnMain(std::chrono::nanoseconds duration, TaskHandle handle) {
  // Named, not built inside the co_await: g++ 12 destroys such a temporary twice.
  detail::MainSleepAwaiter sleep(duration, std::move(handle));
  co_return co_await sleep;
}

}  // namespace vemora
