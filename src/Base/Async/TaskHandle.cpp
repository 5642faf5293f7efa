/*
 * Ends a spawned task: logs an escaped exception as one runtime error line, then sets the finished
 * flag.
 */
#include "Base/Async/TaskHandle.hpp"

#include <algorithm>
#include <string>

#include "Base/HostError.hpp"
#include "Base/Support/ConsoleLines.hpp"

namespace vemora::detail {

void finishTask(const TaskHandle& handle, std::exception_ptr error) {
  if (error) {
    std::string description = errorDescription(error);
    // Line breaks become spaces, so the failure stays on one log line.
    std::replace_if(
        description.begin(), description.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    printLine(LogCategory::runtime, LogSeverity::error, ConsoleStream::error, "task.failed: " + description);
  }
  handle.finished_.set();
}

}  // namespace vemora::detail
