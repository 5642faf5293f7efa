#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vemora::test {

// An io_context run by several threads, as the runtime may run it. Declare it
// after everything its coroutines touch: members are destroyed in reverse order,
// so it then stops first.
class IoThreadPool {
 public:
  explicit IoThreadPool(unsigned threadCount = 4) : work_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreadPool() { stop(); }
  IoThreadPool(const IoThreadPool&) = delete;
  IoThreadPool& operator=(const IoThreadPool&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `body` (a callable returning asio::awaitable<R>) on the pool and returns
  // its result here. A body that has not ended within `timeout` stops the pool,
  // so nothing runs on after the test, and throws.
  template <class Body>
  auto run(Body body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto future = asio::co_spawn(io_, std::move(body), asio::use_future);
    if (future.wait_for(timeout) != std::future_status::ready) {
      stop();
      throw std::runtime_error("coroutine did not finish in time");
    }
    return future.get();
  }

  void stop() {
    io_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vemora::test
