#include "InputInjector/linux/QueueTimer.hpp"

#include <asio/post.hpp>

namespace vemora {

QueueTimer::QueueTimer(asio::any_io_executor queue, ThreadName threadName)
    : queue_(std::move(queue)), thread_(threadName), timer_(thread_.executor()) {}

QueueTimer::~QueueTimer() { timer_.cancel(); }

void QueueTimer::postAt(Clock::time_point when, std::function<void()> handler) {
  timer_.expires_at(when);
  timer_.async_wait([queue = queue_, handler = std::move(handler)](const std::error_code& error) {
    if (!error) asio::post(queue, handler);
  });
}

}  // namespace vemora
