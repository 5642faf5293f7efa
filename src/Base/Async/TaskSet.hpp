#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Async/WithLock.hpp"

namespace vemora {

// The tasks an owner starts and cancels when it goes. A task leaves the set as
// it ends, so the set holds only the tasks still running, however many the
// owner has started.
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { cancelAll(); }

  template <class Body>
  TaskHandle spawn(asio::any_io_executor executor, Body body) {
    std::uint64_t id = running_->reserve();
    auto tracked = [running = std::weak_ptr<Running>(running_), id,
                    body = std::move(body)](TaskHandle handle) mutable -> asio::awaitable<void> {
      Leave leave{running, id};
      co_await body(handle);
    };
    TaskHandle task = spawnTask(std::move(executor), std::move(tracked));
    running_->attach(id, task);
    return task;
  }

  void cancelAll() {
    for (const TaskHandle& task : running_->handles()) task.cancel();
  }

 private:
  // Shared with the tasks, which may end after the set has gone.
  class Running {
   public:
    std::uint64_t reserve() {
      return withLock(mutex_, [&] {
        tasks_.emplace(nextID_, std::nullopt);
        return nextID_++;
      });
    }
    // A task that has ended already is not kept.
    void attach(std::uint64_t id, const TaskHandle& task) {
      withLock(mutex_, [&] {
        if (auto entry = tasks_.find(id); entry != tasks_.end()) entry->second = task;
      });
    }
    void leave(std::uint64_t id) {
      withLock(mutex_, [&] { tasks_.erase(id); });
    }
    std::vector<TaskHandle> handles() {
      return withLock(mutex_, [&] {
        std::vector<TaskHandle> all;
        for (const auto& [id, task] : tasks_) {
          if (task) all.push_back(*task);
        }
        return all;
      });
    }

   private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::optional<TaskHandle>> tasks_;
    std::uint64_t nextID_ = 0;
  };

  // Takes the task out of the set however its coroutine ends: returning,
  // throwing, or destroyed unfinished with its io_context.
  struct Leave {
    std::weak_ptr<Running> running;
    std::uint64_t id;
    ~Leave() {
      if (auto set = running.lock()) set->leave(id);
    }
  };

  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace vemora
