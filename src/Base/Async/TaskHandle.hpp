#pragma once

#include <exception>
#include <functional>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/Subscription.hpp"

namespace vemora {

class TaskHandle;
namespace detail {
// The end of a spawned task: reports an escaped exception as one line on standard
// error, then marks the task finished.
void finishTask(const TaskHandle& handle, std::exception_ptr error);
}  // namespace detail

// What the starter of a task and the task itself share: the cancel flag with its
// hooks, and the task's end. Copies share the same state. Cancellation is
// cooperative: the task sees the flag, and waits that take the handle (sleepFor,
// stream and queue `next`) end early through the hooks.
class TaskHandle {
 public:
  // A handle of its own, not cancelled and not finished: also the "never
  // cancelled" handle for waits outside any task.
  TaskHandle() = default;

  // Sets the flag, then runs the hooks on this thread; later calls do nothing.
  void cancel() const { cancelled_.set(); }
  bool isCancelled() const { return cancelled_.isSet(); }
  // Runs `hook` on the cancelling thread once the task is cancelled (at once when it is).
  Subscription onCancel(std::function<void()> hook) const { return cancelled_.onSet(std::move(hook)); }

  // Set when the task's coroutine has ended, normally or with an exception.
  OneShot<void> finished() const { return finished_; }
  bool isFinished() const { return finished_.isSet(); }

 private:
  friend void detail::finishTask(const TaskHandle& handle, std::exception_ptr error);
  OneShot<void> cancelled_;
  OneShot<void> finished_;
};

}  // namespace vemora
