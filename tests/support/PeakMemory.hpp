#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vemora::test {

// A figure of a process's /proc status in megabytes; -1 when it cannot be read
// (the process may be gone, its status read short).
inline long statusMegabytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(field + ":")) continue;
    char* end = nullptr;
    long kilobytes = std::strtol(line.c_str() + field.size() + 1, &end, 10);
    return end != line.c_str() + field.size() + 1 ? kilobytes / 1024 : -1;
  }
  return -1;
}

// A process's peak resident memory in megabytes, as the kernel counts it
// (VmHWM); -1 when it cannot be read.
inline long peakResidentMegabytes(pid_t pid) { return statusMegabytes(pid, "VmHWM"); }

// What it holds now (VmRSS).
inline long residentMegabytes(pid_t pid) { return statusMegabytes(pid, "VmRSS"); }

// The ASAN_OPTIONS entry ("ASAN_OPTIONS=...") for a child process whose peak
// memory is measured. The sanitizer keeps freed memory from reuse on purpose,
// up to 256 MB of it; with little kept, the peak shows what the process holds
// itself. Options already set stay.
inline std::string sanitizerOptionsForPeakMemory() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string set = options != nullptr ? options : "";
  return "ASAN_OPTIONS=" + set + (set.empty() ? "" : ":") + "quarantine_size_mb=16";
}

}  // namespace vemora::test
