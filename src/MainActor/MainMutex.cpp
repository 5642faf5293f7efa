#include "MainActor/MainMutex.hpp"

#include <utility>

#include "MainActor/MainTask.hpp"

namespace vemora {

MainMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

MainMutex::Guard::~Guard() {
  if (mutex_ != nullptr) mutex_->unlock();
}

bool MainMutex::LockAwaiter::await_ready() const {
  if (mutex_->locked_) return false;
  mutex_->locked_ = true;
  return true;
}

void MainMutex::LockAwaiter::await_suspend(std::coroutine_handle<> waiter) const { mutex_->waiters_.push_back(waiter); }

void MainMutex::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // The lock passes straight to the next waiter. It resumes from the event loop,
  // not inside the guard's destructor, which may run in the middle of the holder.
  std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  detail::resumeOnMain(next);
}

}  // namespace vemora
