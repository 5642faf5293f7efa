#pragma once

// The context switches that threads pay, as /proc shows them: each one is a
// wake-up of the thread (or its preemption).
#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace vemora::test {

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

}  // namespace vemora::test
