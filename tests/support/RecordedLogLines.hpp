#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "Base/Support/ConsoleLines.hpp"

namespace vemora::test {

// Keeps the diagnostic lines printed from any thread while it lives, in place of
// the streams, which print again once it ends.
class RecordedLogLines {
 public:
  RecordedLogLines() {
    setConsoleSink(
        [state = state_](const LogLine& line) { withLock(state->mutex, [&] { state->lines.push_back(line); }); });
  }
  ~RecordedLogLines() { setConsoleSink({}); }
  RecordedLogLines(const RecordedLogLines&) = delete;
  RecordedLogLines& operator=(const RecordedLogLines&) = delete;

  std::vector<LogLine> lines() const {
    return withLock(state_->mutex, [&] { return state_->lines; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<LogLine> lines;
  };
  // Shared with the sink, which a line being printed may still hold.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vemora::test
