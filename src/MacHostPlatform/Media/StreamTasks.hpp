#pragma once

#include <asio/any_io_executor.hpp>
#include <mutex>
#include <vector>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

// The tasks that feed an owner's open streams, one per stream: each is cancelled
// when its stream's consumer goes. The owner cancels them all in its destructor,
// before the thread they run on is stopped.
class StreamTasks {
 public:
  // Starts `body` (called with its task's handle) on `executor` for the stream
  // that `continuation` feeds.
  template <class Continuation, class Body>
  void start(asio::any_io_executor executor, const Continuation& continuation, Body body) {
    TaskHandle task = spawnTask(std::move(executor), std::move(body));
    continuation.onTermination([task] { task.cancel(); });
    withLock(mutex_, [&] {
      std::erase_if(tasks_, [](const TaskHandle& running) { return running.isFinished(); });
      tasks_.push_back(task);
    });
  }

  void cancelAll() {
    auto tasks = withLock(mutex_, [&] { return std::move(tasks_); });
    for (const auto& task : tasks) task.cancel();
  }

 private:
  std::mutex mutex_;
  std::vector<TaskHandle> tasks_;
};

}  // namespace vemora
