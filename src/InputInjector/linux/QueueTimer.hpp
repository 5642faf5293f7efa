#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>

#include "Base/Async/PlatformThread.hpp"

namespace vemora {

// A timer for a serial queue whose thread should wait on nothing but the queue: a
// timer in the queue's own io_context puts a reactor under it, and then every post
// to the queue wakes its thread through the reactor while the poster still holds
// the queue's lock, which costs the woken thread a second wait and the poster a
// second preemption. So the wait runs on a thread of its own, which sleeps while no
// wait is pending, and the handler is posted to the queue when the time comes.
class QueueTimer {
 public:
  using Clock = std::chrono::steady_clock;

  QueueTimer(asio::any_io_executor queue, ThreadName threadName);
  // A pending wait ends without its handler.
  ~QueueTimer();
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  // Posts `handler` to the queue at `when`. One wait at a time: call again once
  // the handler has run. Call from the queue's thread.
  void postAt(Clock::time_point when, std::function<void()> handler);

 private:
  asio::any_io_executor queue_;
  PlatformThread thread_;
  // Waits on thread_; declared after it, so that it goes first.
  asio::steady_timer timer_;
};

}  // namespace vemora
