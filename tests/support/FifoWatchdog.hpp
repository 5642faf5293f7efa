#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vemora::test {

// Should the code under test open a FIFO and wait there, this opens its other
// end after a generous while, and again for every later wait, so that the test
// fails instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::filesystem::path fifo)
      : thread_([this, fifo = std::move(fifo)] {
          std::unique_lock lock(mutex_);
          auto wait = std::chrono::milliseconds(15000);
          while (!stopped_.wait_for(lock, wait, [this] { return done_; })) {
            // Opens only while a reader waits there, so that a slow test is not
            // taken for one that waited.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
              released_ = true;
              ::close(writer);
            }
            wait = std::chrono::milliseconds(200);
          }
        }) {}
  ~FifoWatchdog() { stop(); }

  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Whether it had to release a waiting reader.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
    return released_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool done_ = false;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace vemora::test
