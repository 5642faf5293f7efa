#pragma once

// What the desktop benchmarks read back, as a user's programs would see it: the
// text a focused window receives, and the context switches a process pays.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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

// Context switches: those a thread asked for by waiting, and all.
struct ContextSwitches {
  std::uint64_t voluntary = 0;
  std::uint64_t total = 0;
};

// Of one task (a thread) of a process; none counted once it is gone.
inline ContextSwitches taskContextSwitches(const std::string& statusPath) {
  std::ifstream status(statusPath);
  std::string line;
  ContextSwitches switches;
  while (std::getline(status, line)) {
    bool voluntary = line.starts_with("voluntary_ctxt_switches:");
    if (!voluntary && !line.starts_with("nonvoluntary_ctxt_switches:")) continue;
    // A status read short holds no number: none is counted.
    std::uint64_t count = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    switches.total += count;
    if (voluntary) switches.voluntary += count;
  }
  return switches;
}

// Of each thread of process `pid`, by the thread's name (threads of one name
// summed); its children are not counted.
inline std::map<std::string, ContextSwitches> threadContextSwitches(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::map<std::string, ContextSwitches> byName;
  if (DIR* directory = ::opendir(tasks.c_str())) {
    while (dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::string task = tasks + "/" + entry->d_name;
      std::string name;
      std::getline(std::ifstream(task + "/comm"), name);
      ContextSwitches switches = taskContextSwitches(task + "/status");
      ContextSwitches& sum = byName[name];
      sum.voluntary += switches.voluntary;
      sum.total += switches.total;
    }
    ::closedir(directory);
  }
  return byName;
}

// Skips a benchmark when there is no display to run on; true when it may run.
inline bool displayAvailable(benchmark::State& state) {
  if (auto missing = test::missingX11Display()) {
    state.SkipWithError(missing->c_str());
    return false;
  }
  return true;
}

}  // namespace vemora::bench
