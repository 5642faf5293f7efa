#pragma once

#include <coroutine>
#include <deque>

namespace vemora {

// A lock for coroutines of the GUI thread, held across their suspensions: lock()
// suspends until the holder's guard is gone, and waiters take their turns in the
// order they came, each resumed through the event loop. Used on the GUI thread
// only. It must outlive every coroutine that holds or awaits it.
class MainMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    explicit Guard(MainMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    MainMutex* mutex_;
  };

  class [[nodiscard]] LockAwaiter {
   public:
    explicit LockAwaiter(MainMutex* mutex) : mutex_(mutex) {}
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> waiter) const;
    Guard await_resume() const { return Guard(mutex_); }

   private:
    MainMutex* mutex_;
  };

  MainMutex() = default;
  MainMutex(const MainMutex&) = delete;
  MainMutex& operator=(const MainMutex&) = delete;

  // `auto turn = co_await mutex.lock();`
  LockAwaiter lock() { return LockAwaiter(this); }

 private:
  void unlock();

  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace vemora
