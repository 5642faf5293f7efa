#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Base/Async/MonotonicClock.hpp"
#include "Base/Async/SleepFor.hpp"
#include "Base/Async/SleepFunction.hpp"
#include "Base/Async/TaskHandle.hpp"
#include "Base/Support/ConsoleLines.hpp"

namespace vemora {

// One kind of diagnostic line that traffic from outside can cause at any rate (a
// junk datagram, a failed connection). Of these lines at most `linesPerSecond`
// are printed in each counted second, a fixed window that begins with the first
// line after the previous one ended, so up to twice that many can fall within
// one sliding second; the rest are counted, and once a whole second
// has passed without a line of this kind, one line says how many were held back:
// "udp.packet.rejected: 12,345 more in the last 11 s not printed". A flood thus
// costs the log a few lines a second rather than one per packet, whether the log
// ends in a stream, a file or the journal. A held-back line's own text is lost;
// only its count is kept.
//
// Callable from any thread. The count waits for its quiet second on `executor`;
// the destructor prints a count still waiting.
class RateLimitedLines {
 public:
  // What the lines are: their name, which starts every line ("name: ..."), and
  // where they go.
  struct Kind {
    std::string name;
    LogCategory category;
    LogSeverity severity;
    ConsoleStream stream;
  };

  // A few a second: enough to show what is going on, little enough that a
  // flood of two kinds writes a few kilobytes in ten seconds.
  static constexpr std::size_t defaultLinesPerSecond = 3;

  // Seconds are measured on `clock` and waited with `sleep`.
  RateLimitedLines(asio::any_io_executor executor, Kind kind, std::size_t linesPerSecond = defaultLinesPerSecond,
                   std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>(),
                   SleepFunction sleep = sleepFor);
  ~RateLimitedLines();

  RateLimitedLines(const RateLimitedLines&) = delete;
  RateLimitedLines& operator=(const RateLimitedLines&) = delete;

  // Prints "name: detail", or counts it as held back.
  void print(std::string_view detail);

 private:
  struct State;
  // Waits until a second has passed since the last line, then prints the count.
  static asio::awaitable<void> countWhenQuiet(std::shared_ptr<State> state, TaskHandle handle);

  std::shared_ptr<State> state_;
};

}  // namespace vemora
