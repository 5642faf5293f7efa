#pragma once

// What the desktop benchmarks read back, as a user's programs would see it: the
// text a focused window receives, and the context switches a process pays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/ThreadContextSwitches.hpp"
#include "support/X11KeyboardMap.hpp"
#include "support/X11TestWindow.hpp"

namespace vemora::bench {

// Characters, not bytes, of UTF-8 text.
inline std::size_t characterCount(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// A window that covers the screen and holds the keyboard focus, read on a thread
// of its own as a responsive application reads its keys.
class TypedTextReader {
 public:
  TypedTextReader() : thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~TypedTextReader() {
    stop_ = true;
    thread_.join();
  }
  TypedTextReader(const TypedTextReader&) = delete;
  TypedTextReader& operator=(const TypedTextReader&) = delete;

  // The text typed since the last call, once it holds `count` characters or
  // nothing more came for a second.
  std::string take(std::size_t count) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::size_t seen = typed_.size();
      if (characterCount(typed_) >= count) break;
      bool grew = changed_.wait_for(lock, std::chrono::seconds(1), [&] { return typed_.size() != seen; });
      if (!grew) break;
    }
    return std::exchange(typed_, {});
  }

 private:
  void run() {
    test::X11TestWindow window;
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    while (!stop_) {
      window.waitFor([&] { return stop_ || !window.typed.empty(); }, std::chrono::milliseconds(50));
      if (window.typed.empty()) continue;
      {
        std::lock_guard lock(mutex_);
        typed_ += std::exchange(window.typed, {});
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string typed_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using test::ContextSwitches;
using test::taskContextSwitches;
using test::threadContextSwitches;

// Skips a benchmark when there is no display to run on; true when it may run.
inline bool displayAvailable(benchmark::State& state) {
  if (auto missing = test::missingX11Display()) {
    state.SkipWithError(missing->c_str());
    return false;
  }
  return true;
}

}  // namespace vemora::bench
