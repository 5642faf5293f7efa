/*
 * Marks a task finished, first printing any failure it ended with to stderr.
 */
#include "MacHostCore/Async/TaskHandle.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "MacHostCore/HostError.hpp"

namespace vemora::detail {

void finishTask(const TaskHandle& handle, std::exception_ptr error) {
  if (error) {
    std::string description = errorDescription(error);
    // Line breaks become spaces, so each failure stays on one log line.
    std::replace_if(description.begin(), description.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::fprintf(stderr, "task.failed: %s\n", description.c_str());
  }
  // Set on success and failure alike, so waiters are released either way.
  handle.finished_.set();
}

}  // namespace vemora::detail
